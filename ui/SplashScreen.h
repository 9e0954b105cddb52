// TfrmSplashScreen: the progress window of the start-up and of the synchronisation with the data
// devices: task text, the device and value gauges with their counts, and Cancel.
#pragma once

#include <QWidget>

#include <atomic>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;

namespace oxv::ui {

// What the start-up sequence and the synchronisation drive; the window implements it, headless
// runs use a quiet one.
class TStartupProgress {
public:
    virtual ~TStartupProgress() = default;
    virtual void showProgress() = 0;
    virtual void hideProgress() = 0;
    virtual void setTask(const std::string& text) = 0;
    // Device gauge: range 0..max, position, count label text.
    virtual void setDevices(int max, int position, const std::string& count) = 0;
    virtual void setDevicesCaption(const std::string& caption) = 0;
    virtual void setValues(int max, int position, const std::string& count) = 0;
    virtual void setValuesVisible(bool visible) = 0;
    // The cancel flag: set by the Cancel button, read and reset by the start-up and the sync.
    virtual bool cancelRequested() const = 0;
    virtual void resetCancel() = 0;
};

class TfrmSplashScreen : public QWidget, public TStartupProgress {
    Q_OBJECT
public:
    explicit TfrmSplashScreen(QWidget* parent = nullptr);

    void showProgress() override;
    void hideProgress() override;
    void setTask(const std::string& text) override;
    void setDevices(int max, int position, const std::string& count) override;
    void setDevicesCaption(const std::string& caption) override;
    void setValues(int max, int position, const std::string& count) override;
    void setValuesVisible(bool visible) override;
    bool cancelRequested() const override { return m_cancel.load(); }
    void resetCancel() override { m_cancel = false; }

    void btnCancelClick() { m_cancel = true; }

private:
    QLabel* lblTask;
    QLabel* Image1;
    QLabel* lblDevices;
    QProgressBar* tgDevices;
    QLabel* lblNrDevices;
    QLabel* lblValues;
    QProgressBar* tgValues;
    QLabel* lblNrValues;
    QPushButton* btnCancel;
    std::atomic<bool> m_cancel{false}; // set by the button, read by the sequence between steps
};

} // namespace oxv::ui

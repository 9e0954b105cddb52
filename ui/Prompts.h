// The message boxes, input boxes and file dialogs of the windows, behind one interface so that
// tests answer them without a screen (and fail on a box nobody expected).
#pragma once

#include <memory>
#include <optional>
#include <string>

class QMessageBox;
class QPrinter;
class QWidget;

namespace oxv::ui {

enum class TAnswer { Yes, No, Cancel };

// What the print dialog chose: nothing, the printer as set up in the dialog, or a PDF file.
enum class TPrintTarget { Cancel, Printer, PdfFile };

// The caption an operator sees beside a field (its form label, the label whose buddy it is, or its
// group), without "&" and a trailing ":"; the object name when there is none.
std::string FieldCaption(const QWidget* field);
// A validation message that names its field: "<message> (<caption>)".
std::string InvalidFieldText(const std::string& message, const QWidget* field);

class TUiPrompts {
public:
    virtual ~TUiPrompts() = default;
    // A warning with Yes/No (withCancel: Yes/No/Cancel).
    virtual TAnswer question(QWidget* parent, const std::string& text, bool withCancel) = 0;
    // A warning with an OK button.
    virtual void warning(QWidget* parent, const std::string& text) = 0;
    // An information box with an OK button.
    virtual void information(QWidget* parent, const std::string& title, const std::string& text) = 0;
    // An input box; nullopt on Cancel.
    virtual std::optional<std::string> inputText(QWidget* parent, const std::string& caption,
                                                 const std::string& prompt) = 0;
    // A password entry; nullopt on Cancel.
    virtual std::optional<std::string> password(QWidget* parent, const std::string& title) = 0;
    // A save dialog that asks before overwriting; nullopt on Cancel.
    virtual std::optional<std::string> saveFileName(QWidget* parent, const std::string& title,
                                                    const std::string& filter, const std::string& suffix) = 0;
    // A directory chooser starting in startDir (existing directories only); nullopt on Cancel.
    virtual std::optional<std::string> directoryName(QWidget* parent, const std::string& title,
                                                     const std::string& startDir) = 0;
    // An input box that starts with a text; nullopt on Cancel.
    virtual std::optional<std::string> inputValue(QWidget* parent, const std::string& caption,
                                                  const std::string& prompt, const std::string& defaultText) {
        (void)defaultText;
        return inputText(parent, caption, prompt);
    }
    // A save dialog that proposes a file (folder and name); asks before overwriting.
    virtual std::optional<std::string> saveFileNameAt(QWidget* parent, const std::string& title,
                                                      const std::string& filter, const std::string& suffix,
                                                      const std::string& proposedPath) {
        (void)proposedPath;
        return saveFileName(parent, title, filter, suffix);
    }
    // An open dialog starting in folder; the file must exist. nullopt on Cancel.
    virtual std::optional<std::string> openFileName(QWidget* parent, const std::string& title,
                                                    const std::string& filter, const std::string& folder) {
        (void)parent, (void)title, (void)filter, (void)folder;
        return std::nullopt;
    }
    // The print dialog on `printer` (printer, pages, copies) that also offers a PDF file.
    virtual TPrintTarget printDialog(QWidget* parent, QPrinter& printer);
    // The printer set-up dialog on `printer`; false when cancelled.
    virtual bool printerSetup(QWidget* parent, QPrinter& printer);
};

// The folder a file dialog starts in: the folder of the file last chosen in one (this run), else the
// user's documents folder. The dialogs of TQtPrompts remember each file chosen.
std::string DialogStartFolder();
void RememberDialogFolder(const std::string& file);

// The name a save dialog gives back: a name typed without suffix gets the suffix of the chosen
// filter ("*.csv" in "CSV data file (*.csv)"), or fallback when the filter names none.
std::string WithFilterSuffix(const std::string& file, const std::string& nameFilter,
                             const std::string& fallback);

// The boxes of TQtPrompts, in the language of the texts: a question with Yes/No (withCancel:
// Yes/No/Cancel) whose default and Esc answer is the one that changes nothing (No, or Cancel), and a
// notice with OK.
std::unique_ptr<QMessageBox> QuestionBox(QWidget* parent, const std::string& text, bool withCancel);
std::unique_ptr<QMessageBox> NoticeBox(QWidget* parent, bool warning, const std::string& title,
                                       const std::string& text);

// The real boxes (QMessageBox, QInputDialog, QFileDialog).
class TQtPrompts : public TUiPrompts {
public:
    TAnswer question(QWidget* parent, const std::string& text, bool withCancel) override;
    void warning(QWidget* parent, const std::string& text) override;
    void information(QWidget* parent, const std::string& title, const std::string& text) override;
    std::optional<std::string> inputText(QWidget* parent, const std::string& caption,
                                         const std::string& prompt) override;
    std::optional<std::string> password(QWidget* parent, const std::string& title) override;
    std::optional<std::string> saveFileName(QWidget* parent, const std::string& title,
                                            const std::string& filter, const std::string& suffix) override;
    std::optional<std::string> directoryName(QWidget* parent, const std::string& title,
                                             const std::string& startDir) override;
    std::optional<std::string> inputValue(QWidget* parent, const std::string& caption,
                                          const std::string& prompt, const std::string& defaultText) override;
    std::optional<std::string> saveFileNameAt(QWidget* parent, const std::string& title,
                                              const std::string& filter, const std::string& suffix,
                                              const std::string& proposedPath) override;
    std::optional<std::string> openFileName(QWidget* parent, const std::string& title,
                                            const std::string& filter, const std::string& folder) override;
    TPrintTarget printDialog(QWidget* parent, QPrinter& printer) override;
    bool printerSetup(QWidget* parent, QPrinter& printer) override;
};

} // namespace oxv::ui

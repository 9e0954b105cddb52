/*
 * Carries the engine's status texts, error boxes and start-up progress to the Qt windows,
 * whichever thread they come from. The setters wrap their widget work in a closure for onGui,
 * which runs it at once on the panel's own thread and queues it from another. Status texts are
 * also stored under the mutex, so attachWindow can show what was written before the window
 * existed. Device lines are not stored and are dropped while no window is attached.
 */
#include "QtPanel.h"

#include "MainWindow.h"
#include "Prompts.h"
#include "SplashScreen.h"

#include "Trace.h"

#include <QCoreApplication>
#include <QThread>

namespace oxv::ui {

namespace {
// The field's numeric value indexes m_fields and m_colours, so a new TStatusField needs both
// arrays in the header enlarged.
std::size_t idx(TStatusField f) {
    return static_cast<std::size_t>(f);
}
} // namespace

TQtPanel::TQtPanel(TStartupProgress* progress, TUiPrompts* prompts)
    : m_progress(progress), m_prompts(prompts) {
    // m_prompts is non-null from here on, so errorBox needs no check. Boxes passed in stay the
    // caller's; the fallback is owned by m_ownPrompts.
    if (m_prompts == nullptr) {
        m_ownPrompts = std::make_unique<TQtPrompts>();
        m_prompts = m_ownPrompts.get();
    }
}

TQtPanel::~TQtPanel() = default;

void TQtPanel::onGui(std::function<void()> fn) {
    if (QThread::currentThread() == thread()) {
        fn();
        return;
    }
    // The caller returns before fn has run, so the closures capture their arguments by value. Qt
    // discards queued calls whose target object is destroyed first.
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

void TQtPanel::attachWindow(TfrmMain* window) {
    // The pointer is stored before the loop because showField returns at once while it is null.
    m_window = window;
    for (TStatusField f :
         {TStatusField::Status2, TStatusField::Info1, TStatusField::Info2, TStatusField::DevStatus})
        showField(f);
}

void TQtPanel::detachWindow() {
    // Calls already queued still run later; they load the pointer then, find null and leave the
    // window alone.
    m_window = nullptr;
}

// GUI thread: the stored text of a field into the window.
void TQtPanel::showField(TStatusField field) {
    TfrmMain* w = m_window.load();
    if (w == nullptr)
        return;
    std::string text;
    TPanelColour colour;
    {
        // Text and colour are copied together under the lock, which is released before the window
        // is called: a writer on a timer thread does not wait for widgets.
        std::lock_guard lock(m_mutex);
        text = m_fields[idx(field)];
        colour = m_colours[idx(field)];
    }
    switch (field) {
    case TStatusField::Status2:
        w->setStatusText(text);
        break;
    case TStatusField::Info1:
        // The flag means red here, but for DevStatus below it means not red.
        w->postInfo1(text, colour == TPanelColour::Red);
        break;
    case TStatusField::Info2:
        w->postInfo2(text);
        break;
    case TStatusField::DevStatus:
        w->postDevStatus(text, colour != TPanelColour::Red);
        break;
    case TStatusField::Instruments:
        break; // kept for status(); the instruments' label belongs to the configuration pages
    }
}

void TQtPanel::setStatus(TStatusField field, const std::string& text, TPanelColour colour) {
    {
        std::lock_guard lock(m_mutex);
        m_fields[idx(field)] = text;
        m_colours[idx(field)] = colour;
    }
    // The latest text is read when the queued call runs, so a burst of writes shows the last one.
    onGui([this, field] { showField(field); });
}

std::string TQtPanel::status(TStatusField field) const {
    std::lock_guard lock(m_mutex);
    return m_fields[idx(field)];
}

void TQtPanel::setDeviceLine(int device, const std::string& text) {
    onGui([this, device, text] {
        if (TfrmMain* w = m_window.load())
            w->postDeviceLine(device, text);
    });
}

void TQtPanel::errorBox(const std::string& text) {
    Trace("Panel", "Error: " + text, true);
    onGui([this, text] {
        QWidget* parent = m_window.load();
        m_prompts->warning(parent, text);
    });
}

void TQtPanel::showProgress(bool visible) {
    onGui([this, visible] {
        if (m_progress == nullptr)
            return;
        if (visible) {
            m_progress->resetCancel();
            m_progress->showProgress();
        } else {
            m_progress->hideProgress();
        }
    });
}

void TQtPanel::setTaskText(const std::string& text) {
    Trace("Panel", "Task: " + text, true);
    onGui([this, text] {
        if (m_progress != nullptr)
            m_progress->setTask(text);
    });
    // The start-up runs on the GUI thread before the message loop: let the new task text show.
    processEvents();
}

void TQtPanel::setProgressLabel(TProgressLabel label, const std::string& text) {
    onGui([this, label, text] {
        if (m_progress == nullptr)
            return;
        switch (label) {
        case TProgressLabel::NrDevices:
            // Label and gauge arrive in separate calls, yet setDevices wants all three values, so
            // the members keep the other two. After setGauge(Devices, 12, 3), a label "3 of 12"
            // leads to setDevices(12, 3, "3 of 12").
            m_devCount = text;
            m_progress->setDevices(m_devMax, m_devPos, m_devCount);
            break;
        case TProgressLabel::NrValues:
            m_valCount = text;
            m_progress->setValues(m_valMax, m_valPos, m_valCount);
            break;
        case TProgressLabel::DeviceCounterCaption:
            m_progress->setDevicesCaption(text);
            break;
        }
    });
}

void TQtPanel::setGauge(TProgressGauge gauge, int max, int position) {
    onGui([this, gauge, max, position] {
        if (m_progress == nullptr)
            return;
        if (gauge == TProgressGauge::Devices) {
            m_devMax = max;
            m_devPos = position;
            m_progress->setDevices(m_devMax, m_devPos, m_devCount);
        } else {
            m_valMax = max;
            m_valPos = position;
            m_progress->setValues(m_valMax, m_valPos, m_valCount);
        }
    });
}

void TQtPanel::setGaugesVisible(bool visible) {
    onGui([this, visible] {
        if (m_progress != nullptr)
            m_progress->setValuesVisible(visible);
    });
}

bool TQtPanel::cancelRequested() const {
    return m_progress != nullptr && m_progress->cancelRequested();
}

void TQtPanel::processEvents() {
    // On other threads this does nothing. On the GUI thread, queued closures and operator input
    // may run before it returns.
    if (QThread::currentThread() == thread())
        QCoreApplication::processEvents();
}

bool TQtPanel::closing() const {
    if (m_closing.load())
        return true;
    TfrmMain* w = m_window.load();
    return w != nullptr && w->closing();
}

} // namespace oxv::ui

#include "Prompts.h"

#include "DialogRules.h"
#include "PassWdDlg.h"
#include "Texts.h"

#include <QApplication>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QStandardPaths>

#include <cctype>

namespace oxv::ui {

namespace {
QString q(const std::string& s) {
    return QString::fromStdString(s);
}
QString appTitle() {
    return QApplication::applicationName().isEmpty() ? QString("Oxvina") : QApplication::applicationName();
}
std::string& lastDialogFolder() {
    static std::string folder; // the window's thread only
    return folder;
}
} // namespace

std::string DialogStartFolder() {
    if (!lastDialogFolder().empty())
        return lastDialogFolder();
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
}

void RememberDialogFolder(const std::string& file) {
    const std::size_t slash = file.rfind('/');
    if (slash != std::string::npos && slash > 0)
        lastDialogFolder() = file.substr(0, slash);
}

std::unique_ptr<QMessageBox> QuestionBox(QWidget* parent, const std::string& text, bool withCancel) {
    auto box = std::make_unique<QMessageBox>(QMessageBox::Warning, appTitle(), q(text), QMessageBox::NoButton,
                                             parent);
    box->setObjectName("QuestionBox");
    box->addButton(QMessageBox::Yes)->setText(q(LookupText("*", "btnYes", "&Yes")));
    QPushButton* no = box->addButton(QMessageBox::No);
    no->setText(q(LookupText("*", "btnNo", "&No")));
    QPushButton* keep = no;
    if (withCancel) {
        keep = box->addButton(QMessageBox::Cancel);
        keep->setText(q(LookupText("*", "btnCancel", "Cancel")));
    }
    // Enter and Esc give the answer that changes nothing: No, or Cancel where there is one (a
    // "No" that still goes on, as "quit without storing", is not the answer that keeps things).
    box->setDefaultButton(keep);
    box->setEscapeButton(keep);
    return box;
}

std::unique_ptr<QMessageBox> NoticeBox(QWidget* parent, bool warning, const std::string& title,
                                       const std::string& text) {
    auto box = std::make_unique<QMessageBox>(warning ? QMessageBox::Warning : QMessageBox::Information,
                                             q(title), q(text), QMessageBox::NoButton, parent);
    box->setObjectName("NoticeBox");
    QPushButton* ok = box->addButton(QMessageBox::Ok);
    ok->setText(q(LookupText("*", "btnOK", "OK")));
    box->setDefaultButton(ok);
    box->setEscapeButton(ok);
    return box;
}

TAnswer TQtPrompts::question(QWidget* parent, const std::string& text, bool withCancel) {
    NoteDialogOpened("question");
    const std::unique_ptr<QMessageBox> box = QuestionBox(parent, text, withCancel);
    box->exec();
    const auto r = box->standardButton(box->clickedButton());
    if (r == QMessageBox::Yes)
        return TAnswer::Yes;
    if (r == QMessageBox::No)
        return TAnswer::No;
    return TAnswer::Cancel;
}

void TQtPrompts::warning(QWidget* parent, const std::string& text) {
    NoteDialogOpened("warning");
    NoticeBox(parent, true, appTitle().toStdString(), text)->exec();
}

void TQtPrompts::information(QWidget* parent, const std::string& title, const std::string& text) {
    NoteDialogOpened("information");
    NoticeBox(parent, false, title, text)->exec();
}

std::optional<std::string> TQtPrompts::inputText(QWidget* parent, const std::string& caption,
                                                 const std::string& prompt) {
    return inputValue(parent, caption, prompt, std::string());
}

std::optional<std::string> TQtPrompts::password(QWidget* parent, const std::string& title) {
    NoteDialogOpened("password");
    TfrmPassWd dlg(parent);
    return dlg.ask(title);
}

std::optional<std::string> TQtPrompts::inputValue(QWidget* parent, const std::string& caption,
                                                  const std::string& prompt, const std::string& defaultText) {
    NoteDialogOpened("inputValue");
    QInputDialog dlg(parent);
    dlg.setWindowTitle(q(caption));
    dlg.setLabelText(q(prompt));
    dlg.setTextValue(q(defaultText));
    dlg.setOkButtonText(q(LookupText("*", "btnOK", "OK")));
    dlg.setCancelButtonText(q(LookupText("*", "btnCancel", "Cancel")));
    if (dlg.exec() != QDialog::Accepted)
        return std::nullopt;
    return dlg.textValue().toStdString();
}

std::string WithFilterSuffix(const std::string& file, const std::string& nameFilter,
                             const std::string& fallback) {
    const std::size_t slash = file.rfind('/');
    const std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
    // A dot anywhere in the name counts as a suffix, so "run.1" stays as it is. A dot in a folder
    // name does not count, because only the part after the last slash is tested. A path that ends
    // in a slash has no name to extend and is returned unchanged.
    if (base.empty() || base.find('.') != std::string::npos)
        return file;
    // The first "*.ext" of the filter ("CSV data file (*.csv)"); without one the fallback.
    std::string suffix = fallback;
    const std::size_t star = nameFilter.find("*.");
    if (star != std::string::npos) {
        // In "CSV data file (*.csv)" star is 15, and the scan runs from 17 to the bracket at 20
        // and yields "csv", so "/data/run1" becomes "/data/run1.csv". "All files (*)" has no "*.",
        // and "*.*" has no letter or digit after the dot; both keep the fallback.
        std::size_t end = star + 2;
        while (end < nameFilter.size() && (std::isalnum(static_cast<unsigned char>(nameFilter[end])) != 0))
            ++end;
        if (end > star + 2)
            suffix = nameFilter.substr(star + 2, end - star - 2);
    }
    return suffix.empty() ? file : file + "." + suffix;
}

std::optional<std::string> TQtPrompts::saveFileNameAt(QWidget* parent, const std::string& title,
                                                      const std::string& filter, const std::string& suffix,
                                                      const std::string& proposedPath) {
    NoteDialogOpened("saveFileNameAt");
    QFileDialog dlg(parent, q(title), q(DialogStartFolder()), q(filter));
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
    dlg.setOption(QFileDialog::DontConfirmOverwrite, false);
    // A proposed name without a folder goes into the folder the dialogs start in.
    dlg.selectFile(q(proposedPath.find('/') == std::string::npos ? DialogStartFolder() + "/" + proposedPath
                                                                 : proposedPath));
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return std::nullopt;
    RememberDialogFolder(dlg.selectedFiles().first().toStdString());
    return WithFilterSuffix(dlg.selectedFiles().first().toStdString(), dlg.selectedNameFilter().toStdString(),
                            suffix);
}

std::optional<std::string> TQtPrompts::openFileName(QWidget* parent, const std::string& title,
                                                    const std::string& filter, const std::string& folder) {
    NoteDialogOpened("openFileName");
    QFileDialog dlg(parent, q(title), q(folder.empty() ? DialogStartFolder() : folder), q(filter));
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setFileMode(QFileDialog::ExistingFile);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return std::nullopt;
    RememberDialogFolder(dlg.selectedFiles().first().toStdString());
    return dlg.selectedFiles().first().toStdString();
}

std::optional<std::string> TQtPrompts::saveFileName(QWidget* parent, const std::string& title,
                                                    const std::string& filter, const std::string& suffix) {
    NoteDialogOpened("saveFileName");
    QFileDialog dlg(parent, q(title), q(DialogStartFolder()), q(filter));
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
    dlg.setOption(QFileDialog::DontConfirmOverwrite, false);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return std::nullopt;
    RememberDialogFolder(dlg.selectedFiles().first().toStdString());
    return WithFilterSuffix(dlg.selectedFiles().first().toStdString(), dlg.selectedNameFilter().toStdString(),
                            suffix);
}

std::optional<std::string> TQtPrompts::directoryName(QWidget* parent, const std::string& title,
                                                     const std::string& startDir) {
    NoteDialogOpened("directoryName");
    const QString dir =
        QFileDialog::getExistingDirectory(parent, q(title), q(startDir), QFileDialog::ShowDirsOnly);
    if (dir.isEmpty())
        return std::nullopt;
    return dir.toStdString();
}

// Boxes that a window may not need: nothing is chosen unless a prompt class offers them.
TPrintTarget TUiPrompts::printDialog(QWidget*, QPrinter&) {
    // ChoosePrintTarget returns false on this value, so a prompt class without a print dialog
    // starts no printout.
    return TPrintTarget::Cancel;
}

bool TUiPrompts::printerSetup(QWidget*, QPrinter&) {
    return false;
}

TPrintTarget TQtPrompts::printDialog(QWidget* parent, QPrinter& printer) {
    NoteDialogOpened("printDialog");
    // Without an installed printer only the PDF file remains.
    if (QPrinterInfo::availablePrinterNames().isEmpty())
        return TPrintTarget::PdfFile;
    QMessageBox box(QMessageBox::Question, appTitle(),
                    q(LookupText("frmMain", "PrintTarget", "Print on a printer or into a PDF file?")),
                    QMessageBox::Cancel, parent);
    box.button(QMessageBox::Cancel)->setText(q(LookupText("*", "btnCancel", "Cancel")));
    QPushButton* onPrinter =
        box.addButton(q(LookupText("frmMain", "PrintTargetPrinter", "Printer...")), QMessageBox::AcceptRole);
    QPushButton* toPdf =
        box.addButton(q(LookupText("frmMain", "PrintTargetPdf", "PDF file...")), QMessageBox::AcceptRole);
    box.setDefaultButton(onPrinter);
    box.exec();
    if (box.clickedButton() == toPdf)
        return TPrintTarget::PdfFile;
    if (box.clickedButton() != onPrinter)
        return TPrintTarget::Cancel;
    printer.setOutputFormat(QPrinter::NativeFormat);
    QPrintDialog dlg(&printer, parent);
    return dlg.exec() == QDialog::Accepted ? TPrintTarget::Printer : TPrintTarget::Cancel;
}

bool TQtPrompts::printerSetup(QWidget* parent, QPrinter& printer) {
    NoteDialogOpened("printerSetup");
    QPageSetupDialog dlg(&printer, parent);
    return dlg.exec() == QDialog::Accepted;
}

std::string FieldCaption(const QWidget* field) {
    if (field == nullptr)
        return {};
    QString caption;
    // The sources are tried in order: form label, buddy label, group title, object name. Each step
    // runs only while the caption is still empty. This one climbs the parents and asks the layout
    // set on each of them, so it finds the label when that layout is the form holding the field.
    for (const QWidget* p = field->parentWidget(); p != nullptr && caption.isEmpty(); p = p->parentWidget())
        if (auto* form = qobject_cast<QFormLayout*>(p->layout()))
            if (auto* l = qobject_cast<QLabel*>(form->labelForField(const_cast<QWidget*>(field))))
                caption = l->text();
    // The buddy label may be anywhere in the window, so all its labels are searched. The first
    // match ends the search.
    if (caption.isEmpty())
        if (const QWidget* top = field->window())
            for (const QLabel* l : top->findChildren<QLabel*>())
                if (l->buddy() == field) {
                    caption = l->text();
                    break;
                }
    // The nearest enclosing group box with a title wins; fields of the same group that have no
    // label of their own then share its caption.
    if (caption.isEmpty())
        for (const QWidget* p = field->parentWidget(); p != nullptr && caption.isEmpty();
             p = p->parentWidget())
            if (auto* g = qobject_cast<const QGroupBox*>(p))
                caption = g->title();
    if (caption.isEmpty())
        caption = field->objectName();
    // "&Depth :" first becomes "Depth :", then loses the colon, and the last trim removes the
    // space that stood before it, leaving "Depth".
    caption.remove('&');
    caption = caption.trimmed();
    while (caption.endsWith(':'))
        caption.chop(1);
    return caption.trimmed().toStdString();
}

// "Invalid value" for a field captioned "Depth" gives "Invalid value (Depth)". With a null field
// or an empty caption the message stays without brackets.
std::string InvalidFieldText(const std::string& message, const QWidget* field) {
    const std::string caption = FieldCaption(field);
    return caption.empty() ? message : message + " (" + caption + ")";
}

} // namespace oxv::ui

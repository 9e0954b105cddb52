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

#include <cctype>

namespace oxv::ui {

namespace {
QString q(const std::string& s) {
    return QString::fromStdString(s);
}
QString appTitle() {
    return QApplication::applicationName().isEmpty() ? QString("Oxvina") : QApplication::applicationName();
}
} // namespace

TAnswer TQtPrompts::question(QWidget* parent, const std::string& text, bool withCancel) {
    NoteDialogOpened("question");
    QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No;
    if (withCancel)
        buttons |= QMessageBox::Cancel;
    const auto r = QMessageBox::warning(parent, appTitle(), q(text), buttons, QMessageBox::No);
    if (r == QMessageBox::Yes)
        return TAnswer::Yes;
    if (r == QMessageBox::No)
        return TAnswer::No;
    return TAnswer::Cancel;
}

void TQtPrompts::warning(QWidget* parent, const std::string& text) {
    NoteDialogOpened("warning");
    QMessageBox::warning(parent, appTitle(), q(text), QMessageBox::Ok);
}

void TQtPrompts::information(QWidget* parent, const std::string& title, const std::string& text) {
    NoteDialogOpened("information");
    QMessageBox::information(parent, q(title), q(text), QMessageBox::Ok);
}

std::optional<std::string> TQtPrompts::inputText(QWidget* parent, const std::string& caption,
                                                 const std::string& prompt) {
    NoteDialogOpened("inputText");
    bool ok = false;
    const QString text =
        QInputDialog::getText(parent, q(caption), q(prompt), QLineEdit::Normal, QString(), &ok);
    if (!ok)
        return std::nullopt;
    return text.toStdString();
}

std::optional<std::string> TQtPrompts::password(QWidget* parent, const std::string& title) {
    NoteDialogOpened("password");
    TfrmPassWd dlg(parent);
    return dlg.ask(title);
}

std::optional<std::string> TQtPrompts::inputValue(QWidget* parent, const std::string& caption,
                                                  const std::string& prompt, const std::string& defaultText) {
    NoteDialogOpened("inputValue");
    bool ok = false;
    const QString text =
        QInputDialog::getText(parent, q(caption), q(prompt), QLineEdit::Normal, q(defaultText), &ok);
    if (!ok)
        return std::nullopt;
    return text.toStdString();
}

std::string WithFilterSuffix(const std::string& file, const std::string& nameFilter,
                             const std::string& fallback) {
    const std::size_t slash = file.rfind('/');
    const std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
    if (base.empty() || base.find('.') != std::string::npos)
        return file;
    // The first "*.ext" of the filter ("CSV data file (*.csv)"); without one the fallback.
    std::string suffix = fallback;
    const std::size_t star = nameFilter.find("*.");
    if (star != std::string::npos) {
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
    QFileDialog dlg(parent, q(title), QString(), q(filter));
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
    dlg.setOption(QFileDialog::DontConfirmOverwrite, false);
    dlg.selectFile(q(proposedPath));
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return std::nullopt;
    return WithFilterSuffix(dlg.selectedFiles().first().toStdString(), dlg.selectedNameFilter().toStdString(),
                            suffix);
}

std::optional<std::string> TQtPrompts::openFileName(QWidget* parent, const std::string& title,
                                                    const std::string& filter, const std::string& folder) {
    NoteDialogOpened("openFileName");
    QFileDialog dlg(parent, q(title), q(folder), q(filter));
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setFileMode(QFileDialog::ExistingFile);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return std::nullopt;
    return dlg.selectedFiles().first().toStdString();
}

std::optional<std::string> TQtPrompts::saveFileName(QWidget* parent, const std::string& title,
                                                    const std::string& filter, const std::string& suffix) {
    NoteDialogOpened("saveFileName");
    QFileDialog dlg(parent, q(title), QString(), q(filter));
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
    dlg.setOption(QFileDialog::DontConfirmOverwrite, false);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return std::nullopt;
    return WithFilterSuffix(dlg.selectedFiles().first().toStdString(), dlg.selectedNameFilter().toStdString(),
                            suffix);
}

std::optional<std::string> TQtPrompts::directoryName(QWidget* parent, const std::string& title,
                                                     const std::string& startDir) {
    NoteDialogOpened("directoryName");
    const QString dir = QFileDialog::getExistingDirectory(parent, q(title), q(startDir), QFileDialog::ShowDirsOnly);
    if (dir.isEmpty())
        return std::nullopt;
    return dir.toStdString();
}

// Boxes that a window may not need: nothing is chosen unless a prompt class offers them.
TPrintTarget TUiPrompts::printDialog(QWidget*, QPrinter&) {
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
    QPushButton* onPrinter = box.addButton(q(LookupText("frmMain", "PrintTargetPrinter", "Printer...")),
                                           QMessageBox::AcceptRole);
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
    for (const QWidget* p = field->parentWidget(); p != nullptr && caption.isEmpty(); p = p->parentWidget())
        if (auto* form = qobject_cast<QFormLayout*>(p->layout()))
            if (auto* l = qobject_cast<QLabel*>(form->labelForField(const_cast<QWidget*>(field))))
                caption = l->text();
    if (caption.isEmpty())
        if (const QWidget* top = field->window())
            for (const QLabel* l : top->findChildren<QLabel*>())
                if (l->buddy() == field) {
                    caption = l->text();
                    break;
                }
    if (caption.isEmpty())
        for (const QWidget* p = field->parentWidget(); p != nullptr && caption.isEmpty();
             p = p->parentWidget())
            if (auto* g = qobject_cast<const QGroupBox*>(p))
                caption = g->title();
    if (caption.isEmpty())
        caption = field->objectName();
    caption.remove('&');
    caption = caption.trimmed();
    while (caption.endsWith(':'))
        caption.chop(1);
    return caption.trimmed().toStdString();
}

std::string InvalidFieldText(const std::string& message, const QWidget* field) {
    const std::string caption = FieldCaption(field);
    return caption.empty() ? message : message + " (" + caption + ")";
}

} // namespace oxv::ui

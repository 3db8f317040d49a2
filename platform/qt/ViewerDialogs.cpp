/*
 * Turns an MB_* type into a Qt message box and maps the clicked button back to an ID* value,
 * unless a test hook takes the box instead. The caption lookup and the hook live in function-local
 * statics that the setters and ShowMessage share, so they are set on the UI thread before the
 * boxes they affect. The file also holds the short event pump and the folder browser, which reads
 * and writes the remembered folder in the viewer's settings file.
 */
#include "ViewerDialogs.h"

#include "PlainText.h"
#include "platform/ini/CIniFile.h"
#include "platform/paths/ViewerFiles.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMessageBox>

namespace {

// Total time budget of one PumpMessages call, in milliseconds.
constexpr int kPumpMs = 10;

// Uses the explicit size, so an embedded NUL byte does not cut the text short.
QString Q(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// The Qt buttons of one MB_* button set, and the button that each default index from 0 to 2
// selects; sets with fewer buttons repeat their last one.
struct ButtonSet {
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaults[3];
};

// Only the low four bits choose the set; MB_OK and any unknown value give a single OK button.
ButtonSet ButtonsOf(unsigned type) {
    using B = QMessageBox;
    switch (type & 0xF) {
    case MB_OKCANCEL:
        return {B::Ok | B::Cancel, {B::Ok, B::Cancel, B::Cancel}};
    case MB_ABORTRETRYIGNORE:
        return {B::Abort | B::Retry | B::Ignore, {B::Abort, B::Retry, B::Ignore}};
    case MB_YESNOCANCEL:
        return {B::Yes | B::No | B::Cancel, {B::Yes, B::No, B::Cancel}};
    case MB_YESNO:
        return {B::Yes | B::No, {B::Yes, B::No, B::No}};
    case MB_RETRYCANCEL:
        return {B::Retry | B::Cancel, {B::Retry, B::Cancel, B::Cancel}};
    default:
        return {B::Ok, {B::Ok, B::Ok, B::Ok}};
    }
}

// Bits 4 to 7 choose the icon; 0 and unknown values give no icon.
QMessageBox::Icon IconOf(unsigned type) {
    switch (type & 0xF0) {
    case MB_ICONERROR:
        return QMessageBox::Critical;
    case MB_ICONQUESTION:
        return QMessageBox::Question;
    case MB_ICONWARNING:
        return QMessageBox::Warning;
    case MB_ICONINFORMATION:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

int ResultOf(QMessageBox::StandardButton button, unsigned type) {
    switch (button) {
    case QMessageBox::Ok:
        return IDOK;
    case QMessageBox::Cancel:
        return IDCANCEL;
    case QMessageBox::Abort:
        return IDABORT;
    case QMessageBox::Retry:
        return IDRETRY;
    case QMessageBox::Ignore:
        return IDIGNORE;
    case QMessageBox::Yes:
        return IDYES;
    case QMessageBox::No:
        return IDNO;
    default:
        // Closed without a button (Escape on a box without Cancel): the box's way out.
        return (type & 0xF) == MB_OK ? IDOK : IDCANCEL;
    }
}

// Built on first use, so the setters and ShowMessage share one object without depending on the
// order in which files are initialized.
CaptionLookup& ButtonCaptions() {
    static CaptionLookup lookup;
    return lookup;
}

MessageBoxHook& Hook() {
    static MessageBoxHook hook;
    return hook;
}

} // namespace

int ShowMessage(const std::string& text, unsigned type) {
    return ShowMessage(nullptr, text, type);
}

void SetButtonCaptions(CaptionLookup lookup) {
    ButtonCaptions() = std::move(lookup);
}

void SetMessageBoxHook(MessageBoxHook hook) {
    Hook() = std::move(hook);
}

// An empty answer clears the hook instead of being wrapped, since a lambda around an empty
// function would still count as a set hook and throw std::bad_function_call when ShowMessage
// called it.
void SetMessageBoxAnswer(MessageBoxAnswer answer) {
    if (!answer) {
        Hook() = nullptr;
        return;
    }
    Hook() = [answer = std::move(answer)](QWidget*, const std::string& text, unsigned type) {
        return answer(text, type);
    };
}

int ShowMessage(QWidget* owner, const std::string& text, unsigned type) {
    // A set hook answers before any widget is built, so tests never open a box.
    if (Hook())
        return Hook()(owner, text, type);
    const ButtonSet set = ButtonsOf(type);
    QMessageBox box(IconOf(type), kProgramCaption, Q(text), set.buttons, owner);
    AsPlainText(&box); // messages quote file names and card text
    // Bits 8 and 9 give the default index: MB_YESNO | MB_DEFBUTTON2 is 0x104, index 1, so No is
    // the default; both flags together give 3, which falls back to index 0.
    const unsigned defaultIndex = (type >> 8) & 0x3;
    box.setDefaultButton(set.defaults[defaultIndex < 3 ? defaultIndex : 0]);
    // box.button returns null for a button the set lacks, so only the OK and Cancel that are
    // present get captions.
    if (const CaptionLookup& caption = ButtonCaptions()) {
        if (QAbstractButton* ok = box.button(QMessageBox::Ok))
            ok->setText(Q(caption("IDS_CAPTION_OK")));
        if (QAbstractButton* cancel = box.button(QMessageBox::Cancel))
            cancel->setText(Q(caption("IDS_CAPTION_CANCEL")));
    }
    box.exec();
    // When the box closes without a standard button, standardButton gives NoButton and ResultOf
    // falls back to the box's way out.
    return ResultOf(box.standardButton(box.clickedButton()), type);
}

void PumpMessages(QWidget* /*window*/) {
    QElapsedTimer timer;
    timer.start();
    // Each call waits at most for the time left, so the loop ends once 10 ms have passed even
    // while events keep arriving.
    while (timer.elapsed() < kPumpMs)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents,
                                        static_cast<int>(kPumpMs - timer.elapsed()));
}

bool BrowseFolder(std::string& path, const std::string& title, QWidget* owner) {
    // Cleared first, so every false return leaves path empty.
    path.clear();
    const CIniFile config = CIniFile::UsersOwn(ViewerConfigFile());
    std::string start;
    CIniFile::ReadEntry(nullptr, start, config, "GENERAL", "OPENFOLDERPATH");
    // "N/A" counts as no remembered folder, the same as an empty entry.
    if (start.empty() || start == "N/A")
        start = QDir::currentPath().toStdString();

    QFileDialog dialog(owner, Q(title), Q(start));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    // cleanPath turns separators into '/' and resolves . and .. parts before the folder is
    // returned and stored.
    const QByteArray chosen = QDir::cleanPath(dialog.selectedFiles().first()).toUtf8();
    path.assign(chosen.constData(), static_cast<size_t>(chosen.size()));
    CIniFile::WriteEntry(config, "GENERAL", "OPENFOLDERPATH", path);
    return true;
}

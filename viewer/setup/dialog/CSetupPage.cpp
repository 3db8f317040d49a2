/*
 * Builds the viewer and user page from the card's settings file and keeps its edits within their
 * rules until the dialog's save reads them back. OnInitDialog makes the controls and fills them
 * through CSetupFile; with no card, the driver, Wi-Fi and speed controls are shown but disabled.
 * The car number is filtered twice: the event filter drops typed keys outside the character set or
 * past ten characters, and the textEdited handler trims whatever else an edit added, comparing
 * against the text remembered at every textChanged. The passphrase entries keep digits only, and
 * their own button writes them to a file on the card; SaveCapturePath checks the capture folder
 * and writes it to the viewer's settings file.
 */
#include "CSetupPage.h"

#include "SetupText.h"
#include "platform/ini/CIniFile.h"
#include "platform/paths/PathParts.h"
#include "platform/qt/ViewerDialogs.h"
#include "viewer/setup/CSetupFile.h"
#include "viewer/setup/SetupCardFiles.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Written at the card's root by the save button and holding only the passphrase's bytes.
constexpr const char* kPassphraseFile = "wpa_passphrase.txt";

// WIFI/TIMEOUT values of the list's items, in order.
constexpr const char* kWifiValues[] = {"5", "30", "60", "120"};
// The captions shown for kWifiValues, item by item, so the list index is the position in both
// arrays.
constexpr const char* kWifiCaptions[] = {"IDS_WIFI_TIMEOUT_5M", "IDS_WIFI_TIMEOUT_30M", "IDS_WIFI_TIMEOUT_1H",
                                         "IDS_WIFI_TIMEOUT_2H"};

// A missing key shows the one-blank default, and a name typed after it would be stored behind two
// blanks: once the user has changed the text, the blank the default put in front goes.
std::string DriverText(const QLineEdit* edit) {
    std::string value = CardValue(edit);
    const QString shown = edit->property("cardShown").toString();
    if (shown == QStringLiteral(" ") && edit->text() != shown && value.starts_with(' '))
        value.erase(0, 1);
    return value;
}

} // namespace

CSetupPage::CSetupPage(const std::string& cardPath, QWidget* parent) : SetupPageBase(cardPath, parent) {}

void CSetupPage::OnInitDialog() {
    const CSetupFile file(CardPath());
    auto* layout = new QVBoxLayout(this);

    // Capture folder.
    auto* folderRow = new QHBoxLayout;
    // EnableDeviceControls finds controls again through ControlName of the same numbers that Named
    // is given here.
    folderRow->addWidget(Named(new QLabel(CaptionText("IDS_CAPTION_SAVE_FOLDER"), this), 1021));
    m_captureEdit = Named(new QLineEdit(this), 1024);
    folderRow->addWidget(m_captureEdit, 1);
    m_browse = Named(new QPushButton(QStringLiteral("..."), this), 1217);
    folderRow->addWidget(m_browse);
    layout->addLayout(folderRow);
    connect(m_browse, &QPushButton::clicked, this, [this] { OnBrowse(); });

    // Driver data.
    auto* user = Named(new QGroupBox(CaptionText("IDS_CAPTION_SETUP_USER_SETUP"), this), 1257);
    auto* userGrid = new QGridLayout(user);
    userGrid->addWidget(Named(new QLabel(CaptionText("IDS_CAPTION_SETUP_USER_NAME"), user), 1218), 0, 0);
    m_driverName = Named(new QLineEdit(user), 1273);
    userGrid->addWidget(m_driverName, 0, 1);
    userGrid->addWidget(Named(new QLabel(CaptionText("IDS_CAPTION_SETUP_CAR_NUMBER"), user), 1271), 1, 0);
    m_carNumber = Named(new QLineEdit(user), 1274);
    userGrid->addWidget(m_carNumber, 1, 1);
    layout->addWidget(user);
    // The car number's length limit and character set apply to what the user adds, however it
    // arrives (keys, an input method, a paste, a drop), so a longer stored number is still shown and
    // saved whole.
    m_carNumber->installEventFilter(this);
    // textEdited fires only for the user's edits and not for setText, so the handler judges what
    // the user added and never the values loaded from the card.
    connect(m_carNumber, &QLineEdit::textEdited, this, [this] { OnCarNumberEdited(); });
    // Every text change, loaded or typed, updates the remembered text that the next edit is
    // compared with.
    connect(m_carNumber, &QLineEdit::textChanged, this, [this] { m_carNumberBefore = m_carNumber->text(); });
    // A missing key gives a one-blank default, which DriverText strips once the user has typed
    // over it.
    if (HasCard()) {
        ShowCardValue(m_driverName, file.Read("DRIVER", "NAME", std::string(" ")));
        ShowCardValue(m_carNumber, file.Read("DRIVER", "NUMBER", std::string(" ")));
    } else {
        // Without a card the edits show the same one-blank default and cannot be changed.
        m_driverName->setText(QStringLiteral(" "));
        m_carNumber->setText(QStringLiteral(" "));
        m_driverName->setEnabled(false);
        m_carNumber->setEnabled(false);
    }

    // Wi-Fi.
    auto* wifi = Named(new QGroupBox(CaptionText("IDS_WIFI_SETUP"), this), 1338);
    auto* wifiGrid = new QGridLayout(wifi);
    wifiGrid->addWidget(Named(new QLabel(CaptionText("IDS_WIFI_TIMEOUT"), wifi), 1368), 0, 0);
    m_wifiTimeout = Named(new QComboBox(wifi), 1106);
    for (const char* caption : kWifiCaptions)
        m_wifiTimeout->addItem(CaptionText(caption));
    wifiGrid->addWidget(m_wifiTimeout, 0, 1);
    wifiGrid->addWidget(Named(new QLabel(CaptionText("IDS_WIFI_TIMEOUT_AFTER"), wifi), 1369), 0, 2);
    wifiGrid->addWidget(Named(new QLabel(CaptionText("IDS_WIFI_PWD1"), wifi), 1339), 1, 0);
    m_passphrase1 = Named(new QLineEdit(wifi), 1341);
    wifiGrid->addWidget(m_passphrase1, 1, 1);
    wifiGrid->addWidget(Named(new QLabel(CaptionText("IDS_WIFI_PWD2"), wifi), 1340), 2, 0);
    m_passphrase2 = Named(new QLineEdit(wifi), 1342);
    wifiGrid->addWidget(m_passphrase2, 2, 1);
    m_savePassphrase = Named(new QPushButton(CaptionText("IDS_WIFI_SAVE"), wifi), 1344);
    wifiGrid->addWidget(m_savePassphrase, 2, 2);
    layout->addWidget(wifi);
    for (QLineEdit* edit : {m_passphrase1, m_passphrase2}) {
        edit->setEchoMode(QLineEdit::Password);
        // The eight-character limit is also the exact length that the save button requires.
        edit->setMaxLength(kPassphraseChars);
        connect(edit, &QLineEdit::textChanged, this, [this, edit] { OnPassphraseEdited(edit); });
    }
    connect(m_savePassphrase, &QPushButton::clicked, this, [this] { OnSavePassphrase(); });

    // The list index follows the stored value: 60 selects item 2, a missing key reads as 30, and
    // an unlisted value such as 45 leaves item 1.
    const std::string timeout = file.Read("WIFI", "TIMEOUT", std::string("30"));
    int selected = 1; // any other value shows as 30 minutes
    for (int i = 0; i < 4; ++i)
        if (timeout == kWifiValues[i])
            selected = i;
    m_wifiTimeout->setCurrentIndex(selected);
    if (!HasCard())
        m_wifiTimeout->setEnabled(false);

    // Speed unit.
    auto* speedRow = new QHBoxLayout;
    speedRow->addWidget(Named(new QLabel(CaptionText("IDS_SPEED_UNIT"), this), 1460));
    m_kmh = Named(new QRadioButton(QStringLiteral("km/h"), this), kSpeedKmh);
    m_mph = Named(new QRadioButton(QStringLiteral("MPH"), this), kSpeedMph);
    auto* speedGroup = new QButtonGroup(this);
    speedGroup->addButton(m_kmh);
    speedGroup->addButton(m_mph);
    speedRow->addWidget(m_kmh);
    speedRow->addWidget(m_mph);
    speedRow->addStretch(1);
    layout->addLayout(speedRow);
    layout->addStretch(1);
    // Any value other than exactly MPH, a missing key included, selects km/h.
    m_speedUnit = file.Read("SYSTEM", "SPEED_UNIT", std::string("KMH")) == "MPH" ? kSpeedMph : kSpeedKmh;
    (m_speedUnit == kSpeedMph ? m_mph : m_kmh)->setChecked(true);
    // Only the button that turns on updates the unit, so a switch, which toggles both buttons,
    // sets it once.
    connect(m_kmh, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            m_speedUnit = kSpeedKmh;
    });
    connect(m_mph, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            m_speedUnit = kSpeedMph;
    });

    // The passphrase rows and the speed buttons follow whether a card is open; the timeout list
    // and the driver edits were disabled above.
    EnableDeviceControls(HasCard());
    // Shows a folder that SetCapturePath handed over before the page was built.
    if (!m_capturePath.empty())
        m_captureEdit->setText(QText(m_capturePath));
}

void CSetupPage::EnableDeviceControls(bool enable) {
    // Controls are looked up by the object names their numbers gave them; a number with no such
    // child is skipped.
    for (const int id : {1339, 1340, 1341, 1342, 1344, kSpeedKmh, kSpeedMph})
        if (QWidget* w = findChild<QWidget*>(ControlName(id)))
            w->setEnabled(enable);
}

void CSetupPage::SetCapturePath(const std::string& folder) {
    m_capturePath = folder;
    // Before OnInitDialog the edit does not exist yet, so the folder is only kept here and shown
    // once the page is built.
    if (m_captureEdit != nullptr)
        m_captureEdit->setText(QText(folder));
}

// Counts the code points of the typed text, so a character outside the basic plane counts once;
// before the edit exists it reports false.
bool CSetupPage::IsCapturePathTooLong() const {
    // The viewer's settings file keeps at most this many characters of a value (after its one
    // blank): a longer folder would be stored cut, and captures would go to another folder.
    return m_captureEdit != nullptr &&
           static_cast<size_t>(m_captureEdit->text().toUcs4().size()) > CIniFile::kMaxWriteChars - 1;
}

bool CSetupPage::IsCapturePathAccepted() const {
    if (m_captureEdit == nullptr || IsCapturePathTooLong())
        return false;
    // After the length check, only a folder that exists on disk is accepted.
    return IsPathOnDisk(StdText(m_captureEdit->text()));
}

bool CSetupPage::SaveCapturePath(const std::string& configPath) {
    if (!IsCapturePathAccepted())
        return false;
    const std::string folder = StdText(m_captureEdit->text());
    // The folder goes to UsersOwn of the settings path, and m_capturePath changes only after that
    // write has worked.
    if (!CIniFile::WriteEntry(CIniFile::UsersOwn(configPath), "CAPTURE", "SAVEPATH", folder))
        return false;
    m_capturePath = folder;
    return true;
}

std::string CSetupPage::DriverName() const {
    return DriverText(m_driverName);
}

std::string CSetupPage::CarNumber() const {
    return DriverText(m_carNumber);
}

int CSetupPage::WifiTimeoutIndex() const {
    return m_wifiTimeout->currentIndex();
}

void CSetupPage::OnBrowse() {
    std::string folder;
    // A cancelled browse leaves the edit unchanged.
    if (BrowseFolder(folder, LoadCaption("IDS_DATA_PATH_CAPTURE"), window()))
        m_captureEdit->setText(QText(folder));
}

// Three tests run in turn, and a character passing any of them is kept; callers also require c >=
// 32, so the set decides only printable characters.
bool CSetupPage::IsCarNumberChar(char32_t c) {
    if (c == 8 || c == '$' || c == '(' || c == ')' || c == '+')
        return true;
    if ((c >= '-' && c <= ':') || (c >= 64 && c <= 91) || c == ']' || c == '_')
        return true;
    return (c >= 'a' && c <= '{') || c == '}';
}

bool CSetupPage::eventFilter(QObject* watched, QEvent* event) {
    // Only key presses on the car-number edit are judged here; returning true swallows the key.
    if (watched == m_carNumber && event->type() == QEvent::KeyPress)
        return PreTranslateMessage(static_cast<QKeyEvent*>(event));
    return SetupPageBase::eventFilter(watched, event);
}

bool CSetupPage::PreTranslateMessage(const QKeyEvent* key) const {
    const QString text = key->text();
    // Keys that type nothing (arrows, delete, shortcuts) keep their meaning.
    if (text.isEmpty() || key->modifiers().testFlag(Qt::ControlModifier))
        return false;
    // One printable character outside the set drops the whole key text.
    for (const char32_t c : text.toUcs4())
        if (c >= 32 && !IsCarNumberChar(c))
            return true;
    // At the limit a key still passes when it replaces a selection: with ten characters and
    // nothing selected, typing K is dropped; with two selected it passes, and the edit handler
    // trims any excess.
    const bool replacing = m_carNumber->hasSelectedText();
    return !replacing && text.at(0).unicode() >= 32 && m_carNumber->text().size() >= kCarNumberChars;
}

void CSetupPage::OnCarNumberEdited() {
    // What the edit changed: the text between the part it kept at the start and at the end.
    const QString before = m_carNumberBefore;
    const QString after = m_carNumber->text();
    // head counts the characters that are equal at the start of both texts.
    qsizetype head = 0;
    while (head < before.size() && head < after.size() && before[head] == after[head])
        ++head;
    qsizetype tail = 0;
    // tail is bounded by what head left over, so the two never overlap: before AA and after AAA
    // give head 2 and tail 0.
    while (tail < before.size() - head && tail < after.size() - head &&
           before[before.size() - 1 - tail] == after[after.size() - 1 - tail])
        ++tail;
    // Only what was added is filtered: characters of the set, as many as the limit still allows.
    const qsizetype room = std::max<qsizetype>(0, kCarNumberChars - head - tail);
    QString added;
    for (const char32_t c : after.mid(head, after.size() - head - tail).toUcs4())
        if (IsCarNumberChar(c) && c >= 32 && added.size() < room)
            added += QChar(static_cast<char16_t>(c));
    const QString kept = after.left(head) + added + after.right(tail);
    // When nothing was dropped, the text stays as typed and textChanged has already remembered it.
    if (kept == after)
        return;
    {
        // Signals are blocked so that setting the trimmed text does not re-enter the handlers,
        // which is why the remembered text is updated by hand afterwards.
        const QSignalBlocker quiet(m_carNumber);
        m_carNumber->setText(kept);
    }
    m_carNumber->setCursorPosition(static_cast<int>(head + added.size()));
    m_carNumberBefore = kept;
}

void CSetupPage::OnPassphraseEdited(QLineEdit* edit) {
    const QString text = edit->text();
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Each call removes only the first non-digit.
        if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9')) {
            // Removing one character raises the notice again, so every non-digit goes in turn.
            QString rest = text;
            rest.remove(i, 1);
            // For example, 1a2b becomes 12b here, and the next call, raised by this setText, turns
            // it into 12.
            edit->setText(rest);
            edit->setCursorPosition(static_cast<int>(i));
            return;
        }
    }
}

void CSetupPage::OnSavePassphrase() {
    // The passphrase is a secret: it goes to its file on the card and nowhere else.
    const QString p1 = m_passphrase1->text();
    const QString p2 = m_passphrase2->text();
    // When the passphrase is shorter than eight digits, the notice is shown and both entries keep
    // their text.
    if (p1.size() < kPassphraseChars) {
        ShowMessage(window(), LoadCaption("IDS_NOTIFY_PASSWORD_CHECK8"), MB_OK);
        return;
    }
    if (p1 == p2) {
        // The entries hold digits only, so each character becomes one Latin-1 byte.
        const QByteArray bytes = p1.toLatin1();
        if (SetupCardFiles::WriteCardRootFile(CardPath(), kPassphraseFile,
                                              std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())))) {
            ShowMessage(window(),
                        LoadCaption("IDS_NOTIFY_PASSWORD_SAVE_COMPLETED") + "\r\n\r\n" + LoadCaption("IDS_WIFI_SUCCESS"),
                        MB_OK);
        } else {
            // Kept in the entries, so the user can try again.
            ShowMessage(window(), LoadCaption("IDS_ERROR_PASSWORD_SAVE_FAIL"), MB_OK | MB_ICONERROR);
            return;
        }
    } else {
        ShowMessage(window(),
                    LoadCaption("IDS_ERROR_NOT_MATCH_PASSWORD") + "\n" + LoadCaption("IDS_ERROR_NOT_MATCH_PASSWORD2"),
                    MB_OK);
    }
    // Reached after a successful write or a mismatch, and both entries are emptied in either case.
    m_passphrase1->clear();
    m_passphrase2->clear();
}

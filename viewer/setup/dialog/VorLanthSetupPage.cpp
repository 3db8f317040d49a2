/*
 * Builds and fills the recorder settings page from the card's settings file in one pass. InitPage
 * creates the motion, buzzer, G-sensor, battery cutoff, storage partition and four channel
 * controls, and reads each value with a default and shows it. Only then does it connect the
 * sliders, so loading leaves the card texts untouched. The model's family decides whether the
 * buzzer and channel boxes show, the second channel's frame-rate default and whether flip is read.
 * The accessors at the end read the controls' current state for the dialog's save.
 */
#include "VorLanthSetupPage.h"

#include "ChannelVideoBox.h"
#include "SetupSliderText.h"
#include "SetupText.h"
#include "UIPartition.h"
#include "viewer/recording/BuiltInTables.h"
#include "viewer/setup/BatteryRules.h"
#include "viewer/setup/CSetupFile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>

namespace {

// Index i of these three tables is one G-sensor axis: 0 to 2 are driving X, Y and Z, and 3 to 5
// are parking X, Y and Z.
constexpr int kGSliderIds[6] = {1135, 1136, 1137, 1141, 1142, 1143};
constexpr int kGLabelIds[6] = {1155, 1156, 1157, 1158, 1159, 1160};
constexpr const char* kGKeys[6] = {"DRIVING_X", "DRIVING_Y", "DRIVING_Z",
                                   "PARKING_X", "PARKING_Y", "PARKING_Z"};
constexpr int kFlipIds[4] = {1218, 1220, 1221, 1222};
constexpr const char* kMotionCaptions[4] = {"IDS_CAPTION_SETUP_OFF", "IDS_CAPTION_SETUP_LOW",
                                            "IDS_CAPTION_SETUP_NORMAL", "IDS_CAPTION_SETUP_HIGH"};
constexpr const char* kCamCaptions[4] = {"IDS_CAPTION_VIEW_CAM1", "IDS_CAPTION_VIEW_CAM2",
                                         "IDS_CAPTION_VIEW_CAM3", "IDS_CAPTION_VIEW_CAM4"};
// Models whose partition list also offers type E; they are matched against the upper-cased MODEL
// value.
constexpr const char* kEModels[] = {"DRUSK-S",        "PELVARN-PX-5V", "PELVARN-PX-12V", "PELVARN-MX-5V",
                                    "PELVARN-MX-12V", "PELVARN-5",     "PELVARN-12"};

std::string Upper(std::string s) {
    // The cast to unsigned char keeps bytes above 127 defined for toupper.
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::optional<std::string> SelectedText(const QComboBox* list) {
    // No list, or no selected item, gives nothing, so the save can tell a missing selection from
    // an item's text.
    if (list == nullptr || list->currentIndex() < 0)
        return std::nullopt;
    return StdText(list->currentText());
}

} // namespace

VorLanthSetupPage::VorLanthSetupPage(const std::string& cardPath, QWidget* parent)
    : SetupPageBase(cardPath, parent) {}

void VorLanthSetupPage::OnInitDialog() {
    InitPage();
}

void VorLanthSetupPage::InitPage() {
    const CSetupFile file(CardPath());
    const std::string model = file.Read("SYSTEM", "MODEL", std::string());
    m_compact = ModelFamilyOf(model) == ModelFamily::Compact;

    auto* layout = new QVBoxLayout(this);
    // Motion and buzzer.
    auto* topRow = new QHBoxLayout;
    auto* motionBox = Named(new QGroupBox(CaptionText("IDS_CAPTION_SETUP_SENSITIVITY_MOTION"), this), 1021);
    auto* motionRow = new QHBoxLayout(motionBox);
    m_motion = MakeSetupSlider(motionBox, 1139, 0, 3);
    m_motionLabel = Named(new QLabel(motionBox), 1153);
    m_motionLabel->setMinimumWidth(60);
    motionRow->addWidget(m_motion, 1);
    motionRow->addWidget(m_motionLabel);
    topRow->addWidget(motionBox, 1);
    auto* buzzerBox = Named(new QGroupBox(CaptionText("IDS_CAPTION_SETUP_BUZZER"), this), 1181);
    auto* buzzerRow = new QHBoxLayout(buzzerBox);
    // Every check of either radio, whether by the user or by Show, stores its choice in
    // m_buzzerChoice.
    m_buzzer =
        OffOnRadios::Make(buzzerBox, buzzerRow, 1212, 1217, [this](int choice) { m_buzzerChoice = choice; });
    topRow->addWidget(buzzerBox);
    layout->addLayout(topRow);

    // G-sensor.
    auto* gRow = new QHBoxLayout;
    const char* axisKeys[3] = {"IDS_CAPTION_SETUP_X", "IDS_CAPTION_SETUP_Y", "IDS_CAPTION_SETUP_Z"};
    for (int group = 0; group < 2; ++group) {
        auto* box = Named(new QGroupBox(CaptionText(group == 0 ? "IDS_CAPTION_SETUP_SENSITIVITY_DRIVING"
                                                               : "IDS_CAPTION_SETUP_SENSITIVITY_PARKING"),
                                        this),
                          group == 0 ? 1161 : 1185);
        auto* grid = new QGridLayout(box);
        for (int axis = 0; axis < 3; ++axis) {
            const int i = group * 3 + axis;
            // Axis label numbers run from 1163 to 1168 in the same index order as the sliders.
            grid->addWidget(Named(new QLabel(CaptionText(axisKeys[axis]), box), 1163 + i), axis, 0);
            m_gSliders[i] = MakeSetupSlider(box, kGSliderIds[i], 1, 10);
            grid->addWidget(m_gSliders[i], axis, 1);
            m_gLabels[i] = Named(new QLabel(box), kGLabelIds[i]);
            m_gLabels[i]->setMinimumWidth(24);
            grid->addWidget(m_gLabels[i], axis, 2);
        }
        gRow->addWidget(box);
    }
    layout->addLayout(gRow);

    // Battery.
    auto* battery = Named(new QGroupBox(CaptionText("IDS_CAPTION_SETUP_CUTOFF_QUARNETIX"), this), 1024);
    auto* batteryRow = new QHBoxLayout(battery);
    m_cutoffOff = Named(new QCheckBox(CaptionText("IDS_CAPTION_SETUP_OFF"), battery), 1269);
    m_voltage = Named(new QComboBox(battery), 1199);
    m_delay = Named(new QComboBox(battery), 1200);
    batteryRow->addWidget(m_cutoffOff);
    batteryRow->addWidget(
        Named(new QLabel(CaptionText("IDS_CAPTION_SETUP_VOLTAGE_QUARNETIX"), battery), 1031));
    batteryRow->addWidget(m_voltage);
    batteryRow->addWidget(Named(new QLabel(CaptionText("IDS_CAPTION_SETUP_VOLTBELOW"), battery), 1033));
    batteryRow->addWidget(Named(new QLabel(CaptionText("IDS_CAPTION_LIST_TIME"), battery), 1032));
    batteryRow->addWidget(m_delay);
    batteryRow->addWidget(Named(new QLabel(CaptionText("IDS_CAPTION_SETUP_AFTER_HOURS"), battery), 1034));
    batteryRow->addStretch(1);
    layout->addWidget(battery);
    // clicked fires only on user clicks, not on the setChecked during loading, which sets the
    // lists' state on its own.
    connect(m_cutoffOff, &QCheckBox::clicked, this, [this] { OnCutoffOffClicked(); });

    // Storage.
    auto* storage = Named(new QGroupBox(CaptionText("IDS_CAPTION_SETUP_STORAGE_QUARNETIX"), this), 1030);
    auto* storageGrid = new QGridLayout(storage);
    storageGrid->addWidget(Named(new QLabel(CaptionText("IDS_CAPTION_LIST_TYPE"), storage), 1035), 0, 0);
    m_partition = Named(new QComboBox(storage), 1029);
    storageGrid->addWidget(m_partition, 0, 1);
    auto* legend = Named(new QLabel(CaptionText("IDS_SSTORAGE_TYPE_QUARNETIX"), storage), 1036);
    m_legendFont.setFamily(QStringLiteral("Arial"));
    m_legendFont.setPixelSize(14);
    m_legendFont.setWeight(QFont::Normal);
    legend->setFont(m_legendFont);
    legend->setStyleSheet(QStringLiteral("color: #2D2D2D; background: white;"));
    storageGrid->addWidget(legend, 0, 2);
    m_partitionBar = Named(new UIPartition(storage), 1198);
    m_partitionBar->setFixedHeight(24);
    m_partitionBar->setMinimumWidth(268);
    storageGrid->addWidget(m_partitionBar, 1, 0, 1, 3);
    layout->addWidget(storage);
    // The signal is blocked further down while loading selects the card's value.
    connect(m_partition, &QComboBox::currentIndexChanged, this, [this] { OnPartitionSelChange(); });

    // Channels (compact family): two rows of two.
    auto* channels = new QGridLayout;
    for (int ch = 0; ch < 4; ++ch) {
        ChannelVideoBox::Controls controls;
        controls.channel = ch;
        controls.title = CaptionText(kCamCaptions[ch]);
        controls.flipId = kFlipIds[ch];
        // Only channel 0 gets the sound box; it is filled from CH1 AUDIO and read back by AudioOn.
        controls.soundId = ch == 0 ? 1131 : 0; // one sound switch for all channels
        auto* box = new ChannelVideoBox(controls, this);
        m_channels[ch] = box;
        channels->addWidget(box, ch / 2, ch % 2);
        // Boxes are made and loaded for every model, so Channel works for any of them; only the
        // compact family sees them.
        box->setVisible(m_compact);
    }
    layout->addLayout(channels);
    layout->addStretch(1);
    buzzerBox->setVisible(m_compact);

    // Values.
    const std::string motion = Upper(file.Read("MOTION", "THRESHOLD", std::string("NORMAL")));
    // Only the exact text ON selects on.
    m_buzzerChoice = file.Read("SYSTEM", "BUZZER", std::string("ON")) == "ON" ? 1 : 0;
    std::array<std::string, 6> gValues;
    for (int i = 0; i < 6; ++i)
        gValues[i] = file.Read("GSENSOR", kGKeys[i], std::string("5"));

    int motionPos = 0;
    const char* motionCaption = "IDS_CAPTION_SETUP_OFF";
    // Any other motion text, OFF included, leaves the slider at 0 with the off caption.
    if (motion == "HIGH") {
        motionPos = 3;
        motionCaption = "IDS_CAPTION_SETUP_HIGH";
    } else if (motion == "NORMAL") {
        motionPos = 2;
        motionCaption = "IDS_CAPTION_NORMAL";
    } else if (motion == "LOW") {
        motionPos = 1;
        motionCaption = "IDS_CAPTION_SETUP_LOW";
    }
    m_motion->setValue(motionPos);
    m_motionLabel->setText(CaptionText(motionCaption));
    for (int i = 0; i < 6; ++i) {
        // QSlider keeps the value within 1 to 10, so a G value of "0" or "abc" puts the slider at
        // 1, while the label shows the card's text as read.
        m_gSliders[i]->setValue(LeadingInteger(gValues[i]));
        ShowCardValue(m_gLabels[i], gValues[i]);
    }

    // Battery.
    const std::string cutoff = file.Read("BATTERY", "CUTOFF", std::string("ON"));
    std::string threshold = file.Read("BATTERY", "THRESHOLD", std::string("12.0"));
    const std::string timeout = file.Read("BATTERY", "TIMEOUT", std::string("12"));
    m_cutoffOff->setChecked(cutoff == "OFF");
    // The voltage and delay lists work only when cutoff is on and a card is present;
    // EnableControls does not touch them.
    const bool listsOn = !m_cutoffOff->isChecked() && HasCard();
    m_voltage->setEnabled(listsOn);
    m_delay->setEnabled(listsOn);
    const std::string revision = file.Read("BATTERY", "REVISION", std::string("-1"));
    const std::string v12 = file.Read("BATTERY", "V12", std::string("-1"));
    // Without a REVISION the list holds the first five texts and selects only an exact match; with
    // no match nothing is selected and SelectedVoltage gives nothing.
    if (revision == "-1") {
        for (size_t i = 0; i < 5; ++i)
            m_voltage->addItem(QText(std::string(g_cutoffVoltageTexts[i]) + "V"));
        int selected = -1;
        for (size_t i = 0; i < 5 && selected < 0; ++i)
            if (g_cutoffVoltageTexts[i] == threshold)
                selected = static_cast<int>(i);
        m_voltage->setCurrentIndex(selected);
    } else {
        // One class test for the list and the voltage shown: V12 "0" is a 24-volt system.
        threshold = BatteryRules::ShownVoltage(revision, v12, threshold,
                                               file.Read("BATTERY", "12V", std::string("12.0")),
                                               file.Read("BATTERY", "24V", std::string("24.0")));
        // The 24-volt class shows texts 5 to 9 instead of 0 to 4; a threshold that matches none of
        // them selects the first item.
        const size_t first = BatteryRules::ShowsTwentyFourVoltList(revision, v12) ? 5 : 0;
        int selected = 0;
        for (size_t i = 0; i < 5; ++i) {
            m_voltage->addItem(QText(std::string(g_cutoffVoltageTexts[first + i]) + "V"));
            if (g_cutoffVoltageTexts[first + i] == threshold)
                selected = static_cast<int>(i);
        }
        m_voltage->setCurrentIndex(selected);
    }
    for (const char* hours : {"6", "12", "24", "48"})
        m_delay->addItem(QString::fromLatin1(hours));
    // TIMEOUT "0" selects the first item, 6 hours; a text not in the list by exact comparison
    // leaves no selection.
    int delaySelected =
        timeout == "0" ? 0 : m_delay->findText(QText(timeout), Qt::MatchExactly | Qt::MatchCaseSensitive);
    m_delay->setCurrentIndex(delaySelected);

    // Partition.
    for (const char* type : {"A", "B", "C", "D"})
        m_partition->addItem(QString::fromLatin1(type));
    const std::string upperModel = Upper(model);
    if (std::any_of(std::begin(kEModels), std::end(kEModels), [&](const char* m) { return upperModel == m; }))
        m_partition->addItem(QStringLiteral("E"));
    const std::string partition = file.Read("STORAGE", "PARTITION", std::string("A"));
    int partitionIndex = 0;
    // E maps to index 4 only when the model added that item, and otherwise nothing is selected;
    // any unknown value selects A.
    if (partition == "E")
        partitionIndex = m_partition->count() > 4 ? 4 : -1;
    else if (partition == "B")
        partitionIndex = 1;
    else if (partition == "C")
        partitionIndex = 2;
    else if (partition == "D")
        partitionIndex = 3;
    {
        // Without the blocker, OnPartitionSelChange would give the bar the list's text. The bar
        // gets the file's value instead, so an unknown value draws A's widths without labels.
        const QSignalBlocker quiet(m_partition);
        m_partition->setCurrentIndex(partitionIndex);
    }
    m_partitionBar->m_partitionType = partition;
    m_partitionBar->update();

    // Channels. The compact family's second channel records at 15 frames a second unless told; flip
    // is read for the compact family only.
    for (int ch = 0; ch < 4; ++ch)
        m_channels[ch]->Load(file, (ch == 1 && m_compact) ? "15" : "30", m_compact);
    m_channels[0]->Sound()->setChecked(file.Read("CH1", "AUDIO", std::string("ON")) == "ON");

    // Runs after every value is shown, so without a card the controls still show the file's values
    // but stay disabled.
    EnableControls(HasCard());
    // Checking a radio calls the buzzer callback, which stores the same choice again.
    m_buzzer.Show(m_buzzerChoice);

    // From here on every position change shows in the slider's label, Home and End included.
    auto follow = [this](QSlider* slider) {
        // Connecting after the load keeps card texts in the G labels: a card value "05" stays "05"
        // until the user moves that slider, and CardValue returns it unchanged.
        connect(slider, &QSlider::valueChanged, this, [this, slider] { OnHScroll(slider); });
    };
    follow(m_motion);
    for (QSlider* s : m_gSliders)
        follow(s);
    for (ChannelVideoBox* box : m_channels)
        box->FollowSliders();
}

void VorLanthSetupPage::OnHScroll(QSlider* slider) {
    const int pos = slider->value();
    if (slider == m_motion) {
        // Positions outside 0 to 3 take the nearest caption.
        m_motionLabel->setText(CaptionText(kMotionCaptions[std::clamp(pos, 0, 3)]));
        return;
    }
    // A G label then shows the position as a plain number in place of the card text, so CardValue
    // returns that number.
    for (int i = 0; i < 6; ++i)
        if (slider == m_gSliders[i])
            m_gLabels[i]->setText(QString::number(pos));
}

void VorLanthSetupPage::OnPartitionSelChange() {
    // With no selection the bar gets no type letter and draws A's widths without labels.
    m_partitionBar->m_partitionType = SelectedText(m_partition).value_or(std::string());
    m_partitionBar->update();
}

void VorLanthSetupPage::OnCutoffOffClicked() {
    // No card test is needed here: without a card the box is disabled and cannot be clicked.
    const bool on = !m_cutoffOff->isChecked();
    m_voltage->setEnabled(on);
    m_delay->setEnabled(on);
}

void VorLanthSetupPage::EnableControls(bool enable) {
    QList<QWidget*> controls = {m_motion, m_motionLabel, m_cutoffOff, m_partition, m_partitionBar};
    for (int i = 0; i < 6; ++i)
        controls << m_gSliders[i] << m_gLabels[i];
    for (QWidget* w : controls)
        if (w != nullptr)
            w->setEnabled(enable);
    // The buzzer pair and the channel boxes are each checked for null, so parts not yet made are
    // skipped.
    if (m_buzzer.off != nullptr)
        m_buzzer.SetEnabled(enable);
    for (ChannelVideoBox* box : m_channels)
        if (box != nullptr)
            box->EnableControls(enable);
}

int VorLanthSetupPage::MotionPosition() const {
    return m_motion->value();
}

std::string VorLanthSetupPage::GSensorLabel(int index) const {
    // index follows the kGKeys order; a label the user has not changed gives back the card's
    // bytes.
    return CardValue(m_gLabels[static_cast<size_t>(index)]);
}

bool VorLanthSetupPage::CutoffOff() const {
    return m_cutoffOff->isChecked();
}

std::optional<std::string> VorLanthSetupPage::SelectedVoltage() const {
    return SelectedText(m_voltage);
}

std::optional<std::string> VorLanthSetupPage::SelectedDelay() const {
    return SelectedText(m_delay);
}

std::optional<std::string> VorLanthSetupPage::SelectedPartition() const {
    return SelectedText(m_partition);
}

ChannelSettings VorLanthSetupPage::Channel(int channel) const {
    // channel runs from 0 to 3; none of these boxes has a resolution row, so the resolution in the
    // result is empty.
    return m_channels[static_cast<size_t>(channel)]->Settings();
}

bool VorLanthSetupPage::AudioOn() const {
    // The single sound box on channel 0 stands for all channels.
    return m_channels[0]->Sound()->isChecked();
}

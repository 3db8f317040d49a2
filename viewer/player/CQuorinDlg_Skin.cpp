// The main window's skin: button pictures and tool tips from the layout table, the normal and the
// full-screen layouts, painting the backgrounds and the slider scales, the text colours and the play
// buttons' state.
#include "CQuorinDlg.h"

#include "KelVadPlayer.h"
#include "gdi_using.h"
#include "viewer/controls/CBitSlider.h"
#include "viewer/controls/CColoredListCtrl.h"
#include "viewer/controls/CxSkinButton.h"
#include "viewer/controls/DlgProgress.h"
#include "viewer/player/widgets/CDlgGraph.h"
#include "viewer/player/widgets/GPSMap.h"
#include "viewer/recording/BuiltInTables.h"
#include "viewer/recording/Captions.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>

using namespace mainwin;

namespace {

// The tool tip of each skinned button, by the key of the language table.
const std::map<int, const char*>& TooltipKeys() {
    // The map is built once, on the first call, and shared by every later call; InitSkin looks
    // each button up with find, so a button id missing here simply gets no tool tip.
    static const std::map<int, const char*> keys = {
        // 1027 widens the graph's window (more time, less detail): it zooms out, and 1028 zooms in.
        {kIdZoomIn, "IDS_CAPTION_TOOLTIP_GRAPH_ZOOM_OUT"},
        {kIdZoomOut, "IDS_CAPTION_TOOLTIP_GRAPH_ZOOM_IN"},
        {kIdFullScreen, "IDS_CAPTION_TOOLTIP_FULL"},
        {kIdUpdate, "IDS_CAPTION_TOOLTIP_UPDATE"},
        {kIdSetup, "IDS_CAPTION_TOOLTIP_SETUP"},
        {kIdPrint, "IDS_CAPTION_TOOLTIP_PRINT"},
        {kIdMap, "IDS_CAPTION_TOOLTIP_MAP_OFF"},
        {kIdMinimize, "IDS_CAPTION_TOOLTIP_MINIMIZE"},
        {kIdExit, "IDS_CAPTION_TOOLTIP_EXIT"},
        {kIdGraphMode, "IDS_CAPTION_TOOLTIP_ACCELERATE"},
        {kIdCapture, "IDS_CAPTION_TOOLTIP_CAPTURE"},
        {kIdPrevMinute, "IDS_CAPTION_TOOLTIP_REWARD"},
        {kIdStepBack, "IDS_CAPTION_TOOLTIP_BACK_PLAY"},
        {kIdPlay, "IDS_CAPTION_TOOLTIP_PLAY"},
        {kIdStepForward, "IDS_CAPTION_TOOLTIP_NEXT_PLAY"},
        {kIdNextMinute, "IDS_CAPTION_TOOLTIP_NEXT_FORWARD"},
        {kIdStop, "IDS_CAPTION_TOOLTIP_STOP"},
        {kIdOpenFile, "IDS_CAPTION_TOOLTIP_OPEN_FILE"},
        {kIdOpenCard, "IDS_CAPTION_TOOLTIP_DISK"},
        {kIdRestore, "IDS_CAPTION_TOOLTIP_RESTORE"},
    };
    return keys;
}

QColor Colour(int colourRef) {
    return QColor::fromRgb(ColourRefToRgb(colourRef));
}

constexpr int kSkinFill = 0x414040;

// A button record's pictures: normal, pushed, and the normal picture again for hover and disabled.
void Skin(CxSkinButton* button, int normal, int pushed) {
    if (button != nullptr) {
        button->SetSkinBitmaps(static_cast<unsigned>(normal), static_cast<unsigned>(pushed),
                               static_cast<unsigned>(normal), static_cast<unsigned>(normal));
    }
}

} // namespace

// Each button record picks its pictures and its rectangle from the same layout record, b.record,
// so a button's look and place move together when a record changes. The text labels take records 6
// onward in the order of kTextIds, and the two sliders take records 32 and 33.
void CQuorinDlg::InitSkin() {
    for (const ControlRecord& b : kButtonRecords) {
        CxSkinButton* button = Button(b.id);
        const SkinRecord& r = kSkinLayout[static_cast<size_t>(b.record)];
        // The restore button uses the record's second picture pair, normal2 and pushed2, instead
        // of the first.
        if (b.id == kIdRestore) {
            Skin(button, r.normal2, r.pushed2);
        } else {
            Skin(button, r.normal, r.pushed);
        }
        button->setGeometry(RecordRect(b.record));
        const auto key = TooltipKeys().find(b.id);
        if (key != TooltipKeys().end()) {
            button->SetTooltip(LoadCaption(key->second));
        }
        button->show();
    }
    // These three are hidden only after the loop above has shown every button, so this must stay
    // after the loop or the loop's show() would undo it.
    for (int id : {kIdScreenRatio, kIdFullScreen2, kIdRestore}) {
        Button(id)->hide();
    }
    Button(kIdGraphMode)->setFont(m_buttonFont);
    if (m_map != nullptr) {
        m_map->setGeometry(RecordRect(14));
    }
    m_recordList->setGeometry(RecordRect(13));
    if (m_pGraph != nullptr) {
        m_pGraph->setGeometry(RecordRect(1));
    }
    PlaceVideo(RecordRect(5));
    // Text i takes record 6 + i: kTextIds[0] sits at record 6 and kTextIds[2] at record 8, so
    // reordering kTextIds moves the texts on screen. Whether each text is visible depends on full
    // screen and on the map being shown.
    for (size_t i = 0; i < kTextIds.size(); ++i) {
        QLabel* text = Text(kTextIds[i]);
        text->setGeometry(RecordRect(static_cast<int>(6 + i)));
        text->clear();
        text->setVisible(TextShown(kTextIds[i], m_fullScreen != 0, m_mapVisible != 0));
    }
    // The record's width wins over the width of the slider's pictures: the layout places it last.
    CBitSlider* speed = Slider(kIdSpeed);
    // The range 0..5 gives six positions, one for each of PaintSkin's six speed labels "1/4" to
    // "Max". Position 2 is the "1" label, the same position ResetSpeed and ApplyStoppedFlag return
    // to.
    speed->SetRange(0, 5);
    speed->SetTicFreq(1);
    speed->SetPos(2);
    speed->SetThumb(177, 18, 12);
    speed->SetBitmaps(179, 625);
    speed->setGeometry(RecordRect(32));
    speed->show();
    CBitSlider* volume = Slider(kIdVolume);
    // Volume runs 0..10 and starts at 5. PaintSkin spreads its three labels evenly across the
    // scale, so "5" sits under the middle position.
    volume->SetRange(0, 10);
    volume->SetPos(5);
    volume->SetThumb(177, 10, 8);
    volume->SetBitmaps(179, 625);
    volume->setGeometry(RecordRect(33));
    volume->show();
    // The progress bar is set to 0..100 and starts at 1, and the dialog stays hidden until it is
    // shown elsewhere.
    if (m_pProgressDlg != nullptr) {
        m_pProgressDlg->Progress().setRange(0, 100);
        m_pProgressDlg->Progress().setValue(1);
        m_pProgressDlg->hide();
    }
}

void CQuorinDlg::ApplyLayout(bool fullScreen) {
    // ComputeLayout gives a rectangle and a visibility for each control id. The video is skipped
    // here because PlaceVideo positions it, and the map browser is skipped because it is handled
    // below.
    const std::map<int, ControlPlace> places = ComputeLayout(fullScreen, size(), m_mapVisible != 0, m_ratio169 != 0);
    for (const auto& [id, place] : places) {
        if (id == kIdVideo || id == kIdMapBrowser) {
            continue;
        }
        QWidget* control = Control(id);
        if (control == nullptr) {
            continue; // the graph before it is made, or after the window's end
        }
        control->setGeometry(place.rect);
        control->setVisible(place.visible);
    }
    if (m_map != nullptr) {
        // at() needs the layout to contain kIdMapBrowser; if it is absent, at() throws
        // std::out_of_range.
        const ControlPlace& map = places.at(kIdMapBrowser);
        m_map->setGeometry(map.rect);
        m_map->setVisible(map.visible);
        // In full screen only the map's geometry and visibility change. Outside full screen it is
        // repainted when it is visible and refreshed in either case.
        if (!fullScreen) {
            if (map.visible) {
                m_map->update();
            }
            m_map->Refresh();
        }
    }
}

QRect CQuorinDlg::ScreenRect() const {
    // If the widget has no screen yet, this falls back to the primary screen, and then to the
    // fixed window size as a last resort.
    const QScreen* s = screen();
    if (s == nullptr) {
        s = QGuiApplication::primaryScreen();
    }
    return s != nullptr ? s->geometry() : QRect(0, 0, kWindowWidth, kWindowHeight);
}

void CQuorinDlg::PlaceVideo(const QRect& clientRect) {
    m_videoArea->setGeometry(clientRect);
    if (m_pPlayer->Window() != nullptr) {
        m_pPlayer->SetRect(clientRect);
        m_pPlayer->Window()->show();
    }
}

void CQuorinDlg::SetFullScreen(int mode) {
    if (mode != 0) {
        if (!m_fullScreen) {
            // The restore rectangle is saved only on the first entry into full screen, so a
            // repeated call cannot overwrite it with the monitor's geometry.
            m_restoreRect = geometry();
        }
        m_fullScreen = 1;
        const QRect monitor = ScreenRect();
        setGeometry(monitor);
        show();
        // The window now covers the monitor, so the video rectangle is shifted into window
        // coordinates. On a monitor at (1920, 0), a rectangle at x 2000 becomes x 80.
        PlaceVideo(FullScreenVideoRect(monitor, m_ratio169 != 0).translated(-monitor.topLeft()));
    } else {
        if (!m_fullScreen) {
            return; // nothing to restore
        }
        m_fullScreen = 0;
        setGeometry(m_restoreRect);
        PlaceVideo(RecordRect(5));
    }
    ApplyLayout(mode != 0);
    if (mode == 0 && m_rowCount != 0) {
        // Full screen kept the list selection and these texts still; they show the minute and the
        // second that play now.
        OpenHourAndSelectRow(m_curFields.yy, m_curFields.mm0, m_curFields.dd, m_curFields.hh, m_curFields.mi);
        ShowSecondOutsideFullScreen(FixAtPosition());
    }
    // The play button's pictures and tips depend on m_playState and m_playing, both of which are
    // read afresh after the layout change.
    UpdatePlayButtons();
    update();
}

// In normal mode the background image is drawn at the fixed window size. In full screen the fill
// is painted first, then the bottom strip, the top picture and the panel, each one drawn over the
// ones before it. The slider scales are drawn last, under visible sliders only.
void CQuorinDlg::PaintSkin(QPainter& painter) {
    const int w = width();
    const int h = height();
    if (!m_fullScreen) {
        if (!m_bmpBackground.isNull()) {
            painter.drawImage(QRect(0, 0, kWindowWidth, kWindowHeight), m_bmpBackground);
        } else {
            painter.fillRect(rect(), Colour(kSkinFill));
        }
    } else {
        painter.fillRect(QRect(0, 0, w, h), Colour(kSkinFill));
        if (!m_bmpFullBottom.isNull()) {
            // Stretched to the client's width along the bottom edge, at its own height.
            painter.drawImage(QRect(0, h - 50, w, m_bmpFullBottom.height()), m_bmpFullBottom);
        }
        if (!m_bmpFullTop.isNull()) {
            painter.drawImage(QPoint(0, 0), m_bmpFullTop);
        }
        if (!m_bmpFullPanel.isNull()) {
            painter.drawImage(QPoint(5, h - 45), m_bmpFullPanel);
        }
    }
    QFont font;
    CreateFontWithHeight(font, this->font(), 14);
    ostd::gdi_using<QFont> scaleFont(painter, font);
    const ostd::safe_array<QString> speedLabels{"1/4", "1/2", "1", "2", "4", "Max"};
    const ostd::safe_array<QString> volumeLabels{"0", "5", "10"};
    const std::pair<int, const ostd::safe_array<QString>*> scales[] = {{kIdSpeed, &speedLabels},
                                                                       {kIdVolume, &volumeLabels}};
    for (const auto& [id, labels] : scales) {
        const CBitSlider* slider = Slider(id);
        if (slider == nullptr || !slider->isVisible()) {
            continue;
        }
        const QRect s = slider->geometry();
        // The band is inset 9 px on each side and starts 2 px below the slider, with the slider's
        // own height. A slider at (100, 200) that is 120 by 20 gives a band at (109, 222) that is
        // 102 by 20.
        const QRect band(s.left() + 9, s.top() + s.height() + 2, s.width() - 18, s.height());
        DrawSliderTicks(static_cast<int>(labels->size()), band, painter, *labels, Qt::white);
    }
}

// Any id not listed here gets a default-constructed, invalid QColor.
QColor CQuorinDlg::OnCtlColor(int id) {
    switch (id) {
    case kIdTime:
    case kIdDate:
    case kIdLatitude:
    case kIdLongitude:
        return Colour(0xFFFFFF);
    case kIdGx:
        return Colour(0x0000FF);
    case kIdGy:
        return Colour(0x00FFFF);
    case kIdGz:
        return Colour(0x00FF00);
    default:
        return {};
    }
}

// In the returned view, -1 means leave those buttons' enabled state as it is, 0 means disable them
// and 1 means enable them. Idle or stopped leaves the minute buttons alone and disables stepping.
// Paused enables both pairs. Only an active play with m_playing set switches the play button to
// the pause pictures and the tips for pausing. The three tips in each array are for the play,
// step-back and step-forward buttons.
CQuorinDlg::PlayButtonsView CQuorinDlg::PlayButtonsFor(int state, int playing) {
    static constexpr const char* kPlayTips[3] = {"IDS_CAPTION_TOOLTIP_PLAY", "IDS_CAPTION_TOOLTIP_BACK_PUASE",
                                                 "IDS_CAPTION_TOOLTIP_NEXT_PAUSE"};
    static constexpr const char* kPauseTips[3] = {"IDS_CAPTION_TOOLTIP_PAUSE", "IDS_CAPTION_TOOLTIP_BACK_PLAY",
                                                  "IDS_CAPTION_TOOLTIP_NEXT_PLAY"};
    if (state == kStateIdle || state == kStateStopped) {
        return {-1, 0, 599, 600, kPlayTips[0], kPlayTips[1], kPlayTips[2]};
    }
    if (state == kStatePaused) {
        return {1, 1, 599, 600, kPlayTips[0], kPlayTips[1], kPlayTips[2]};
    }
    if (playing) {
        return {1, 1, 607, 608, kPauseTips[0], kPauseTips[1], kPauseTips[2]};
    }
    return {1, -1, 599, 600, kPlayTips[0], kPlayTips[1], kPlayTips[2]};
}

void CQuorinDlg::UpdatePlayButtons() {
    const PlayButtonsView view = PlayButtonsFor(m_playState, m_playing);
    // A value of -1 skips the buttons entirely, so they keep whatever enabled state they had
    // before.
    if (view.minuteButtons >= 0) {
        EnableButton(kIdPrevMinute, view.minuteButtons != 0);
        EnableButton(kIdNextMinute, view.minuteButtons != 0);
    }
    if (view.stepButtons >= 0) {
        EnableButton(kIdStepBack, view.stepButtons != 0);
        EnableButton(kIdStepForward, view.stepButtons != 0);
    }
    if (CxSkinButton* play = Button(kIdPlay)) {
        Skin(play, view.normalBitmap, view.pushedBitmap);
        play->SetTooltip(LoadCaption(view.playTip));
        play->update();
    }
    if (CxSkinButton* back = Button(kIdStepBack)) {
        back->SetTooltip(LoadCaption(view.backTip));
    }
    if (CxSkinButton* next = Button(kIdStepForward)) {
        next->SetTooltip(LoadCaption(view.nextTip));
    }
}

// The text is measured with the painter's current font, and the anchor is then moved by the
// alignment. For a 40 px wide text centred on x 100, drawing starts at x 80. For a 14 px high text
// centred vertically in a 20 px box, it starts 3 px lower. The rectangle actually used is
// returned.
QRect DrawTextAt(QPainter& painter, const QString& text, QPoint anchor, int boxHeight, const QColor& colour,
                 int alignment) {
    const QFontMetrics metrics(painter.font());
    const QSize size(metrics.horizontalAdvance(text), metrics.height());
    int x = anchor.x();
    if (alignment & Qt::AlignHCenter) {
        x -= size.width() / 2;
    } else if (alignment & Qt::AlignRight) {
        x -= size.width();
    }
    int y = anchor.y();
    if (alignment & Qt::AlignVCenter) {
        y += (boxHeight - size.height()) / 2;
    } else if (alignment & Qt::AlignBottom) {
        y += boxHeight - size.height();
    }
    const QRect place(QPoint(x, y), size);
    DrawTextAtClipped(painter, text, place, colour);
    return place;
}

void DrawTextAtClipped(QPainter& painter, const QString& text, const QRect& place, const QColor& colour) {
    const ostd::gdi_using<QPen> pen(painter, QPen(colour));
    const ostd::gdi_using<Qt::BGMode> transparent(painter, Qt::TransparentMode);
    // TextDontClip lets glyphs that reach past the measured rectangle still be drawn. The pen and
    // the transparent background apply only while the two scoped holders above are alive.
    painter.drawText(place, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip, text);
}

void DrawSliderTicks(int count, const QRect& band, QPainter& painter, const ostd::safe_array<QString>& labels,
                     const QColor& colour) {
    // With fewer than two labels, count - 1 would be zero or less in the spacing division below,
    // so nothing is drawn.
    if (count < 2) {
        return;
    }
    for (int n = 0; n < count; ++n) {
        // Labels are spaced evenly from the band's left edge to its right edge, using integer
        // division. With six labels on a band at x 109 that is 100 px wide, label 3 lands at 109 +
        // 300 / 5 = 169.
        const int x = band.left() + band.width() * n / (count - 1);
        DrawTextAt(painter, labels[static_cast<size_t>(n)], QPoint(x, band.top()), band.height(), colour,
                   Qt::AlignHCenter | Qt::AlignTop);
    }
}

// The horizontal trackbar drawn from skin pictures: the filled part left of the thumb, the channel
// right of it and a thumb window (CBitWnd). Its position follows the mouse directly and it reports to
// its owner with the signal HScroll (code, position), posted like WM_HSCROLL: TB_THUMBTRACK while the
// position moves under the mouse, TB_ENDTRACK when a drag that moved it ends, and the keyboard codes
// of a trackbar. The wheel never moves it. UI thread only.
#pragma once

#include "BitmapStrip.h"
#include "CBitWnd.h"

#include <QWidget>

#include <memory>
#include <vector>

class CBitSlider : public QWidget {
    Q_OBJECT
public:
    // Notification codes of a trackbar.
    static constexpr int TB_LINEUP = 0;
    static constexpr int TB_LINEDOWN = 1;
    static constexpr int TB_PAGEUP = 2;
    static constexpr int TB_PAGEDOWN = 3;
    static constexpr int TB_THUMBTRACK = 5;
    static constexpr int TB_TOP = 6;
    static constexpr int TB_BOTTOM = 7;
    static constexpr int TB_ENDTRACK = 8;
    // Width of the trackbar's own (invisible) thumb; its channel is inset by half of it at each end.
    static constexpr int kOwnThumbWidth = 8;

    explicit CBitSlider(QWidget* parent = nullptr);
    ~CBitSlider() override;

    // Channel and filled-part pictures (whole pictures); the slider takes the filled picture's size.
    void SetBitmaps(int channelBitmapId, int filledBitmapId);
    // The thumb's picture and frame size; only the first call has an effect.
    void SetThumb(int thumbBitmapId, int frameWidth, int frameHeight);
    void FreeBitmaps();

    // The trackbar: range, position (kept within the range), page size and tick spacing.
    void SetRange(int minimum, int maximum);
    void SetPos(int position);
    int GetPos() const { return m_pos; }
    int GetRangeMin() const { return m_min; }
    int GetRangeMax() const { return m_max; }
    void SetPageSize(int pageSize) { m_pageSize = pageSize; }
    void SetTicFreq(int frequency) { m_ticFrequency = frequency; }
    // x of each tick in client coordinates, from the range's start to its end.
    std::vector<int> TickPositions() const;

    // The trackbar's channel and own thumb in client coordinates.
    QRect GetChannelRect() const;
    QRect GetOwnThumbRect() const;
    // Where the thumb window goes: left of the trackbar's own thumb, never left of the client area.
    QRect GetThumbWindowRect() const;
    // Sets the position from a client point; answers whether it changed.
    bool SetPosFromPoint(QPoint point);
    const CBitWnd* ThumbWindow() const { return m_thumb.get(); }

signals:
    void HScroll(int code, int position);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Posts HScroll with the code and the current position to whoever listens, when the slider has a
    // parent window.
    void NotifyParent(int code);
    void PlaceThumb();

    std::unique_ptr<CBitWnd> m_thumb; // made by the first SetThumb
    std::unique_ptr<BitmapStrip> m_filled; // left of the thumb
    std::unique_ptr<BitmapStrip> m_channel; // right of the thumb
    bool m_dragging = false;
    bool m_moved = false; // the position changed during this drag
    int m_min = 0;
    int m_max = 100;
    int m_pos = 0;
    int m_pageSize = 0; // 0: a fifth of the range
    int m_ticFrequency = 1;
};

// The report list with alternating row colours: even rows (0, 2, ...) on one colour, odd rows on
// another, all cell text black; the empty part below the rows carries on the same bands. UI thread only.
#pragma once

#include <QTreeWidget>

class CColoredListCtrl : public QTreeWidget {
    Q_OBJECT
public:
    explicit CColoredListCtrl(QWidget* parent = nullptr);
    ~CColoredListCtrl() override;

    // Row colours as 0x00BBGGRR values (the owners set 0xF9F7F0 and 0xEFE8E5).
    void SetRowColours(int evenColour, int oddColour);
    // The background of a row index.
    QColor RowColour(int row) const;

protected:
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paintEvent(QPaintEvent* event) override;

private:
    // One row's background and text colour, then the default drawing.
    void OnCustomDraw(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    // Fills the viewport with bands of the row colours, one row high each.
    void OnEraseBkgnd(QPainter& painter) const;

    int m_evenColour = 0xFFFFFF;
    int m_oddColour = 0xFFFFFF;
};

/*
 * Paints a tree list with banded rows. paintEvent first fills the viewport with row-high bands
 * that follow the row pattern, then lets the tree draw. Each row drawn through drawRow gets its
 * band colour across the full viewport width and black text. Colours are stored as 0x00BBGGRR
 * integers and converted through ColourRefToRgb each time they are used.
 */
#include "CColoredListCtrl.h"

#include "viewer/recording/BuiltInTables.h"

#include <QHeaderView>
#include <QPainter>

CColoredListCtrl::CColoredListCtrl(QWidget* parent) : QTreeWidget(parent) {
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAlternatingRowColors(false);
    setAllColumnsShowFocus(true);
    // The viewport does not fill itself, so the bands painted in paintEvent are what shows under
    // the rows.
    viewport()->setAutoFillBackground(false);
}

CColoredListCtrl::~CColoredListCtrl() = default;

void CColoredListCtrl::SetRowColours(int evenColour, int oddColour) {
    m_evenColour = evenColour;
    m_oddColour = oddColour;
    viewport()->update();
}

QColor CColoredListCtrl::RowColour(int row) const {
    // Even indexes take the first colour and odd indexes the second.
    return QColor::fromRgb(ColourRefToRgb(row % 2 == 0 ? m_evenColour : m_oddColour));
}

void CColoredListCtrl::OnCustomDraw(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
    // The band spans the whole viewport width from x 0, not only the cells, so columns narrower
    // than the view leave no gap.
    painter->fillRect(QRect(0, option.rect.top(), viewport()->width(), option.rect.height()), RowColour(index.row()));
    QStyleOptionViewItem black(option);
    black.palette.setColor(QPalette::Text, Qt::black);
    black.state &= ~QStyle::State_MouseOver; // rows do not light up under the pointer
    // Setting Base and AlternateBase to the row's colour keeps the style's own background in the
    // band's colour.
    black.palette.setColor(QPalette::Base, RowColour(index.row()));
    black.palette.setColor(QPalette::AlternateBase, RowColour(index.row()));
    QTreeWidget::drawRow(painter, black, index);
}

void CColoredListCtrl::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    OnCustomDraw(painter, option, index);
}

void CColoredListCtrl::OnEraseBkgnd(QPainter& painter) const {
    // The whole viewport is first filled with the odd colour, which shows wherever the bands below
    // do not reach.
    painter.fillRect(viewport()->rect(), RowColour(1));
    int rowHeight = topLevelItemCount() > 0 ? visualItemRect(topLevelItem(0)).height() : 0;
    if (rowHeight <= 0)
        rowHeight = fontMetrics().height() + 4;
    // Bands continue the rows' pattern from the first row shown.
    const QModelIndex top = indexAt(QPoint(0, 0));
    const int firstRow = top.isValid() ? top.row() : 0;
    const int firstTop = top.isValid() ? visualRect(top).top() : 0;
    // y starts at the top row's top, which can be negative when that row is partly scrolled out of
    // view.
    for (int i = 0, y = firstTop; y < viewport()->height(); ++i, y += rowHeight)
        painter.fillRect(QRect(0, y, viewport()->width(), rowHeight), RowColour(firstRow + i));
}

void CColoredListCtrl::paintEvent(QPaintEvent* event) {
    {
        QPainter painter(viewport());
        // The painter closes at the end of its own scope, before the base class paints the same
        // viewport.
        OnEraseBkgnd(painter);
    }
    QTreeWidget::paintEvent(event);
}

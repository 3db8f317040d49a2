#pragma once

#include <QFont>
#include <QPainter>
#include <QPen>

#include <utility>

// Scoped selection of a drawing object into a painter: the constructor selects it and keeps what the
// painter had, the destructor selects that back. The object (a font, a pen or a background mode) is
// held by value, so it is released with the scope.
namespace ostd {

template <class T>
struct gdi_select;

template <>
struct gdi_select<QFont> {
    static QFont current(const QPainter& p) { return p.font(); }
    static void select(QPainter& p, const QFont& f) { p.setFont(f); }
};

template <>
struct gdi_select<QPen> {
    static QPen current(const QPainter& p) { return p.pen(); }
    static void select(QPainter& p, const QPen& pen) { p.setPen(pen); }
};

template <>
struct gdi_select<Qt::BGMode> {
    static Qt::BGMode current(const QPainter& p) { return p.backgroundMode(); }
    static void select(QPainter& p, Qt::BGMode mode) { p.setBackgroundMode(mode); }
};

template <class T>
class gdi_using {
public:
    gdi_using(QPainter& painter, T object)
        : m_painter(painter), m_object(std::move(object)), m_previous(gdi_select<T>::current(painter)) {
        gdi_select<T>::select(m_painter, m_object);
    }
    ~gdi_using() { gdi_select<T>::select(m_painter, m_previous); }
    gdi_using(const gdi_using&) = delete;
    gdi_using& operator=(const gdi_using&) = delete;

    const T& object() const { return m_object; }

private:
    QPainter& m_painter;
    T m_object;
    T m_previous;
};

} // namespace ostd

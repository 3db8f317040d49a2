/*
 * Draws text and rectangle outlines straight into X8R8G8B8 surfaces by wrapping their pixels in a
 * QImage and painting with QPainter. D3DXFont::Create settles the family, the weight and a pixel
 * size that fits the requested cell height once. DrawText then only sets up a painter on each
 * call. Colours lose their alpha on the way, so everything is drawn opaque.
 */
#include "D3DXFont.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPen>

namespace {

// An installed face keeps the name the caller gave. Otherwise the first installed substitute is
// taken, and with neither one Qt's own font matching receives the original name.
QString InstalledFamily(const std::string& face) {
    const QString wanted = QString::fromStdString(face);
    const QStringList families = QFontDatabase::families();
    if (families.contains(wanted, Qt::CaseInsensitive)) {
        return wanted;
    }
    for (const char* substitute : {"Liberation Sans", "DejaVu Sans"}) {
        if (families.contains(QString::fromLatin1(substitute), Qt::CaseInsensitive)) {
            return QString::fromLatin1(substitute);
        }
    }
    return wanted;
}

// An image over the surface's pixels; X8R8G8B8 has QImage's RGB32 layout.
QImage ImageOver(Direct3DSurface& surface) {
    return QImage(surface.Bits(), surface.Width(), surface.Height(), surface.Pitch(), QImage::Format_RGB32);
}

// Keeps red, green and blue only; the alpha byte of 0xAARRGGBB is dropped.
QColor ColorOf(D3DCOLOR c) {
    return QColor(static_cast<int>((c >> 16) & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                  static_cast<int>(c & 0xFF));
}

} // namespace

D3DXFont::D3DXFont(std::unique_ptr<QFont> font) : m_font(std::move(font)) {}

D3DXFont::~D3DXFont() = default;

std::unique_ptr<D3DXFont> D3DXFont::Create(int height, int weight, const std::string& face) {
    if (height <= 0 || height > 1000) {
        return nullptr;
    }
    auto font = std::make_unique<QFont>(InstalledFamily(face));
    font->setWeight(static_cast<QFont::Weight>(std::clamp(weight, 100, 900)));
    // With antialiasing off, glyphs are drawn only in the pen colour, with no blended edges.
    font->setStyleStrategy(QFont::NoAntialias);
    // The cell height includes the font's leading: pick the largest pixel size whose line fits it.
    int pixelSize = height;
    font->setPixelSize(pixelSize);
    while (pixelSize > 1 && QFontMetrics(*font).height() > height) {
        font->setPixelSize(--pixelSize);
    }
    return std::unique_ptr<D3DXFont>(new D3DXFont(std::move(font)));
}

std::string D3DXFont::Family() const {
    return m_font->family().toStdString();
}

HRESULT D3DXFont::DrawText(Direct3DSurface& surface, const std::string& text, const D3DRect& rect,
                           Align align, D3DCOLOR color) const {
    if (surface.Format() != D3DFMT_X8R8G8B8) {
        return D3DERR_INVALIDCALL;
    }
    QImage image = ImageOver(surface);
    QPainter painter(&image);
    painter.setFont(*m_font);
    painter.setPen(ColorOf(color));
    const QRect box(rect.left, rect.top, rect.Width(), rect.Height());
    // Clipping keeps glyphs that overhang the box from touching the pixels around it.
    painter.setClipRect(box);
    const int flags =
        Qt::AlignTop | Qt::TextSingleLine | (align == kCenter ? Qt::AlignHCenter : Qt::AlignLeft);
    painter.drawText(box, flags, QString::fromStdString(text));
    return D3D_OK;
}

HRESULT DrawRectOutline(Direct3DSurface& surface, const D3DRect& rect, int penWidth, D3DCOLOR color) {
    if (surface.Format() != D3DFMT_X8R8G8B8 || penWidth <= 0) {
        return D3DERR_INVALIDCALL;
    }
    QImage image = ImageOver(surface);
    QPainter painter(&image);
    QPen pen(ColorOf(color));
    pen.setWidth(penWidth);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // QPainter strokes a QRect one pixel beyond its width and height, so both sizes shrink by one
    // to keep the outline on the rectangle's inside edge pixels.
    painter.drawRect(QRect(rect.left, rect.top, rect.Width() - 1, rect.Height() - 1));
    return D3D_OK;
}

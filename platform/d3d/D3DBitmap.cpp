#include "D3DBitmap.h"

#include <QFile>
#include <QImage>
#include <QPainter>

namespace {

constexpr qint64 kMaxFileBytes = 64ll << 20;
constexpr int kMaxSide = 16384;

std::unique_ptr<QImage> Checked(QImage image) {
    if (image.isNull() || image.width() > kMaxSide || image.height() > kMaxSide) {
        return nullptr;
    }
    return std::make_unique<QImage>(image.convertToFormat(QImage::Format_RGB32));
}

} // namespace

D3DBitmap::D3DBitmap(std::unique_ptr<QImage> image) : m_image(std::move(image)) {}

D3DBitmap::~D3DBitmap() = default;

std::unique_ptr<D3DBitmap> D3DBitmap::LoadFromFile(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxFileBytes) {
        return nullptr;
    }
    const QByteArray bytes = file.read(kMaxFileBytes);
    auto image = Checked(QImage::fromData(bytes));
    return image ? std::unique_ptr<D3DBitmap>(new D3DBitmap(std::move(image))) : nullptr;
}

std::unique_ptr<D3DBitmap> D3DBitmap::LoadFromMemory(std::span<const unsigned char> bytes) {
    if (bytes.empty() || bytes.size() > static_cast<size_t>(kMaxFileBytes)) {
        return nullptr;
    }
    auto image = Checked(QImage::fromData(QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                                                  static_cast<qsizetype>(bytes.size()))));
    return image ? std::unique_ptr<D3DBitmap>(new D3DBitmap(std::move(image))) : nullptr;
}

int D3DBitmap::Width() const {
    return m_image->width();
}

int D3DBitmap::Height() const {
    return m_image->height();
}

std::unique_ptr<D3DBitmap> D3DBitmap::Scaled(int width, int height) const {
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) {
        return nullptr;
    }
    return std::unique_ptr<D3DBitmap>(new D3DBitmap(std::make_unique<QImage>(
        m_image->scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation))));
}

HRESULT D3DBitmap::StretchOnto(Direct3DSurface& surface, int sx, int sy, int sw, int sh) const {
    if (surface.Format() != D3DFMT_X8R8G8B8) {
        return D3DERR_INVALIDCALL;
    }
    QRect source =
        (sw == 0 || sh == 0) ? m_image->rect() : QRect(sx, sy, sw, sh).intersected(m_image->rect());
    if (source.isEmpty()) {
        return D3DERR_INVALIDCALL;
    }
    QImage target(surface.Bits(), surface.Width(), surface.Height(), surface.Pitch(), QImage::Format_RGB32);
    QPainter painter(&target);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(QRect(0, 0, surface.Width(), surface.Height()), *m_image, source);
    return D3D_OK;
}

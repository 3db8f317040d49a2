/*
 * Draws the logo picture, kLogoWidth by kLogoHeight pixels, with one painter on one image. Layers
 * are painted in order, each over the last: sky, road, road dashes, lens rings, pupil, highlight,
 * then the name. The horizon sits at 0.62 of the height, and the lens centre at 0.36.
 */
#include "LogoPicture.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

QImage MakeLogoPicture() {
    QImage image(kLogoWidth, kLogoHeight, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    // Night-blue background, lighter towards the middle.
    QRadialGradient sky(QPointF(kLogoWidth / 2.0, kLogoHeight * 0.45), kLogoWidth * 0.7);
    sky.setColorAt(0.0, QColor(38, 52, 78));
    sky.setColorAt(1.0, QColor(10, 14, 24));
    p.fillRect(image.rect(), sky);

    // A road running to the horizon.
    QPainterPath road;
    road.moveTo(kLogoWidth * 0.18, kLogoHeight);
    road.lineTo(kLogoWidth * 0.47, kLogoHeight * 0.62);
    road.lineTo(kLogoWidth * 0.53, kLogoHeight * 0.62);
    road.lineTo(kLogoWidth * 0.82, kLogoHeight);
    road.closeSubpath();
    QLinearGradient asphalt(0, kLogoHeight * 0.62, 0, kLogoHeight);
    asphalt.setColorAt(0.0, QColor(40, 44, 52));
    asphalt.setColorAt(1.0, QColor(70, 74, 82));
    p.fillPath(road, asphalt);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(235, 200, 80));
    // The dashes grow down the road to suggest depth. For i = 0 the dash runs from 0.64 to 0.67 of
    // the height, with half-widths 3 and 5. For i = 5 it runs from 0.94 to 0.99, with half-widths
    // 15.5 and 17.5.
    for (int i = 0; i < 6; ++i) {
        const double t0 = 0.64 + i * 0.06;
        const double t1 = t0 + 0.03 + i * 0.004;
        const double w0 = 3 + i * 2.5;
        const double w1 = w0 + 2;
        QPolygonF dash;
        dash << QPointF(kLogoWidth / 2.0 - w0, kLogoHeight * t0) << QPointF(kLogoWidth / 2.0 + w0, kLogoHeight * t0)
             << QPointF(kLogoWidth / 2.0 + w1, kLogoHeight * t1) << QPointF(kLogoWidth / 2.0 - w1, kLogoHeight * t1);
        p.drawPolygon(dash);
    }

    // A camera lens: rings around a dark pupil.
    const QPointF lens(kLogoWidth / 2.0, kLogoHeight * 0.36);
    // Five rings are drawn, of radius 190, 158, 126, 94 and 62, with shade 90 up to 202. Each
    // smaller ring is drawn over the larger one, so the lens brightens inwards.
    for (int r = 190, shade = 90; r > 60; r -= 32, shade += 28) {
        p.setBrush(QColor(shade / 3, shade / 2, shade));
        p.drawEllipse(lens, r, r);
    }
    // The focal point sits up and left of the centre, so the pupil's light side faces the
    // highlight drawn next.
    QRadialGradient pupil(lens, 70, lens - QPointF(20, 20));
    pupil.setColorAt(0.0, QColor(120, 180, 255));
    pupil.setColorAt(1.0, QColor(8, 12, 30));
    p.setBrush(pupil);
    // At radius 64 the pupil covers the innermost ring, which has radius 62.
    p.drawEllipse(lens, 64, 64);
    p.setBrush(QColor(255, 255, 255, 200));
    p.drawEllipse(lens + QPointF(-22, -24), 14, 14);

    // The program's name under the lens.
    QFont font("DejaVu Sans", 96, QFont::Bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 18);
    p.setFont(font);
    p.setPen(QColor(225, 232, 245));
    p.drawText(QRectF(0, kLogoHeight * 0.52, kLogoWidth, 160), Qt::AlignHCenter | Qt::AlignVCenter, "Talvorix");
    // Painting ends here, before the image is returned, rather than when the painter goes out of
    // scope.
    p.end();
    return image;
}

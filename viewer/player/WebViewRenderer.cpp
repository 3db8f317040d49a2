#include "WebViewRenderer.h"

#include <QByteArray>
#include <QtGlobal>

void ChooseWebViewRenderer() {
    // The web view is a Qt Quick scene inside the main window. With Qt Quick's default (OpenGL)
    // renderer Qt composites the whole top-level window through OpenGL, so every video picture (about
    // 50 draws a second) re-composites all of the window, and where there is no GPU (virtual machines,
    // remote desktops) Mesa's software rasterizer does that on the CPU: about a core for four channels.
    // Qt Quick's own software renderer draws the page into an image that joins the window's ordinary
    // raster backing store; the page is small and mostly still, so drawing it without a GPU costs
    // little. A renderer the user asked for explicitly is kept.
    if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND")) {
        qputenv("QT_QUICK_BACKEND", QByteArrayLiteral("software"));
    }
}

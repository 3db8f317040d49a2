#pragma once

#include "Direct3DSurface.h"

#include <memory>
#include <string>

class QFont;

// Text drawn onto 32-bit surfaces. A face that is not installed is replaced by a metric-compatible
// one (Liberation Sans for Arial and Tahoma). Needs the process's QGuiApplication; draws from any
// thread onto surfaces that thread owns.
class D3DXFont {
public:
    enum Align { kLeft, kCenter };

    // height: the text cell height in pixels (ascent + descent), as the fonts' callers give it;
    // weight: 100..900.
    static std::unique_ptr<D3DXFont> Create(int height, int weight, const std::string& face);
    ~D3DXFont();
    D3DXFont(const D3DXFont&) = delete;
    D3DXFont& operator=(const D3DXFont&) = delete;

    // Draws UTF-8 text in one line into rect, clipped to it, top-aligned, at the horizontal alignment.
    // Only X8R8G8B8 surfaces take text (the adapter's only format); others answer D3DERR_INVALIDCALL.
    HRESULT DrawText(Direct3DSurface& surface, const std::string& text, const D3DRect& rect, Align align,
                     D3DCOLOR color) const;
    // The family actually used (for diagnostics and tests).
    std::string Family() const;

private:
    explicit D3DXFont(std::unique_ptr<QFont> font);
    std::unique_ptr<QFont> m_font;
};

// Draws an outline of rect with a pen of penWidth pixels (centred on the rectangle's edges).
HRESULT DrawRectOutline(Direct3DSurface& surface, const D3DRect& rect, int penWidth, D3DCOLOR color);

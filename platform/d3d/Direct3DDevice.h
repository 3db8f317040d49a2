#pragma once

#include "Direct3DSurface.h"
#include "IPresentTarget.h"

#include <memory>

// A software device on one window: its back buffer has the window's client size at creation and the
// display format. Used only under the render engine's lock.
class Direct3DDevice {
public:
    // Null without a window or with an unknown format.
    static std::unique_ptr<Direct3DDevice> Create(IPresentTarget* target, D3DFORMAT displayFormat);

    Direct3DSurface* GetBackBuffer() { return m_backBuffer.get(); }
    int BackBufferWidth() const { return m_backBuffer->Width(); }
    int BackBufferHeight() const { return m_backBuffer->Height(); }
    D3DFORMAT Format() const { return m_format; }

    std::unique_ptr<Direct3DSurface> CreateRenderTarget(int width, int height) const;
    std::unique_ptr<Direct3DSurface> CreateOffscreenPlainSurface(int width, int height,
                                                                 D3DFORMAT format) const;

    HRESULT BeginScene() { return D3D_OK; }
    HRESULT EndScene() { return D3D_OK; }
    // Hands the back buffer to the window; D3DERR_DEVICELOST once the window is gone.
    HRESULT Present();

private:
    Direct3DDevice(IPresentTarget* target, D3DFORMAT format, std::unique_ptr<Direct3DSurface> backBuffer);

    IPresentTarget* m_target;
    D3DFORMAT m_format;
    std::unique_ptr<Direct3DSurface> m_backBuffer;
};

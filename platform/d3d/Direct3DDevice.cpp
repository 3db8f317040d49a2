/*
 * Builds a software device over a present target, sizing its back buffer from the target's client
 * area once at creation. Each Present hands that buffer back to the target. Surfaces the device
 * creates are separate objects owned by the caller, and the device never tracks them.
 */
#include "Direct3DDevice.h"

#include <algorithm>

Direct3DDevice::Direct3DDevice(IPresentTarget* target, D3DFORMAT format,
                               std::unique_ptr<Direct3DSurface> backBuffer)
    : m_target(target), m_format(format), m_backBuffer(std::move(backBuffer)) {}

std::unique_ptr<Direct3DDevice> Direct3DDevice::Create(IPresentTarget* target, D3DFORMAT displayFormat) {
    if (target == nullptr || !target->IsWindow()) {
        return nullptr;
    }
    int width = 0;
    int height = 0;
    target->GetClientSize(&width, &height);
    // A window shrunk to nothing still gets a one-pixel back buffer, as a windowed device does.
    auto backBuffer = Direct3DSurface::Create(std::max(width, 1), std::max(height, 1), displayFormat);
    if (!backBuffer) {
        return nullptr;
    }
    // Cleared to opaque black, so the buffer starts fully defined.
    backBuffer->ColorFill(nullptr, 0xFF000000);
    return std::unique_ptr<Direct3DDevice>(new Direct3DDevice(target, displayFormat, std::move(backBuffer)));
}

// Render targets take the device's display format, while offscreen surfaces take whatever format
// the caller names.
std::unique_ptr<Direct3DSurface> Direct3DDevice::CreateRenderTarget(int width, int height) const {
    return Direct3DSurface::Create(width, height, m_format);
}

std::unique_ptr<Direct3DSurface> Direct3DDevice::CreateOffscreenPlainSurface(int width, int height,
                                                                             D3DFORMAT format) const {
    return Direct3DSurface::Create(width, height, format);
}

HRESULT Direct3DDevice::Present() {
    // Checked on every call, because the device keeps only a raw pointer to the target and its
    // window may be gone.
    if (!m_target->IsWindow()) {
        return D3DERR_DEVICELOST;
    }
    m_target->Present(*m_backBuffer);
    return D3D_OK;
}

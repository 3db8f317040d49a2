/*
 * Answers format questions for the single adapter 0: only X8R8G8B8 displays and surfaces are
 * reported, and any other adapter is refused.
 */
#include "Direct3D.h"

D3DFORMAT Direct3D::GetAdapterDisplayFormat(int adapter) const {
    return adapter == 0 ? D3DFMT_X8R8G8B8 : D3DFMT_UNKNOWN;
}

HRESULT Direct3D::CheckDeviceFormat(int adapter, D3DFORMAT displayFormat, D3DFORMAT surfaceFormat) const {
    if (adapter != 0 || displayFormat != D3DFMT_X8R8G8B8) {
        return D3DERR_INVALIDCALL;
    }
    return surfaceFormat == D3DFMT_X8R8G8B8 ? D3D_OK : D3DERR_NOTAVAILABLE;
}

#pragma once

#include "D3DTypes.h"

// The adapters the software devices run on: one, whose display takes 32-bit X8R8G8B8 surfaces.
class Direct3D {
public:
    int GetAdapterCount() const { return 1; }
    D3DFORMAT GetAdapterDisplayFormat(int adapter) const;
    // D3D_OK when the adapter takes off-screen surfaces of the format on its display format.
    HRESULT CheckDeviceFormat(int adapter, D3DFORMAT displayFormat, D3DFORMAT surfaceFormat) const;
};

#pragma once

#include "HResult.h"

// Prepares this process's use of the component layer: the registry folder exists and can be written,
// so that a server's registration and the object creation that follows can work. S_OK when ready;
// E_ACCESSDENIED when the folder cannot be created or written. Safe to call more than once.
HRESULT OleInitialize();

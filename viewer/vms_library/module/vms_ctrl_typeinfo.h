#pragma once

#include "Ikelvad_vorlanth_ctrl.h"
#include "platform/com/InterfaceInfo.h"

// The type library's descriptions of the control's interfaces: the dual interface's 41 dispatch
// methods (slots 7-47) with their identifiers, argument names and types, and the event interface.
const InterfaceInfo& Ikelvad_vorlanth_ctrlInfo();
const InterfaceInfo& _Ikelvad_vorlanth_ctrlEventsInfo();

// Invoke of the dual interface: checks the arguments against the description and calls the method;
// the retval out-parameter (preset to 0) comes back as a 32-bit integer in *result.
HRESULT InvokeVmsCtrl(Ikelvad_vorlanth_ctrl& ctrl, DISPID id, const DISPPARAMS& params, Variant* result);

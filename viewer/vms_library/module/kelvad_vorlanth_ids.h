#pragma once

#include "platform/com/Guid.h"

// Identifiers of the video control library; hosts rely on them, so they never change.
constexpr CLSID CLSID_kelvad_vorlanth_ctrl{
    0xBFE7E6BC, 0xCD6D, 0x4052, {0xA1, 0xE3, 0xDB, 0xCA, 0x40, 0x3E, 0xCB, 0x9F}};
constexpr IID IID_Ikelvad_vorlanth_ctrl{
    0x2E7EEAAC, 0xC1A8, 0x4010, {0x8F, 0xAE, 0x2B, 0xB6, 0x6C, 0xB0, 0xD9, 0xAA}};
constexpr IID DIID__Ikelvad_vorlanth_ctrlEvents{
    0xDCFC66FB, 0xBD1E, 0x4080, {0xAE, 0x62, 0x71, 0x48, 0x12, 0x5C, 0xCA, 0x79}};
constexpr GUID LIBID_kelvad_vorlanth_libraryLib{
    0x5D5868F2, 0xD47F, 0x4A44, {0x82, 0xE6, 0x86, 0x69, 0x93, 0xD0, 0xAE, 0x34}};
constexpr GUID APPID_vms_library{
    0xDBD2048B, 0x0CC8, 0x4EC2, {0x9E, 0x27, 0x47, 0x6E, 0xB6, 0x15, 0x6F, 0x02}};

constexpr const char* kAppIdName = "vms_library";
constexpr const char* kProgId = "kelvad_vorlanth_library.kelvad_vorlanth_ctrl.1";
constexpr const char* kVersionIndependentProgId = "kelvad_vorlanth_library.kelvad_vorlanth_ctrl";
constexpr const char* kControlClassName = "kelvad_vorlanth_ctrl Class";
constexpr const char* kTypeLibName = "kelvad_vorlanth_libraryLib";
constexpr const char* kTypeLibHelp = "kelvad_vorlanth_library 1.0 type library";
constexpr const char* kTypeLibVersion = "1.0";
constexpr const char* kLibraryFileName = "kelvad_vorlanth.so";

// Dispatch identifiers of the control's events. vms_ctrl_event is declared but never fired;
// MouseDown and DblClick are fired but not declared.
constexpr int32_t DISPID_vms_ctrl_event = 1;
constexpr int32_t DISPID_MouseDown = 2;
constexpr int32_t DISPID_DblClick = 3;

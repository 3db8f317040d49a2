#pragma once

#include "platform/com/IDispatch.h"

#include <cstdint>
#include <string>

// The control's dual interface, in slot order after IUnknown and IDispatch. Every method answers a
// COM result and reports its own result in the last out-parameter (ret_val / pRetVal): 0, or -1 for
// a failure. Arguments are 32-bit integers, strings (UTF-8), or, where the host passes the address
// of its own buffer, pointer-sized addresses valid for the duration of the call.
// Slots 48-51 are reachable only through this interface (they have no dispatch identifier).
class Ikelvad_vorlanth_ctrl : public IDispatch {
public:
    virtual HRESULT vms_setsplitmode(int32_t pos, int32_t split_mode, int32_t* ret_val) = 0; // 0x03
    virtual HRESULT vms_getsplitmode(int32_t* ret_val) = 0;                                  // 0x04
    virtual HRESULT vms_getselectpos(int32_t* ret_val) = 0;                                  // 0x05
    virtual HRESULT vms_paint(int32_t* ret_val) = 0;                                         // 0x06
    virtual HRESULT vms_setsplitchannel(int32_t screen_ch, int32_t site_index, int32_t device_ch,
                                        int32_t onoff,
                                        int32_t* ret_val) = 0;                                   // 0x09
    virtual HRESULT vms_getfirstdrawpos(int32_t* ret_val) = 0;                                   // 0x35
    virtual HRESULT vms_initdraganddroppos(int32_t* ret_val) = 0;                                // 0x36
    virtual HRESULT vms_setdecodingframelimit(int32_t pos, int32_t frame, int32_t* ret_val) = 0; // 0x37
    virtual HRESULT vms_screenclear(int32_t* ret_val) = 0;                                       // 0x38
    virtual HRESULT vms_showosdalarm(int32_t onoff, int32_t* ret_val) = 0;                       // 0x39
    virtual HRESULT vms_showosdmotion(int32_t onoff, int32_t* ret_val) = 0;                      // 0x3A
    virtual HRESULT vms_showosdsensor(int32_t onoff, int32_t* ret_val) = 0;                      // 0x3B
    virtual HRESULT vms_showosdrecord(int32_t onoff, int32_t* ret_val) = 0;                      // 0x3C
    virtual HRESULT vms_showosdchannelname(int32_t onoff, int32_t* ret_val) = 0;                 // 0x3D
    virtual HRESULT vms_showcoverimage(int32_t onoff, int32_t* ret_val) = 0;                     // 0x3E
    virtual HRESULT vms_showvideolossimage(int32_t onoff, int32_t* ret_val) = 0;                 // 0x3F
    virtual HRESULT vms_settimeformat(int32_t format, int32_t* ret_val) = 0;                     // 0x40
    virtual HRESULT vms_getrealposition(int32_t decpos, int32_t* ret_val) = 0;                   // 0x41
    virtual HRESULT vms_getdecposition(int32_t realpos, int32_t* ret_val) = 0;                   // 0x42
    virtual HRESULT vms_setdisplaychannelname(int32_t pos, const std::string& str,
                                              int32_t* ret_val) = 0;            // 0x43
    virtual HRESULT vms_setselectpos(int32_t pos, int32_t* ret_val) = 0;        // 0x44
    virtual HRESULT vms_initscreenposition(intptr_t arr, int32_t* ret_val) = 0; // 0x45
    virtual HRESULT vms_capture(const std::string& arr, int32_t t, int32_t dlsFlag,
                                int32_t* ret_val) = 0;                             // 0x46
    virtual HRESULT vms_getdraganddropposition(int32_t pos, int32_t* ret_val) = 0; // 0x47
    virtual HRESULT vms_getips(int32_t* ret_val) = 0;                              // 0x49
    virtual HRESULT vms_showosdresolution(int32_t onoff, int32_t* ret_val) = 0;    // 0x4A
    virtual HRESULT vms_setoemlogo(int32_t oem, int32_t* ret_val) = 0;             // 0x4B
    virtual HRESULT vms_setstreamdata(int32_t pos, int32_t t, int32_t msec, int32_t bAudio, int32_t bKey,
                                      int32_t size, intptr_t data, int32_t* ret_val) = 0; // 0x4C
    virtual HRESULT vms_setmaxsplitmode(int32_t split_mode, int32_t* ret_val) = 0;        // 0x4D
    // capacity: the bytes the host's buffer holds; a picture that needs more is not copied (-1).
    virtual HRESULT vms_getsnapshot(int32_t ch, intptr_t buffer, intptr_t width, intptr_t height,
                                    intptr_t bpp, int32_t osd, int32_t time, int32_t dlsFlag,
                                    int32_t capacity, int32_t* ret_val) = 0; // 0x4E
    virtual HRESULT vms_setvolume(int32_t vol, int32_t* ret_val) = 0; // 0x4F
    virtual HRESULT vms_startlocalavibackup(int32_t tStart, int32_t tEnd, const std::string& bstrPath,
                                            int32_t dvrch, int32_t fileCnt, int32_t* pRetVal) = 0; // 0x50
    virtual HRESULT vms_setlocalavibackupdata(int32_t nCh, int32_t tframe, int32_t msec, intptr_t pData,
                                              int32_t nSize, int32_t bAudio, int32_t bKey,
                                              int32_t* pRetVal) = 0; // 0x51
    virtual HRESULT vms_stoplocalavibackup(int32_t* pRetVal) = 0;    // 0x52
    virtual HRESULT vms_startlocalavibackup_decode(int32_t tStart, int32_t tEnd, const std::string& bstrPath,
                                                   int32_t dvrch, int32_t* pRetVal) = 0;      // 0x53
    virtual HRESULT vms_useavibackupfilename(int32_t enable, int32_t* pRetVal) = 0;           // 0x54
    virtual HRESULT vms_usesmi(int32_t enable, int32_t* pRetVal) = 0;                         // 0x55
    virtual HRESULT vms_setstreamdatabuffermode(int32_t isDelete, int32_t* pRetVal) = 0;      // 0x56
    virtual HRESULT vms_setaudioformat(int32_t format, int32_t sample, int32_t* pRetVal) = 0; // 0x57
    virtual HRESULT vms_showolnylogo(int32_t yesno, int32_t* pRetVal) = 0;                    // 0x58
    virtual HRESULT vms_setvideomosaic(int32_t width, int32_t height, int32_t enable) = 0;    // 0x59
    // Not in the type library:
    virtual HRESULT vms_getchannelatpoint(int32_t x, int32_t y, int32_t* ret_val) = 0;
    virtual HRESULT vms_getsplitchannel(int32_t pane, int32_t* ret_val) = 0;
    virtual HRESULT vms_setalladapters(int32_t flag, int32_t* ret_val) = 0;
    virtual HRESULT vms_reserved(int32_t value, int32_t* ret_val) = 0;
};

/*
 * Describes the control's dispatch interface and routes dispatch calls to it. A single static
 * table pairs each method's description (name, DISPID, parameter kinds, help text) with a lambda
 * that unpacks the argument variants by position and calls the matching Ikelvad_vorlanth_ctrl
 * method. Ikelvad_vorlanth_ctrlInfo builds the type information from those same descriptions, so
 * names, identifiers and parameter lists come from the entries that make the calls. InvokeVmsCtrl
 * finds an entry by DISPID, checks the arguments against its description, calls it and turns the
 * int32 out-value into the result variant. The events interface has a separate single-method
 * description.
 */
#include "vms_ctrl_typeinfo.h"

#include "kelvad_vorlanth_ids.h"

#include <vector>

namespace {

using Args = std::vector<Variant>;
using Call = HRESULT (*)(Ikelvad_vorlanth_ctrl&, const Args&, int32_t*);

// One dispatch method: its description for the type information, plus the call that unpacks the
// arguments.
struct VmsMethod {
    MethodInfo info;
    Call call;
};

// Parameter-kind builders. R marks the return-value out-parameter, which is not among the
// positional arguments, so each lambda indexes a[] only over the other parameters and passes r for
// it.
ParamInfo I(const char* name) {
    return {name, ParamType::I4};
}
ParamInfo S(const char* name) {
    return {name, ParamType::Bstr};
}
ParamInfo P(const char* name) {
    return {name, ParamType::Ptr};
}
ParamInfo R(const char* name) {
    return {name, ParamType::Retval};
}

// Builds an entry whose help text is "method " followed by the name, for example "method
// vms_paint".
VmsMethod M(const char* name, DISPID id, std::vector<ParamInfo> params, Call call) {
    return VmsMethod{MethodInfo{name, id, std::move(params), std::string("method ") + name}, call};
}

using C = Ikelvad_vorlanth_ctrl;

// Built once on first use, as a function-local static that is initialised once even with several
// threads. Each lambda reads a[i] at the position of that parameter in its list, with no bounds
// check, so it may only run after CheckArguments has accepted the arguments, as InvokeVmsCtrl
// ensures.
const std::vector<VmsMethod>& Methods() {
    static const std::vector<VmsMethod> methods = {
        M("vms_setsplitmode", 0x03, {I("pos"), I("split_mode"), R("ret_val")},
          [](C& c, const Args& a, int32_t* r) { return c.vms_setsplitmode(a[0].i4(), a[1].i4(), r); }),
        M("vms_getsplitmode", 0x04, {R("ret_val")},
          [](C& c, const Args&, int32_t* r) { return c.vms_getsplitmode(r); }),
        M("vms_getselectpos", 0x05, {R("ret_val")},
          [](C& c, const Args&, int32_t* r) { return c.vms_getselectpos(r); }),
        M("vms_paint", 0x06, {R("ret_val")}, [](C& c, const Args&, int32_t* r) { return c.vms_paint(r); }),
        M("vms_setsplitchannel", 0x09,
          {I("screen_ch"), I("site_index"), I("device_ch"), I("onoff"), R("ret_val")},
          [](C& c, const Args& a, int32_t* r) {
              return c.vms_setsplitchannel(a[0].i4(), a[1].i4(), a[2].i4(), a[3].i4(), r);
          }),
        M("vms_getfirstdrawpos", 0x35, {R("ret_val")},
          [](C& c, const Args&, int32_t* r) { return c.vms_getfirstdrawpos(r); }),
        M("vms_initdraganddroppos", 0x36, {R("ret_val")},
          [](C& c, const Args&, int32_t* r) { return c.vms_initdraganddroppos(r); }),
        M("vms_setdecodingframelimit", 0x37, {I("pos"), I("frame"), R("ret_val")},
          [](C& c, const Args& a, int32_t* r) {
              return c.vms_setdecodingframelimit(a[0].i4(), a[1].i4(), r);
          }),
        M("vms_screenclear", 0x38, {R("ret_val")},
          [](C& c, const Args&, int32_t* r) { return c.vms_screenclear(r); }),
        M("vms_showosdalarm", 0x39, {I("onoff"), R("ret_val")},
          [](C& c, const Args& a, int32_t* r) { return c.vms_showosdalarm(a[0].i4(), r); }),
        M("vms_showosdmotion", 0x3A, {I("onoff"), R("ret_val")},
          [](C& c, const Args& a, int32_t* r) { return c.vms_showosdmotion(a[0].i4(), r); }),
        M("vms_showosdsensor", 0x3B, {I("onoff"), R("ret_val")},
          [](C& c, const Args& a, int32_t* r) { return c.vms_showosdsensor(a[0].i4(), r); }),
        M("vms_showosdrecord", 0x3C, {I("onoff"), R("ret_val")},
          [](C& c, const Args& a, int32_t* r) { return c.vms_showosdrecord(a[0].i4(), r); }),
        M("vms_showosdchannelname", 0x3D, {I("onoff"), R("ret_val")},
          [](C& c, const Args& a, int32_t* r) { return c.vms_showosdchannelname(a[0].i4(), r); }),
        M("vms_showcoverimage", 0x3E, {I("onoff"), R("ret_val")},
          [](C& c, const Args& a, int32_t* r) { return c.vms_showcoverimage(a[0].i4(), r); }),
        M("vms_showvideolossimage", 0x3F, {I("onoff"), R("ret_val")},
          [](C& c, const Args& a, int32_t* r) { return c.vms_showvideolossimage(a[0].i4(), r); }),
        M("vms_settimeformat", 0x40, {I("format"), R("ret_val")},
          [](C& c, const Args& a, int32_t* r) { return c.vms_settimeformat(a[0].i4(), r); }),
        M("vms_getrealposition", 0x41, {I("decpos"), R("ret_val")},
          [](C& c, const Args& a, int32_t* r) { return c.vms_getrealposition(a[0].i4(), r); }),
        M("vms_getdecposition", 0x42, {I("realpos"), R("ret_val")},
          [](C& c, const Args& a, int32_t* r) { return c.vms_getdecposition(a[0].i4(), r); }),
        M("vms_setdisplaychannelname", 0x43, {I("pos"), S("str"), R("ret_val")},
          [](C& c, const Args& a, int32_t* r) {
              return c.vms_setdisplaychannelname(a[0].i4(), a[1].str(), r);
          }),
        M("vms_setselectpos", 0x44, {I("pos"), R("ret_val")},
          [](C& c, const Args& a, int32_t* r) { return c.vms_setselectpos(a[0].i4(), r); }),
        M("vms_initscreenposition", 0x45, {P("arr"), R("ret_val")},
          [](C& c, const Args& a, int32_t* r) { return c.vms_initscreenposition(a[0].ptr(), r); }),
        M("vms_capture", 0x46, {S("arr"), I("t"), I("dlsFlag"), R("ret_val")},
          [](C& c, const Args& a, int32_t* r) { return c.vms_capture(a[0].str(), a[1].i4(), a[2].i4(), r); }),
        M("vms_getdraganddropposition", 0x47, {I("pos"), R("ret_val")},
          [](C& c, const Args& a, int32_t* r) { return c.vms_getdraganddropposition(a[0].i4(), r); }),
        M("vms_getips", 0x49, {R("ret_val")}, [](C& c, const Args&, int32_t* r) { return c.vms_getips(r); }),
        M("vms_showosdresolution", 0x4A, {I("onoff"), R("ret_val")},
          [](C& c, const Args& a, int32_t* r) { return c.vms_showosdresolution(a[0].i4(), r); }),
        M("vms_setoemlogo", 0x4B, {I("oem"), R("ret_val")},
          [](C& c, const Args& a, int32_t* r) { return c.vms_setoemlogo(a[0].i4(), r); }),
        M("vms_setstreamdata", 0x4C,
          {I("pos"), I("t"), I("msec"), I("bAudio"), I("bKey"), I("size"), P("data"), R("ret_val")},
          [](C& c, const Args& a, int32_t* r) {
              // Seven arguments in the order of the parameter list: pos, t, msec, bAudio, bKey,
              // size, then the data pointer.
              return c.vms_setstreamdata(a[0].i4(), a[1].i4(), a[2].i4(), a[3].i4(), a[4].i4(), a[5].i4(),
                                         a[6].ptr(), r);
          }),
        M("vms_setmaxsplitmode", 0x4D, {I("split_mode"), R("ret_val")},
          [](C& c, const Args& a, int32_t* r) { return c.vms_setmaxsplitmode(a[0].i4(), r); }),
        M("vms_getsnapshot", 0x4E,
          {I("ch"), P("buffer"), P("width"), P("height"), P("bpp"), I("osd"), I("time"), I("dlsFlag"),
           I("capacity"), R("ret_val")},
          [](C& c, const Args& a, int32_t* r) {
              // The four pointers are buffer, width, height and bpp; capacity is the ninth
              // argument, a[8].
              return c.vms_getsnapshot(a[0].i4(), a[1].ptr(), a[2].ptr(), a[3].ptr(), a[4].ptr(), a[5].i4(),
                                       a[6].i4(), a[7].i4(), a[8].i4(), r);
          }),
        M("vms_setvolume", 0x4F, {I("vol"), R("ret_val")},
          [](C& c, const Args& a, int32_t* r) { return c.vms_setvolume(a[0].i4(), r); }),
        M("vms_startlocalavibackup", 0x50,
          {I("tStart"), I("tEnd"), S("bstrPath"), I("dvrch"), I("fileCnt"), R("pRetVal")},
          [](C& c, const Args& a, int32_t* r) {
              return c.vms_startlocalavibackup(a[0].i4(), a[1].i4(), a[2].str(), a[3].i4(), a[4].i4(), r);
          }),
        M("vms_setlocalavibackupdata", 0x51,
          {I("nCh"), I("tframe"), I("msec"), P("pData"), I("nSize"), I("bAudio"), I("bKey"), R("pRetVal")},
          [](C& c, const Args& a, int32_t* r) {
              // Here the data pointer comes before its size (a[3], then a[4]), unlike
              // vms_setstreamdata, where size comes before data.
              return c.vms_setlocalavibackupdata(a[0].i4(), a[1].i4(), a[2].i4(), a[3].ptr(), a[4].i4(),
                                                 a[5].i4(), a[6].i4(), r);
          }),
        M("vms_stoplocalavibackup", 0x52, {R("pRetVal")},
          [](C& c, const Args&, int32_t* r) { return c.vms_stoplocalavibackup(r); }),
        M("vms_startlocalavibackup_decode", 0x53,
          {I("tStart"), I("tEnd"), S("bstrPath"), I("dvrch"), R("pRetVal")},
          [](C& c, const Args& a, int32_t* r) {
              return c.vms_startlocalavibackup_decode(a[0].i4(), a[1].i4(), a[2].str(), a[3].i4(), r);
          }),
        M("vms_useavibackupfilename", 0x54, {I("enable"), R("pRetVal")},
          [](C& c, const Args& a, int32_t* r) { return c.vms_useavibackupfilename(a[0].i4(), r); }),
        M("vms_usesmi", 0x55, {I("enable"), R("pRetVal")},
          [](C& c, const Args& a, int32_t* r) { return c.vms_usesmi(a[0].i4(), r); }),
        M("vms_setstreamdatabuffermode", 0x56, {I("isDelete"), R("pRetVal")},
          [](C& c, const Args& a, int32_t* r) { return c.vms_setstreamdatabuffermode(a[0].i4(), r); }),
        M("vms_setaudioformat", 0x57, {I("format"), I("sample"), R("pRetVal")},
          [](C& c, const Args& a, int32_t* r) { return c.vms_setaudioformat(a[0].i4(), a[1].i4(), r); }),
        M("vms_showolnylogo", 0x58, {I("yesno"), R("pRetVal")},
          [](C& c, const Args& a, int32_t* r) { return c.vms_showolnylogo(a[0].i4(), r); }),
        M("vms_setvideomosaic", 0x59, {I("width"), I("height"), I("enable")},
          [](C& c, const Args& a, int32_t*) {
              // The only entry without an R parameter: r is ignored, and InvokeVmsCtrl stores an
              // empty result for this method.
              return c.vms_setvideomosaic(a[0].i4(), a[1].i4(), a[2].i4());
          }),
    };
    return methods;
}

} // namespace

// Built once from the table's descriptions, in table order, so the type information cannot list a
// method the dispatcher lacks, nor the other way round.
const InterfaceInfo& Ikelvad_vorlanth_ctrlInfo() {
    static const InterfaceInfo info = [] {
        std::vector<MethodInfo> infos;
        for (const VmsMethod& m : Methods()) {
            infos.push_back(m.info);
        }
        return InterfaceInfo("Ikelvad_vorlanth_ctrl", IID_Ikelvad_vorlanth_ctrl,
                             "Ikelvad_vorlanth_ctrl interface", std::move(infos));
    }();
    return info;
}

// The events interface: one method with four integer parameters and no return value, built once on
// first use.
const InterfaceInfo& _Ikelvad_vorlanth_ctrlEventsInfo() {
    static const InterfaceInfo info("_Ikelvad_vorlanth_ctrlEvents", DIID__Ikelvad_vorlanth_ctrlEvents,
                                    "_Ikelvad_vorlanth_ctrlEvents Interface",
                                    {MethodInfo{"vms_ctrl_event",
                                                DISPID_vms_ctrl_event,
                                                {I("site_index"), I("param1"), I("param2"), I("param3")},
                                                "method Ctrl_Notify"}});
    return info;
}

// Finds the entry by a linear search over the table; an identifier with no entry, such as 0x48,
// returns DISP_E_MEMBERNOTFOUND.
HRESULT InvokeVmsCtrl(Ikelvad_vorlanth_ctrl& ctrl, DISPID id, const DISPPARAMS& params, Variant* result) {
    for (const VmsMethod& m : Methods()) {
        if (m.info.dispid != id) {
            continue;
        }
        // A failed check returns before the call and leaves result untouched.
        HRESULT hr = Ikelvad_vorlanth_ctrlInfo().CheckArguments(m.info, params);
        if (FAILED(hr)) {
            return hr;
        }
        // Starts at 0, so a method that returns without writing ret still yields 0.
        int32_t ret = 0;
        hr = m.call(ctrl, params.args, &ret);
        // result may be null when the caller wants no value. Otherwise it gets the int32 for
        // methods with a return value, and an empty Variant for vms_setvideomosaic.
        if (result != nullptr) {
            *result = m.info.HasRetval() ? Variant::I4(ret) : Variant();
        }
        // The method's own HRESULT passes through unchanged, for example S_FALSE.
        return hr;
    }
    return DISP_E_MEMBERNOTFOUND;
}

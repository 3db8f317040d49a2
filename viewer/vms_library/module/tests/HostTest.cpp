// A host's view of the control library: load it, register it, create the control by its class
// identifier through the registry, call every method by dispatch identifier, release it, unload it,
// unregister it. The library is the real kelvad_vorlanth.so of this build.

#include "platform/com/ComObjects.h"
#include "platform/com/DispatchCall.h"
#include "platform/com/IConnectionPointContainer.h"
#include "platform/com/InterfaceInfo.h"
#include "platform/com/Registry.h"
#include "platform/com/tests/TempRegistry.h"
#include "viewer/vms_library/module/Ikelvad_vorlanth_ctrl.h"
#include "viewer/vms_library/module/kelvad_vorlanth_ids.h"
#include "viewer/vms_library/stream/tests/H264Clip.h"

#include <cctype>
#include <gtest/gtest.h>

#include <cstdio>
#include <dlfcn.h>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

extern "C" {
using ExportFn = HRESULT (*)();
using InstallFn = HRESULT (*)(int, const char*);
}

// The library loaded the way the viewer loads it.
class Library {
public:
    // RTLD_NOW resolves every undefined symbol during loading, so a library with a missing
    // dependency fails here: the handle stays null, Loaded() is false and dlerror() holds the
    // reason. RTLD_LOCAL keeps the library's symbols from satisfying later loads.
    Library() : m_handle(::dlopen(KELVAD_VORLANTH_SO, RTLD_NOW | RTLD_LOCAL)) {}
    // Closes only a handle that was actually opened; each Library object owns exactly one dlopen
    // reference and gives it back here.
    ~Library() {
        if (m_handle != nullptr) {
            ::dlclose(m_handle);
        }
    }
    bool Loaded() const { return m_handle != nullptr; }
    // Looks up an exported symbol by name and reinterprets it as the function pointer type Fn; the
    // caller chooses Fn to match that export's signature.
    template <class Fn> Fn Get(const char* name) const {
        return reinterpret_cast<Fn>(::dlsym(m_handle, name));
    }
    HRESULT Register() const { return Get<ExportFn>("DllRegisterServer")(); }
    HRESULT Unregister() const { return Get<ExportFn>("DllUnregisterServer")(); }
    // Answers S_OK while no object or class object of the library is alive and S_FALSE otherwise;
    // the tests use it as an outside view of whether anything still holds the library.
    HRESULT CanUnloadNow() const { return Get<ExportFn>("DllCanUnloadNow")(); }
    // A nonzero first argument installs and zero uninstalls. The command line chooses where: the
    // last test shows that exactly "USER" registers per user, while the other strings it tries
    // register machine-wide.
    HRESULT Install(int install, const char* commandLine) const {
        return Get<InstallFn>("DllInstall")(install, commandLine);
    }

private:
    void* m_handle;
};

// Registration writes the resolved absolute path, so the expected value is canonicalised too;
// symlinks or relative parts in the build path would otherwise break the comparison. canonical
// throws if the file does not exist.
std::string LibraryPath() {
    return std::filesystem::canonical(KELVAD_VORLANTH_SO).string();
}

// Top-level key names of one registry view; an empty result means nothing at all was written to
// that view.
Lines RootKeys(Registry::View view) {
    return Registry::Read(view).SubKeyNames("");
}

// DISPIDs of the dispatch interface, by name.
const std::pair<const char*, DISPID> kDispids[] = {
    {"vms_setsplitmode", 0x03},
    {"vms_getsplitmode", 0x04},
    {"vms_getselectpos", 0x05},
    {"vms_paint", 0x06},
    {"vms_setsplitchannel", 0x09},
    {"vms_getfirstdrawpos", 0x35},
    {"vms_initdraganddroppos", 0x36},
    {"vms_setdecodingframelimit", 0x37},
    {"vms_screenclear", 0x38},
    {"vms_showosdalarm", 0x39},
    {"vms_showosdmotion", 0x3A},
    {"vms_showosdsensor", 0x3B},
    {"vms_showosdrecord", 0x3C},
    {"vms_showosdchannelname", 0x3D},
    {"vms_showcoverimage", 0x3E},
    {"vms_showvideolossimage", 0x3F},
    {"vms_settimeformat", 0x40},
    {"vms_getrealposition", 0x41},
    {"vms_getdecposition", 0x42},
    {"vms_setdisplaychannelname", 0x43},
    {"vms_setselectpos", 0x44},
    {"vms_initscreenposition", 0x45},
    {"vms_capture", 0x46},
    {"vms_getdraganddropposition", 0x47},
    {"vms_getips", 0x49},
    {"vms_showosdresolution", 0x4A},
    {"vms_setoemlogo", 0x4B},
    {"vms_setstreamdata", 0x4C},
    {"vms_setmaxsplitmode", 0x4D},
    {"vms_getsnapshot", 0x4E},
    {"vms_setvolume", 0x4F},
    {"vms_startlocalavibackup", 0x50},
    {"vms_setlocalavibackupdata", 0x51},
    {"vms_stoplocalavibackup", 0x52},
    {"vms_startlocalavibackup_decode", 0x53},
    {"vms_useavibackupfilename", 0x54},
    {"vms_usesmi", 0x55},
    {"vms_setstreamdatabuffermode", 0x56},
    {"vms_setaudioformat", 0x57},
    {"vms_showolnylogo", 0x58},
    {"vms_setvideomosaic", 0x59},
};

Variant I(int32_t v) {
    return Variant::I4(v);
}
Variant S(const char* s) {
    return Variant::Bstr(s);
}
Variant P(const void* p) {
    return Variant::Ptr(p);
}

// Lists the library's defined dynamic symbols with nm and requires that only the five COM server
// entry points can be bound from outside.
TEST(Host, ExportsExactlyTheFiveEntryPoints) {
    // The path goes in single quotes so that a directory containing spaces stays one shell
    // argument.
    std::string command = std::string("nm -D --defined-only '") + KELVAD_VORLANTH_SO + "'";
    FILE* nm = ::popen(command.c_str(), "r");
    ASSERT_NE(nm, nullptr);
    std::set<std::string> symbols;
    char line[512];
    while (std::fgets(line, sizeof line, nm) != nullptr) {
        std::string s(line);
        // Strips the trailing newline. On a line made only of CR/LF, find_last_not_of returns npos
        // and npos + 1 wraps to 0, so the line becomes empty and the next check skips it.
        s.erase(s.find_last_not_of("\r\n") + 1);
        // "address type name": a lower-case type other than u (unique global) is a local symbol, which
        // nothing outside can bind to (the version script turns the compiler's unique type-information
        // symbols of templates into these; they stay listed in the dynamic table).
        const size_t nameAt = s.rfind(' ');
        // The name follows the last space and the type letter sits just before it. In
        // "0000000000001234 T DllInstall" the last space is at index 18 and the type 'T' at index
        // 17; lines with no room for a type column are skipped.
        if (nameAt == std::string::npos || nameAt < 2) {
            continue;
        }
        const char type = s[nameAt - 1];
        // Upper-case types such as T, D and B, plus 'u', are global and count. The cast to
        // unsigned char keeps islower defined for bytes above 127.
        if (std::islower(static_cast<unsigned char>(type)) != 0 && type != 'u') {
            continue;
        }
        symbols.insert(s.substr(nameAt + 1));
    }
    // pclose returns nm's exit status; a nonzero status, from nm missing or failing, would make
    // the collected set meaningless, so it is a hard failure.
    ASSERT_EQ(::pclose(nm), 0);
    // Comparing whole sets fails both on an extra export and on a missing one.
    EXPECT_EQ(symbols, (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllInstall",
                                              "DllRegisterServer", "DllUnregisterServer"}));
}

TEST(Host, RegisterCreateCallReleaseUnregister) {
    // Declared first, the temporary registry outlives the library object, because locals are
    // destroyed in reverse order of declaration.
    TempRegistry registry;
    Library library;
    ASSERT_TRUE(library.Loaded()) << ::dlerror();
    ASSERT_EQ(library.Register(), S_OK);
    ASSERT_EQ(library.Register(), S_OK); // the viewer registers at every start
    const std::string clsidKey = "CLSID\\" + GuidToString(CLSID_kelvad_vorlanth_ctrl);
    // With no command line, registration is machine-wide: the class's InprocServer32 default value
    // in the machine view is the library's canonical path, and the user view stays empty.
    EXPECT_EQ(Registry::Read(Registry::View::Machine).GetString(clsidKey + "\\InprocServer32", ""),
              LibraryPath());
    EXPECT_TRUE(RootKeys(Registry::View::User).empty());
    EXPECT_EQ(library.CanUnloadNow(), S_OK);

    IDispatch* control = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_kelvad_vorlanth_ctrl, nullptr, IID_IDispatch,
                               reinterpret_cast<void**>(&control)),
              S_OK);
    ASSERT_NE(control, nullptr);
    // The live control keeps the library loaded, whereas before creation the same call answered
    // S_OK.
    EXPECT_EQ(library.CanUnloadNow(), S_FALSE);

    // Type information: every dispatch method by name; the four interface-only operations have none.
    for (const auto& [name, dispid] : kDispids) {
        std::vector<DISPID> ids;
        // Each name from kDispids must resolve on its own to exactly its listed identifier.
        EXPECT_EQ(control->GetIDsOfNames(IID_NULL, {name}, LOCALE_USER_DEFAULT, &ids), S_OK) << name;
        EXPECT_EQ(ids, std::vector<DISPID>{dispid}) << name;
    }
    uint32_t typeInfoCount = 0;
    ASSERT_EQ(control->GetTypeInfoCount(&typeInfoCount), S_OK);
    EXPECT_EQ(typeInfoCount, 1u);
    const InterfaceInfo* info = nullptr;
    ASSERT_EQ(control->GetTypeInfo(0, 0, &info), S_OK);
    // 41 is the number of entries in kDispids, so the type information lists exactly the dispatch
    // methods and nothing more.
    EXPECT_EQ(info->Methods().size(), 41u);
    for (const char* hidden :
         {"vms_getchannelatpoint", "vms_getsplitchannel", "vms_setalladapters", "vms_reserved"}) {
        std::vector<DISPID> ids;
        EXPECT_EQ(control->GetIDsOfNames(IID_NULL, {hidden}, 0, &ids), DISP_E_UNKNOWNNAME) << hidden;
    }

    // Every method by dispatch identifier, before the control has a window: the methods that need
    // the render engine answer -1.
    int32_t order[4] = {1, 0, 3, 2};
    // One 16-byte buffer serves as the snapshot's output buffer (capacity 16 in the 0x4E row) and
    // as the backup packet (size 16 in the 0x51 row).
    std::vector<uint8_t> picture(16);
    int32_t width = 0;
    int32_t height = 0;
    int32_t bpp = 0;
    // Expected outcome of one dispatch call: the HRESULT and the int32 written through the
    // return-value out-parameter.
    struct Call {
        DISPID id;
        std::vector<Variant> args;
        HRESULT hr;
        int32_t ret;
    };
    // Rows run in order, and some answers depend on earlier rows: 0x55 returns 0 while the backup
    // started by 0x53 is open, and -1 once the second 0x52 has stopped it. The last four rows
    // expect ret 0 even though the call is refused, so the out-value is expected to be reset in
    // that case too.
    const Call calls[] = {
        {0x03, {I(0), I(4)}, S_OK, -1},
        {0x04, {}, S_OK, -1},
        {0x05, {}, S_OK, -1},
        {0x06, {}, S_OK, 0},
        {0x09, {I(0), I(0), I(0), I(1)}, S_OK, -1},
        {0x35, {}, S_OK, -1},
        {0x36, {}, S_OK, -1},
        {0x37, {I(0), I(30)}, S_OK, -1},
        {0x38, {}, S_OK, -1},
        {0x39, {I(1)}, S_OK, -1},
        {0x3A, {I(1)}, S_OK, -1},
        {0x3B, {I(1)}, S_OK, -1},
        {0x3C, {I(1)}, S_OK, -1},
        {0x3D, {I(1)}, S_OK, -1},
        {0x3E, {I(1)}, S_OK, -1},
        {0x3F, {I(1)}, S_OK, -1},
        {0x40, {I(2)}, S_OK, -1},
        {0x41, {I(2)}, S_OK, -1},
        {0x42, {I(2)}, S_OK, -1},
        {0x43, {I(0), S("FRONT")}, S_OK, -1},
        {0x44, {I(1)}, S_OK, -1},
        {0x45, {P(order)}, S_OK, -1},
        {0x46, {S("/tmp/x.bmp"), I(0), I(0)}, S_OK, -1},
        {0x47, {I(0)}, S_OK, -1},
        {0x49, {}, S_OK, 0},
        {0x4A, {I(0)}, S_OK, -1},
        {0x4B, {I(2)}, S_OK, 0},
        {0x4D, {I(4)}, S_OK, -1},
        {0x4E,
         {I(255), P(picture.data()), P(&width), P(&height), P(&bpp), I(1), I(0), I(0), I(16)},
         S_OK,
         -1},
        {0x4F, {I(15)}, S_OK, 0}, // the player exists from construction
        // The backup needs no window (a packet without a readable picture size opens no files).
        {0x50, {I(0), I(60), S("/tmp"), I(0), I(1)}, S_OK, 0},
        {0x51, {I(0), I(0), I(0), P(picture.data()), I(16), I(0), I(1)}, S_OK, 0},
        {0x52, {}, S_OK, 0},
        {0x53, {I(0), I(60), S("/tmp"), I(0)}, S_OK, 0},
        {0x54, {I(0)}, S_OK, 0},
        {0x55, {I(1)}, S_OK, 0},
        {0x52, {}, S_OK, 0},
        {0x55, {I(1)}, S_OK, -1},
        {0x56, {I(1)}, S_OK, 0},
        {0x57, {I(1), I(16)}, S_OK, 0},
        {0x58, {I(1)}, S_FALSE, -1},
        // Calls a host gets wrong are refused by the dispatch layer.
        {0x48, {}, DISP_E_MEMBERNOTFOUND, 0},
        {0x03, {I(0)}, DISP_E_BADPARAMCOUNT, 0},
        {0x45, {I(0x1000)}, DISP_E_TYPEMISMATCH, 0},
        {0x43, {I(0), I(1)}, DISP_E_TYPEMISMATCH, 0},
    };
    for (const Call& c : calls) {
        // 12345 is a value no row expects, so a call that never writes ret cannot pass by
        // accident.
        int32_t ret = 12345;
        EXPECT_EQ(DispatchCall(control, c.id, c.args, &ret), c.hr) << std::hex << c.id;
        EXPECT_EQ(ret, c.ret) << std::hex << c.id;
    }
    // Starts as 7 so the test can see Invoke overwrite it: for a method without a return value,
    // the dispatch layer stores an empty Variant.
    Variant noResult = Variant::I4(7);
    EXPECT_EQ(
        control->Invoke(0x59, IID_NULL, 0, DISPATCH_METHOD, DISPPARAMS{{I(352), I(240), I(1)}}, &noResult),
        S_OK);
    EXPECT_TRUE(noResult.IsEmpty()); // vms_setvideomosaic has no out-parameter

    // Stream data: real H.264 access units go into the site buffers without a window.
    const auto units = testclip::LoadAccessUnits("small.h264");
    // Uses ten access units, so the clip must hold at least ten. i % 4 spreads them over sites 0
    // to 3, and bKey is 1 only for the first unit.
    for (size_t i = 0; i < 10; ++i) {
        int32_t ret = 99;
        auto size = static_cast<int32_t>(units[i].size());
        ASSERT_EQ(DispatchCall(control, 0x4C,
                               {I(static_cast<int32_t>(i % 4)), I(1479340800), I(0), I(0), I(i == 0), I(size),
                                P(units[i].data())},
                               &ret),
                  S_OK);
        EXPECT_EQ(ret, 0) << i;
    }
    const uint8_t pcm[640] = {};
    struct StreamCall {
        int32_t pos, audio, size;
        const void* data;
        int32_t ret;
    };
    // Audio is accepted on any site. Sites outside 0 to 3 (4 and -1), null data and a negative
    // size are each refused with -1.
    const StreamCall streamCalls[] = {
        {3, 1, 640, pcm, 0},              // audio, any site
        {4, 0, 640, units[0].data(), -1}, // no such site
        {-1, 0, 640, units[0].data(), -1},
        {0, 0, 640, nullptr, -1},        // no data
        {0, 0, -1, units[0].data(), -1}, // negative size
    };
    for (const StreamCall& c : streamCalls) {
        int32_t ret = 99;
        // The HRESULT stays S_OK even for refused data, because the control reports a rejection
        // only through ret.
        EXPECT_EQ(
            DispatchCall(control, 0x4C, {I(c.pos), I(0), I(0), I(c.audio), I(0), I(c.size), P(c.data)}, &ret),
            S_OK);
        EXPECT_EQ(ret, c.ret) << c.pos << " " << c.size;
    }

    // The interface itself: the operations without dispatch identifiers, and the event source.
    Ikelvad_vorlanth_ctrl* direct = nullptr;
    // The custom interface reaches the operations that have no dispatch identifier.
    ASSERT_EQ(control->QueryInterface(IID_Ikelvad_vorlanth_ctrl, reinterpret_cast<void**>(&direct)), S_OK);
    int32_t ret = 0;
    EXPECT_EQ(direct->vms_getchannelatpoint(10, 10, &ret), S_OK);
    EXPECT_EQ(ret, -1);
    EXPECT_EQ(direct->vms_getsplitchannel(0, &ret), S_OK);
    EXPECT_EQ(ret, -1);
    // A null out-pointer is refused with E_POINTER instead of being written through.
    EXPECT_EQ(direct->vms_getsplitmode(nullptr), E_POINTER);
    // Gives back the reference that QueryInterface added, so the final Release below can reach 0.
    direct->Release();

    IConnectionPointContainer* container = nullptr;
    ASSERT_EQ(control->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)),
              S_OK);
    IConnectionPoint* point = nullptr;
    // Only the events interface has a connection point, so asking for plain IDispatch fails.
    EXPECT_EQ(container->FindConnectionPoint(IID_IDispatch, &point), CONNECT_E_NOCONNECTION);
    ASSERT_EQ(container->FindConnectionPoint(DIID__Ikelvad_vorlanth_ctrlEvents, &point), S_OK);
    uint32_t cookie = 0;
    EXPECT_EQ(point->Advise(control, &cookie), S_OK); // any dispatch object can listen
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
    point->Release();
    container->Release();

    // A count of 0 shows that every reference taken above was released and the control is
    // destroyed.
    EXPECT_EQ(control->Release(), 0u);
    EXPECT_EQ(library.CanUnloadNow(), S_OK);
    // Asks the runtime to drop libraries whose CanUnloadNow answers S_OK; the Library object still
    // holds its own handle.
    CoFreeUnusedLibraries();

    // Unregistration leaves only the shared parent keys.
    ASSERT_EQ(library.Unregister(), S_OK);
    // The four parent keys are shared with other servers and survive, while everything the library
    // wrote below them is gone.
    EXPECT_EQ(Registry::Read(Registry::View::Machine).Listing(),
              (Lines{"AppID", "CLSID", "Interface", "TypeLib"}));
    // With the class key gone, creation by class identifier fails as not registered.
    EXPECT_EQ(CoCreateInstance(CLSID_kelvad_vorlanth_ctrl, nullptr, IID_IDispatch,
                               reinterpret_cast<void**>(&control)),
              REGDB_E_CLASSNOTREG);
}

// An outer object that aggregates the control.
class Outer final : public IUnknown {
public:
    // Answers IUnknown with itself, as the identity of the aggregate, and forwards every other
    // request to the control's own non-delegating IUnknown; inner must therefore be set before any
    // other query.
    HRESULT QueryInterface(const IID& iid, void** out) override {
        if (iid == IID_IUnknown) {
            *out = this;
            AddRef();
            return S_OK;
        }
        return inner->QueryInterface(iid, out);
    }
    // Only counts and never deletes, because the object lives on the stack; refs starts at 1 for
    // that owner.
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override { return --refs; }
    uint32_t refs = 1;
    // The control's own IUnknown returned by CreateInstance; releasing it lowers the control's
    // count, not Outer's.
    IUnknown* inner = nullptr;
};

TEST(Host, ClassObjectAllowsAggregation) {
    TempRegistry registry;
    Library library;
    ASSERT_EQ(library.Register(), S_OK);
    IClassFactory* factory = nullptr;
    ASSERT_EQ(
        CoGetClassObject(CLSID_kelvad_vorlanth_ctrl, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
        S_OK);
    EXPECT_EQ(library.CanUnloadNow(), S_FALSE); // a held class object keeps the library

    Outer outer;
    void* out = nullptr;
    // An aggregated object may only be asked for IUnknown at creation, so any other interface is
    // refused.
    EXPECT_EQ(factory->CreateInstance(&outer, IID_IDispatch, &out), CLASS_E_NOAGGREGATION);
    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)), S_OK);
    IDispatch* dispatch = nullptr;
    // The query goes through Outer to the control, which hands back an IDispatch whose reference
    // counting delegates to Outer.
    ASSERT_EQ(outer.QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
    const uint32_t before = outer.refs;
    dispatch->AddRef(); // the aggregated object counts on the outer object
    EXPECT_EQ(outer.refs, before + 1);
    IUnknown* identity = nullptr;
    ASSERT_EQ(dispatch->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    // The aggregated interface reports Outer's identity, not the control's own.
    EXPECT_EQ(identity, &outer);
    // These three releases balance the AddRef in Outer::QueryInterface, the explicit AddRef and
    // the reference from the IDispatch query.
    identity->Release();
    dispatch->Release();
    dispatch->Release();
    // The control's own count reaches 0, which destroys it.
    EXPECT_EQ(outer.inner->Release(), 0u);

    // A server lock keeps the library loaded after the last class-object reference is dropped,
    // until LockServer(false).
    EXPECT_EQ(factory->LockServer(true), S_OK);
    factory->Release();
    EXPECT_EQ(library.CanUnloadNow(), S_FALSE);
    EXPECT_EQ(factory->LockServer(false), S_OK);
    EXPECT_EQ(library.CanUnloadNow(), S_OK);
}

// Kept last: per-user registration stays switched on for the rest of the process.
TEST(Host, PerUserInstallOnlyForExactlyUser) {
    TempRegistry registry;
    Library library;
    // None of these strings is exactly "USER", so each registers machine-wide; the uninstall at
    // the end of each round gives the next round a clean start.
    for (const char* machineWide : {"users", "user1", "", "use"}) {
        SCOPED_TRACE(machineWide);
        ASSERT_EQ(library.Install(1, machineWide), S_OK);
        EXPECT_TRUE(RootKeys(Registry::View::User).empty());
        EXPECT_TRUE(Registry::Read(Registry::View::Machine)
                        .KeyExists("CLSID\\" + GuidToString(CLSID_kelvad_vorlanth_ctrl)));
        ASSERT_EQ(library.Install(0, nullptr), S_OK);
    }
    // Machine-view contents after those rounds, which the per-user steps below must leave
    // unchanged.
    const Lines machineAfter = Registry::Read(Registry::View::Machine).Listing();

    // Exactly "USER" writes the registration into the user view instead of the machine view.
    ASSERT_EQ(library.Install(1, "USER"), S_OK);
    EXPECT_EQ(Registry::Read(Registry::View::Machine).Listing(), machineAfter);
    EXPECT_EQ(Registry::Read(Registry::View::User)
                  .GetString("CLSID\\" + GuidToString(CLSID_kelvad_vorlanth_ctrl) + "\\InprocServer32", ""),
              LibraryPath());
    // Creation finds the class through the per-user registration alone.
    IDispatch* control = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_kelvad_vorlanth_ctrl, nullptr, IID_IDispatch,
                               reinterpret_cast<void**>(&control)),
              S_OK);
    control->Release();
    // From now on plain registration calls stay per user too.
    ASSERT_EQ(library.Unregister(), S_OK);
    // Plain Unregister now removes entries from the user view, keeping its parent keys, while the
    // machine view keeps its earlier state.
    EXPECT_EQ(Registry::Read(Registry::View::User).Listing(),
              (Lines{"AppID", "CLSID", "Interface", "TypeLib"}));
    EXPECT_EQ(Registry::Read(Registry::View::Machine).Listing(), machineAfter);
}

} // namespace

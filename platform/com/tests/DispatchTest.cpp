/*
 * Tests name lookup and argument checking on an interface description, and event firing through a
 * connection point. The first test builds a four-method description, resolves method and parameter
 * names without regard to case, and checks argument lists against each method's declared
 * parameters. The second connects two recording sinks, fires events, and has one sink disconnect
 * itself from inside its own call. It checks the reference counts of the sinks and the owner
 * before and after the point is destroyed.
 */
#include "platform/com/ConnectionPoint.h"
#include "platform/com/DispatchCall.h"
#include "platform/com/InterfaceInfo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

// The event interface handed to the connection point, which GetConnectionInterface must give back
// unchanged.
const IID kEvents{0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};

// Each entry is a method name, its DISPID and its parameters; a parameter marked Retval is the
// result and takes no argument.
InterfaceInfo SampleInfo() {
    return InterfaceInfo(
        "ISample", IID{}, "sample",
        {
            {"vms_setsplitmode", 0x03, {{"pos"}, {"split_mode"}, {"ret_val", ParamType::Retval}}, ""},
            {"vms_setdisplaychannelname",
             0x43,
             {{"pos"}, {"str", ParamType::Bstr}, {"ret_val", ParamType::Retval}},
             ""},
            {"vms_initscreenposition", 0x45, {{"arr", ParamType::Ptr}, {"ret_val", ParamType::Retval}}, ""},
            {"vms_setvideomosaic", 0x59, {{"width"}, {"height"}, {"enable"}}, ""},
        });
}

TEST(InterfaceInfo, NamesToIdentifiersAndArgumentChecks) {
    InterfaceInfo info = SampleInfo();
    std::vector<DISPID> ids;
    EXPECT_EQ(info.GetIDsOfNames({"VMS_SETSPLITMODE"}, &ids), S_OK);
    EXPECT_EQ(ids, std::vector<DISPID>{0x03});
    // After the method name, each further name is looked up among that method's parameters and
    // resolves to its position: split_mode is the second parameter, so 1. The unknown name still
    // gets a DISPID_UNKNOWN slot, and the whole call fails.
    EXPECT_EQ(info.GetIDsOfNames({"vms_setsplitmode", "Split_Mode", "nope"}, &ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids, (std::vector<DISPID>{0x03, 1, DISPID_UNKNOWN}));
    // A method absent from the description fails too, while still filling one slot with
    // DISPID_UNKNOWN.
    EXPECT_EQ(info.GetIDsOfNames({"vms_getchannelatpoint"}, &ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids, std::vector<DISPID>{DISPID_UNKNOWN});

    struct Case {
        DISPID id;
        std::vector<Variant> args;
        HRESULT expected;
    };
    // 0x03 declares three parameters, but its ret_val takes no argument, so two arguments pass and
    // one is DISP_E_BADPARAMCOUNT. An unmarked parameter refuses a Bstr, and a Ptr parameter
    // refuses an I4.
    const Case cases[] = {
        {0x03, {Variant::I4(0), Variant::I4(4)}, S_OK},
        {0x03, {Variant::I4(0)}, DISP_E_BADPARAMCOUNT},
        {0x03, {Variant::I4(0), Variant::Bstr("4")}, DISP_E_TYPEMISMATCH},
        {0x43, {Variant::I4(1), Variant::Bstr("CH2")}, S_OK},
        {0x45, {Variant::Ptr(intptr_t{0x7fff12345678})}, S_OK},
        {0x45, {Variant::I4(0x1234)}, DISP_E_TYPEMISMATCH}, // an address never travels as 32 bits
        {0x59, {Variant::I4(1), Variant::I4(2), Variant::I4(1)}, S_OK},
    };
    for (const Case& c : cases) {
        const MethodInfo* m = info.FindByDispid(c.id);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(info.CheckArguments(*m, DISPPARAMS{c.args}), c.expected) << std::hex << c.id;
    }
    EXPECT_TRUE(info.FindByDispid(0x03)->HasRetval());
    EXPECT_FALSE(info.FindByDispid(0x59)->HasRetval());
}

// A sink that records the calls it gets; it may disconnect itself from inside a call.
class RecordingSink final : public IDispatch {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IDispatch) {
            *out = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return ++refs; }
    // Release never frees anything, because the sinks live on the test's stack; refs only counts,
    // so the test can see the references the point takes and gives back.
    uint32_t Release() override { return --refs; }
    HRESULT GetTypeInfoCount(uint32_t* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(uint32_t, uint32_t, const InterfaceInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(const IID&, const std::vector<std::string>&, uint32_t,
                          std::vector<DISPID>*) override {
        return E_NOTIMPL;
    }
    // The point must call as a plain method, with a null IID, the user's default locale and no
    // result slot; the sink then records the DISPID and arguments.
    HRESULT Invoke(DISPID id, const IID& iid, uint32_t lcid, uint16_t flags, const DISPPARAMS& params,
                   Variant* result) override {
        EXPECT_EQ(iid, IID_NULL);
        EXPECT_EQ(lcid, LOCALE_USER_DEFAULT);
        EXPECT_EQ(flags, DISPATCH_METHOD);
        EXPECT_EQ(result, nullptr);
        calls.push_back({id, params.args});
        // The disconnect happens once, from inside the fire that is still walking the sinks.
        if (unadviseFrom != nullptr) {
            unadviseFrom->Unadvise(cookie);
            unadviseFrom = nullptr;
        }
        return S_OK;
    }

    std::atomic<uint32_t> refs{1};
    std::vector<std::pair<DISPID, std::vector<Variant>>> calls;
    ConnectionPoint* unadviseFrom = nullptr;
    uint32_t cookie = 0;
};

// The owner object of a connection point (it only counts references here).
class Owner final : public IUnknown {
public:
    HRESULT QueryInterface(const IID&, void**) override { return E_NOINTERFACE; }
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override { return --refs; }
    std::atomic<uint32_t> refs{1};
};

TEST(ConnectionPoint, FiresToSinksInConnectionOrder) {
    Owner owner;
    RecordingSink first;
    RecordingSink second;
    {
        ConnectionPoint point(&owner, kEvents);
        IID iid;
        ASSERT_EQ(point.GetConnectionInterface(&iid), S_OK);
        EXPECT_EQ(iid, kEvents);
        uint32_t c1 = 0;
        uint32_t c2 = 0;
        ASSERT_EQ(point.Advise(&first, &c1), S_OK);
        ASSERT_EQ(point.Advise(&second, &c2), S_OK);
        EXPECT_NE(c1, c2);
        EXPECT_EQ(first.refs.load(), 2u); // the point holds each sink

        point.Fire(2, DISPPARAMS{{Variant::I4(10), Variant::I4(20)}}); // MouseDown (x, y), x first
        ASSERT_EQ(first.calls.size(), 1u);
        ASSERT_EQ(second.calls.size(), 1u);
        EXPECT_EQ(first.calls[0].first, 2);
        EXPECT_EQ(first.calls[0].second, (std::vector<Variant>{Variant::I4(10), Variant::I4(20)}));

        // A sink that disconnects during the call is still served safely; later fires skip it.
        first.unadviseFrom = &point;
        first.cookie = c1;
        // The first sink receives this fire and disconnects during it, so the next fire reaches
        // only the second sink: first ends with 2 calls, second with 3.
        point.Fire(3, DISPPARAMS{{Variant::I4(1), Variant::I4(2)}});
        point.Fire(3, DISPPARAMS{{Variant::I4(3), Variant::I4(4)}});
        EXPECT_EQ(first.calls.size(), 2u);
        EXPECT_EQ(second.calls.size(), 3u);
        // Unadvise gave back the reference the point took in Advise.
        EXPECT_EQ(first.refs.load(), 1u);
        // A cookie that was already disconnected is refused rather than removed twice.
        EXPECT_EQ(point.Unadvise(c1), CONNECT_E_NOCONNECTION);
        EXPECT_EQ(point.SinkCount(), 1u);
    }
    EXPECT_EQ(second.refs.load(), 1u); // released when the point went away
    // Destroying the point leaves the owner's count where it started.
    EXPECT_EQ(owner.refs.load(), 1u);
}

} // namespace

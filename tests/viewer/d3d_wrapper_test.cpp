// The Direct3D device proxy: every operation reaches the same operation of the
// device behind it with the same arguments and hands back its result; query
// creation remembers the last two vertex-cache queries.
#include "d3d_wrapper.h"

#include "device_operations.h"
#include "recording_device.h"

#include <gtest/gtest.h>

#include <tuple>
#include <type_traits>

namespace
{
// A distinct value of each parameter type for the n-th argument of the run
// (enumerations excepted: no operation takes two of one enumeration, and
// arguments of different enumerations cannot be swapped without a compile error).
template <typename T> struct Argument
{
    static T make(int n)
    {
        if constexpr (std::is_pointer_v<T>)
            return reinterpret_cast<T>(uintptr_t(0x100000 + 0x40 * n));
        else if constexpr (std::is_floating_point_v<T>)
            return T(n) + T(0.25);
        else if constexpr (std::is_enum_v<T>)
            return static_cast<T>(1); // in the range of every enumeration
        else
            return T(n + 100);
    }
};
template <> struct Argument<const IID&>
{
    static const IID& make(int)
    {
        static const IID id = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
        return id;
    }
};

// Calls one operation of the proxy with distinct arguments and checks what the
// recording device behind it received and what came back.
template <typename C, typename R, typename... A>
void callThrough(const char* name, R (C::*operation)(A...), int index, int& seed, CRecordingDevice& device)
{
    // A braced list evaluates its elements in order, so the arguments get
    // seed, seed + 1, ... (a call through a lambda keeps the compiler from
    // warning about the unsequenced-looking seed++ in the expansion).
    [[maybe_unused]] const auto next = [&seed] { return seed++; };
    std::tuple<A...> arguments{Argument<A>::make(next())...};
    CRecordedCall expected{index, {}};
    std::apply([&](const auto&... a) { recordWords(expected.arguments, a...); }, arguments);
    const size_t before = device.calls.size();
    IDirect3DDevice9* proxy = &g_d3dWrapper;
    if constexpr (std::is_void_v<R>)
        std::apply([&](auto&&... a) { (proxy->*operation)(a...); }, arguments);
    else
    {
        const R result = std::apply([&](auto&&... a) { return (proxy->*operation)(a...); }, arguments);
        EXPECT_EQ(result, recordedResultAs<R>(index)) << name << ": result changed on the way back";
    }
    ASSERT_EQ(device.calls.size(), before + 1) << name;
    EXPECT_EQ(device.calls.back(), expected) << name << " reached operation " << device.calls.back().index;
}

TEST(D3DWrapper, EveryOperationForwardsWithItsArguments)
{
    CRecordingDevice device;
    g_d3dWrapperDevice = &device;
    int index = 0, seed = 0;
#define LF_CALL(Name) callThrough(#Name, &IDirect3DDevice9::Name, index++, seed, device);
    LF_DEVICE_OPERATIONS(LF_CALL)
#undef LF_CALL
    EXPECT_EQ(index, 119);
    EXPECT_EQ(device.calls.size(), 119u);
    // A failed query creation (the recorder's result is not D3D_OK) is not remembered.
    EXPECT_EQ(g_d3dWrapperNewerQuery, nullptr);
    g_d3dWrapperDevice = nullptr;
}

// Creates queries with a chosen result; each success hands out a new address.
class CQueryDevice : public CRecordingDevice
{
public:
    HRESULT result = D3D_OK;
    int made = 0;
    HRESULT STDMETHODCALLTYPE CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** query) override
    {
        record<HRESULT>(118, type, query);
        if (!query)
            return E_POINTER; // the proxy must always hand over a place for the query
        if (result == D3D_OK)
            *query = reinterpret_cast<IDirect3DQuery9*>(uintptr_t(0x1000 * ++made));
        return result;
    }
};

IDirect3DQuery9* query(int n)
{
    return reinterpret_cast<IDirect3DQuery9*>(uintptr_t(0x1000 * n));
}

TEST(D3DWrapper, CreateQueryRemembersTheLastTwoVertexCacheQueries)
{
    CQueryDevice device;
    g_d3dWrapperDevice = &device;
    g_d3dWrapperOlderQuery = g_d3dWrapperNewerQuery = nullptr;
    struct Step
    {
        D3DQUERYTYPE type;
        bool nullOut;
        HRESULT deviceResult;
        IDirect3DQuery9* older;
        IDirect3DQuery9* newer;
    };
    const Step steps[] = {
        {D3DQUERYTYPE_VCACHE, true, D3D_OK, nullptr, query(1)}, // support check still creates
        {D3DQUERYTYPE_VCACHE, false, D3D_OK, query(1), query(2)},
        {D3DQUERYTYPE_VCACHE, false, D3D_OK, query(2), query(3)}, // the first is forgotten
        {D3DQUERYTYPE_VCACHE, false, D3DERR_NOTAVAILABLE, query(2), query(3)},
        {D3DQUERYTYPE_OCCLUSION, false, D3D_OK, query(2), query(3)}, // made (4), not remembered
        {D3DQUERYTYPE_EVENT, true, D3D_OK, query(2), query(3)},
    };
    for (const Step& s : steps)
    {
        device.result = s.deviceResult;
        IDirect3DQuery9* out = nullptr;
        EXPECT_EQ(g_d3dWrapper.CreateQuery(s.type, s.nullOut ? nullptr : &out), s.deviceResult);
        EXPECT_EQ(g_d3dWrapperOlderQuery, s.older) << "type " << s.type;
        EXPECT_EQ(g_d3dWrapperNewerQuery, s.newer) << "type " << s.type;
        if (!s.nullOut && s.deviceResult == D3D_OK)
        {
            EXPECT_EQ(out, query(device.made));
        }
    }
    EXPECT_EQ(device.made, 5);
    g_d3dWrapperOlderQuery = g_d3dWrapperNewerQuery = nullptr;
    g_d3dWrapperDevice = nullptr;
}

// AddRef and Release count the device's references: the proxy has none.
class CCountedDevice : public CRecordingDevice
{
public:
    ULONG count = 1;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++count; }
    ULONG STDMETHODCALLTYPE Release() override { return --count; }
};

TEST(D3DWrapper, ReferenceCountsAreTheDevices)
{
    CCountedDevice device;
    g_d3dWrapperDevice = &device;
    EXPECT_EQ(g_d3dWrapper.AddRef(), 2u);
    EXPECT_EQ(g_d3dWrapper.AddRef(), 3u);
    EXPECT_EQ(device.count, 3u);
    EXPECT_EQ(g_d3dWrapper.Release(), 2u);
    g_d3dWrapperDevice = nullptr;
}
} // namespace

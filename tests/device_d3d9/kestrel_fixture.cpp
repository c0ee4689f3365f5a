/*
 * Builds the harness that the device tests run on: it starts a driver from the shared library and
 * records what that driver asks of Direct3D. SetUp makes the driver, init makes its device, and
 * only then are the buffer hooks attached, so init has to come before anything that uses device().
 * From there each new buffer passes through watchLocks, and its Lock calls land in the log shared
 * by lockLog, which SetUp empties. TearDown deletes the driver and clears the remembered device,
 * so that a test can run the pair again to start afresh.
 */
#include "kestrel_fixture.h"

#include "driver3d/vertex_buffer.h"
#include "util/matrix34.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

// The library resolves Direct3DCreate9 to this definition (the program exports
// it); it wraps the stand-in's object in the counting proxy.
extern "C" IDirect3D9* WINAPI Direct3DCreate9(UINT sdkVersion)
{
    using TCreate = IDirect3D9* (*)(UINT);
    // RTLD_NEXT searches the objects after this program, so the lookup skips this function and
    // cannot find itself. It runs once, on the first call.
    static TCreate real = reinterpret_cast<TCreate>(dlsym(RTLD_NEXT, "Direct3DCreate9"));
    IDirect3D9* d3d = real ? real(sdkVersion) : nullptr;
    return d3d ? new CCountingDirect3D(d3d) : nullptr;
}

namespace KestrelTest
{
namespace
{
// Buffer locks are observed by giving each new buffer a copy of its vtable
// whose Lock entry records the call first. Lock is slot 11 of both buffer
// interfaces (3 IUnknown + 8 resource methods before it).
const int LOCK_SLOT = 11;
// Has to stay above LOCK_SLOT, since the hook is written inside the copied range.
const int VTABLE_COPY = 40;
using TLock = HRESULT (*)(void*, UINT, UINT, void**, DWORD);
TLock g_realVertexLock = nullptr;
TLock g_realIndexLock = nullptr;

HRESULT recordVertexLock(void* self, UINT offset, UINT size, void** data, DWORD flags)
{
    lockLog().push_back({self, offset, size, flags});
    return g_realVertexLock(self, offset, size, data, flags);
}

HRESULT recordIndexLock(void* self, UINT offset, UINT size, void** data, DWORD flags)
{
    lockLog().push_back({self, offset, size, flags});
    return g_realIndexLock(self, offset, size, data, flags);
}

// Swaps the object's vtable pointer for a patched copy, so other objects of the same class keep
// theirs. Call it once per object: a second call would read the hook as the real Lock, which would
// then call itself without end. The saved function is shared by all buffers of one kind.
void watchLocks(void* object, TLock& real, TLock hook)
{
    void** vtable = *static_cast<void***>(object);
    // The copies live as long as the program: buffers may outlive a test.
    static std::vector<std::unique_ptr<void*[]>> copies;
    // The two extra entries hold the words that the C++ ABI keeps before a vtable's first
    // function, the offset to the top and the type information. An object's pointer aims past
    // them, hence vtable - 2 for the source and copy + 2 for the result; Lock thus sits at
    // copy[13].
    copies.emplace_back(new void*[VTABLE_COPY + 2]);
    void** copy = copies.back().get();
    std::memcpy(copy, vtable - 2, sizeof(void*) * (VTABLE_COPY + 2));
    real = reinterpret_cast<TLock>(vtable[LOCK_SLOT]);
    copy[2 + LOCK_SLOT] = reinterpret_cast<void*>(hook);
    *static_cast<void***>(object) = copy + 2;
}

void onVertexBuffer(IDirect3DVertexBuffer9* buffer, UINT, DWORD, D3DPOOL)
{
    watchLocks(buffer, g_realVertexLock, &recordVertexLock);
}

void onIndexBuffer(IDirect3DIndexBuffer9* buffer, UINT, DWORD, D3DPOOL)
{
    watchLocks(buffer, g_realIndexLock, &recordIndexLock);
}

void* library()
{
    static void* handle = []
    {
        // RTLD_NOW makes an unresolved symbol fail here, with a dlerror text, and not in the
        // middle of a test.
        void* h = dlopen(KESTREL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!h)
            ADD_FAILURE() << dlerror();
        return h;
    }();
    return handle;
}
} // namespace

std::vector<CLockRecord>& lockLog()
{
    static std::vector<CLockRecord> log;
    return log;
}

Driver3D::IDriver* createDriver()
{
    using TCreate = Driver3D::CDriverDX9* (*)();
    // dlsym needs the mangled name, because the function has C++ linkage; a change to its
    // signature changes this string.
    auto create = reinterpret_cast<TCreate>(dlsym(library(), "_Z15CreateDX9Driverv"));
    if (!create)
        return nullptr;
    // CDriverDX9 is only declared here, so static_cast cannot convert it. The reinterpret_cast
    // holds as long as the IDriver base sits at offset zero.
    return reinterpret_cast<Driver3D::IDriver*>(create());
}

void deleteDriver(Driver3D::IDriver* driver)
{
    using TDelete = void (*)(Driver3D::CDriverDX9*);
    auto destroy = reinterpret_cast<TDelete>(dlsym(library(), "_Z15DeleteDX9DriverPN8Driver3D10CDriverDX9E"));
    ASSERT_NE(destroy, nullptr);
    destroy(reinterpret_cast<Driver3D::CDriverDX9*>(driver));
}

void screenSpace(Driver3D::IDriver* driver, float width, float height)
{
    driver->setWorldMatrix(Util::CMatrix34::Identity);
    driver->setViewMatrix(Util::CMatrix34::Identity);
    driver->setScreenOrthographic(width, height, true);
}

void drawScreenQuad(Driver3D::IDriver* driver, float x0, float y0, float x1, float y1, float z)
{
    Driver3D::IVertexBuffer* quad = driver->createVertexBuffer(0x800081, 0, Driver3D::BUFFER_STREAMED);
    const float corners[4][5] = {
        {x0, y0, z, 0.f, 0.f}, {x1, y0, z, 1.f, 0.f}, {x1, y1, z, 1.f, 1.f}, {x0, y1, z, 0.f, 1.f}};
    // Four corners of five floats, x y z u v, make 80 bytes, so the vertex format asked for above
    // must have a stride of 20.
    std::memcpy(quad->lock(4), corners, sizeof corners);
    quad->unlock();
    driver->setVertexBuffer(quad);
    driver->drawQuads(0, 1);
    delete quad;
}

Driver3D::CStateBlock showing(Driver3D::CTexture* texture)
{
    const int32_t source = texture ? Driver3D::TA_TEXTURE : Driver3D::TA_DIFFUSE;
    Driver3D::CStateBlock block;
    block.enableDepthTest(false);
    block.enableDepthWrite(false);
    block.cullMode = Driver3D::CULL_NONE;
    block.setColorStage(0, source, Driver3D::TA_DIFFUSE, Driver3D::TOP_SELECTARG1);
    block.setAlphaStage(0, source, Driver3D::TA_DIFFUSE, Driver3D::TOP_SELECTARG1);
    block.textures[0] = texture;
    return block;
}

void CDriverTest::SetUp()
{
    D3D9StandIn::resetTestHooks();
    lockLog().clear();
    driver = createDriver();
    ASSERT_NE(driver, nullptr);
}

void CDriverTest::init(const Driver3D::CDisplaySettings& settings)
{
    driver->init(settings, "kestrel test", false, 0);
    ASSERT_NE(device(), nullptr);
    device()->onVertexBufferCreated = &onVertexBuffer;
    device()->onIndexBufferCreated = &onIndexBuffer;
    driver->applyDefaultStates();
}

void CDriverTest::TearDown()
{
    if (driver)
        deleteDriver(driver);
    driver = nullptr;
    CCountingDirect3D::lastDevice() = nullptr;
    D3D9StandIn::resetTestHooks();
}

std::vector<std::string> CDriverTest::callsStartingWith(const std::string& prefix) const
{
    std::vector<std::string> out;
    for (const std::string& call : device()->calls)
        if (call.compare(0, prefix.size(), prefix) == 0)
            out.push_back(call);
    return out;
}
} // namespace KestrelTest

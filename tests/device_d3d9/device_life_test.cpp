// Driver creation, device creation with its fallbacks and failure texts, loss
// and reset, shutdown and the leak report, through the loaded library.
#include "kestrel_fixture.h"
#include "test_kinds.h"

#include "util/smart_ptr.h"

#include <dlfcn.h>
#include <elf.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>

using namespace KestrelTest;
using Driver3D::CDisplaySettings;

namespace
{
// Returns the text of the exception init throws, or an empty string when init succeeds, so a test
// can compare the outcome with one EXPECT_EQ. An exception not derived from std::exception passes
// through.
std::string initFailure(Driver3D::IDriver* driver, const CDisplaySettings& settings)
{
    try
    {
        driver->init(settings, "kestrel test", false, 0);
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return std::string();
}
} // namespace

TEST_F(CDriverTest, ConstructedDriverHasDefaultsAndNoDevice)
{
    // No init has run yet, so these values can only come from construction.
    const CDisplaySettings& s = driver->getSettings();
    EXPECT_EQ(s.x, 100);
    EXPECT_EQ(s.y, 100);
    EXPECT_EQ(s.width, 800);
    EXPECT_EQ(s.height, 600);
    EXPECT_EQ(s.bitsPerPixel, 32);
    EXPECT_FALSE(s.fullscreen);
    EXPECT_EQ(s.multiSampleType, 0);
    EXPECT_TRUE(driver->isSceneEnded());
    EXPECT_EQ(driver->getReserved(), 0);
    EXPECT_EQ(driver->getWindow()->hwnd, nullptr);
    EXPECT_EQ(driver->getWindow()->device, nullptr);
}

TEST_F(CDriverTest, InitCreatesWindowDeviceAndCapabilities)
{
    init();
    EXPECT_NE(driver->getWindow()->hwnd, nullptr);
    EXPECT_EQ(driver->getWindow()->device, static_cast<IDirect3DDevice9*>(device()));
    const Driver3D::CDriverCaps& caps = driver->getCaps();
    EXPECT_EQ(caps.driverType, 0);
    EXPECT_EQ(caps.reserved1, 1);
    EXPECT_GT(caps.numTextureStages, 0);
    // The stage and target counts are checked as ranges, so the test does not depend on the exact
    // figures the device reports.
    EXPECT_LE(caps.numTextureStages, 8);
    EXPECT_LE(caps.numRenderTargets, 4);
    EXPECT_TRUE(caps.renderTargetFormats[0] && caps.renderTargetFormats[1] && caps.renderTargetFormats[3]);
    // These two checks compare the capabilities with each other: entries 2 and 24 have to agree,
    // and entry 4 has to match depthTextures, whether or not the device supports them.
    EXPECT_EQ(caps.renderTargetFormats[2], caps.renderTargetFormats[24]);
    EXPECT_EQ(caps.renderTargetFormats[4], caps.depthTextures);
    // The expected number follows the reported shader version: 8 constants below major version 2,
    // 32 from there on.
    EXPECT_EQ(caps.numPixelShaderConstants, caps.pixelShaderMajor < 2 ? 8 : 32);
    EXPECT_EQ(driver->getBackBufferWidth(), 800);
    EXPECT_EQ(driver->getBackBufferHeight(), 600);
    EXPECT_EQ(driver->getFrameCount(), 0u);
    Driver3D::CWindowState state;
    driver->getWindowState(state);
    EXPECT_TRUE(state.maximised);
    EXPECT_FALSE(state.closeRequested);
    EXPECT_EQ(state.clientWidth, 800);
    EXPECT_EQ(state.clientHeight, 600);
    EXPECT_LE(driver->getMaxClipPlanes(), 6);
}

TEST_F(CDriverTest, MultisampleTypesAreClampedAndRefusedOnesFallBackToNone)
{
    // One row per request. In {20, true, 16, 0} the 20 is clamped to 16, the device refuses 16,
    // the next request is 0, and getSettings reports 0. A request of 1 goes out as 0 straight
    // away, with no refusal involved.
    struct Case
    {
        int asked;
        bool refuse;
        int firstRequest; // what the device is asked for first
        int used;         // what getSettings reports
    };
    const Case cases[] = {
        {1, false, 0, 0},
        {20, true, 16, 0},
        {4, true, 4, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.asked);
        D3D9StandIn::TestHooks hooks;
        hooks.refuseMultisample = c.refuse;
        // The hooks act on device creation, so they have to be in place before init.
        D3D9StandIn::setTestHooks(hooks);
        // The request list is static and not tied to one driver. Without clearing it, front()
        // would still show the first request of an earlier row.
        CCountingDirect3D::multisampleRequests().clear();
        CDisplaySettings settings;
        settings.multiSampleType = c.asked;
        init(settings);
        // Stops the test here when nothing was requested, because front() and back() on an empty
        // list are undefined.
        ASSERT_FALSE(CCountingDirect3D::multisampleRequests().empty());
        EXPECT_EQ(CCountingDirect3D::multisampleRequests().front(), c.firstRequest);
        // The last request is the one that got a device. For the refused rows it is the retry; for
        // the first row it is also the first request.
        EXPECT_EQ(CCountingDirect3D::multisampleRequests().back(), 0);
        EXPECT_EQ(driver->getSettings().multiSampleType, c.used);
        // Shuts down so that the next row can call init on the same driver.
        driver->shutdown();
    }
}

TEST_F(CDriverTest, MultisampleListNeverHoldsOneOrSixteen)
{
    init();
    std::vector<int32_t> types;
    // The list must start with 0, so running without multisampling is always on offer, and hold
    // nothing else outside 2 to 15. A request for 16 still reaches the device, as the clamping
    // test shows, but 16 is not listed.
    driver->getMultiSampleTypes(driver->getSettings(), types);
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.front(), 0);
    for (int32_t t : types)
        EXPECT_TRUE(t != 1 && t != 16 && t >= 0 && t < 16) << t;
}

TEST_F(CDriverTest, RefusedDeviceThrowsTheReason)
{
    // The E_FAIL row covers a result that has no text of its own. The whole message is compared,
    // so prefix and reason must match the library's letter for letter: D3DERR_NOTAVAILABLE gives
    // "unable to create the D3D device. D3D Err = : not available".
    const struct
    {
        HRESULT result;
        const char* reason;
    } cases[] = {
        {D3DERR_OUTOFVIDEOMEMORY, "out of video memory"},
        {D3DERR_NOTAVAILABLE, "not available"},
        {D3DERR_INVALIDCALL, "invalid call"},
        {E_FAIL, "unknwow error"},
    };
    for (const auto& c : cases)
    {
        D3D9StandIn::TestHooks hooks;
        hooks.createDeviceResult = c.result;
        D3D9StandIn::setTestHooks(hooks);
        CDisplaySettings settings;
        settings.multiSampleType = 4; // tried with 4, then without: both refused
        EXPECT_EQ(initFailure(driver, settings),
                  std::string("unable to create the D3D device. D3D Err = : ") + c.reason);
        // Shutdown also has to work after an init that threw, and the next row then starts over on
        // the same driver.
        driver->shutdown();
    }
}

TEST_F(CDriverTest, LostDeviceReleasesDynamicBuffersAndResetRebuildsThem)
{
    init();
    Driver3D::IVertexBuffer* dynamicVertices = driver->createVertexBuffer(0x1, 4, Driver3D::BUFFER_DYNAMIC);
    Driver3D::IIndexBuffer* dynamicIndices = driver->createIndexBuffer(6, Driver3D::BUFFER_DYNAMIC);
    Driver3D::IIndexBuffer* managedIndices = driver->createIndexBuffer(3, Driver3D::BUFFER_MANAGED);
    // The flags of all three buffers are taken once before the loss, so that what the later calls
    // return stems from the loss and not from creation.
    for (auto* b : {dynamicVertices})
        b->takeContentsLost(true);
    dynamicIndices->takeContentsLost(true);
    managedIndices->takeContentsLost(true);
    uint16_t* kept = managedIndices->lockRange(0);
    ASSERT_NE(kept, nullptr);
    // Three different values, so that the check after the reset can tell kept contents from a
    // freshly made buffer.
    kept[0] = 7;
    kept[1] = 8;
    kept[2] = 9;
    managedIndices->unlock();

    // The loss is simulated on the device behind the counting proxy, so the real pointer is needed
    // here.
    IDirect3DDevice9* real = device()->real();
    D3D9StandIn::setDeviceLost(real, true);
    // The driver notices the loss inside this call and releases its dynamic buffers there, so the
    // buffer checks have to come after it.
    EXPECT_EQ(driver->testCooperativeLevel(), Driver3D::DEVICE_LOST);
    EXPECT_EQ(driver->testCooperativeLevel(), Driver3D::DEVICE_LOST); // the release runs once
    EXPECT_TRUE(dynamicVertices->takeContentsLost(false));
    EXPECT_TRUE(dynamicIndices->takeContentsLost(false));
    // Direct3D keeps a copy of managed resources in system memory. The index data therefore
    // survives, and no loss is reported for it.
    EXPECT_FALSE(managedIndices->takeContentsLost(false));
    EXPECT_EQ(dynamicVertices->lockRange(0), nullptr); // no device buffer while lost

    // The end of the loss does not make the device usable by itself. The level goes from
    // DEVICE_LOST to DEVICE_NEEDS_RESET and reaches DEVICE_OK only after the host calls reset.
    D3D9StandIn::setDeviceLost(real, false);
    EXPECT_EQ(driver->testCooperativeLevel(), Driver3D::DEVICE_NEEDS_RESET);
    driver->reset();
    EXPECT_EQ(driver->testCooperativeLevel(), Driver3D::DEVICE_OK);
    // The same buffer objects can be locked again after the reset, so the host keeps its pointers.
    // It only has to refill the dynamic ones.
    EXPECT_NE(dynamicVertices->lockRange(0), nullptr);
    dynamicVertices->unlock();
    EXPECT_NE(dynamicIndices->lockRange(0), nullptr);
    dynamicIndices->unlock();
    const uint16_t* after = managedIndices->lockRange(0);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after[0], 7);
    EXPECT_EQ(after[2], 9);
    managedIndices->unlock();
    EXPECT_EQ(driver->getBackBufferWidth(), 800);

    // All three are deleted before the shutdown, so the report must count none. A buffer counted
    // again when the reset rebuilt it would show up as a number above 0.
    delete dynamicVertices;
    delete dynamicIndices;
    delete managedIndices;
    CStderrCapture log;
    driver->shutdown();
    const std::string text = log.text();
    EXPECT_NE(text.find("Num vertex_buffer   Rsc Left = 0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Num index_buffer    Rsc Left = 0\n"), std::string::npos) << text;
}

TEST_F(CDriverTest, ChangedSettingsWaitForReset)
{
    init();
    CDisplaySettings settings = driver->getSettings();
    settings.width = 640;
    settings.height = 480;
    // changeSettings only records the new size. The back buffer stays at 800 until reset, and the
    // driver asks for that reset through the cooperative level although the device was never lost.
    driver->changeSettings(settings);
    EXPECT_EQ(driver->getBackBufferWidth(), 800);
    EXPECT_EQ(driver->testCooperativeLevel(), Driver3D::DEVICE_NEEDS_RESET);
    // Asking a second time shows that the query does not use up the pending change; only reset
    // does.
    EXPECT_EQ(driver->testCooperativeLevel(), Driver3D::DEVICE_NEEDS_RESET);
    driver->reset();
    EXPECT_EQ(driver->testCooperativeLevel(), Driver3D::DEVICE_OK);
    EXPECT_EQ(driver->getBackBufferWidth(), 640);
    EXPECT_EQ(driver->getBackBufferHeight(), 480);
}

TEST_F(CDriverTest, LeakReportListsEveryKindAndForgottenVertexBuffers)
{
    init();
    // Left alive through the shutdown on purpose, so that one count in the report is 1 and the
    // buffer gets a line of its own.
    Driver3D::IVertexBuffer* forgotten = driver->createVertexBuffer(0x1, 3, Driver3D::BUFFER_MANAGED);
    CStderrCapture log;
    driver->shutdown();
    const std::vector<std::string> lines = log.lines();
    // The order, the padding and the tabs are all part of the comparison. A new kind of resource
    // in the report needs its line here and a new count in the cache test below.
    const std::vector<std::string> expected = {
        "Num tex Rsc Left = 0",
        "Num tex_drv_info    Rsc Left = 0",
        "Num vertex_shader   Rsc Left = 0",
        "Num pixel_shader    Rsc Left = 0",
        "Num shared_vertex_shader   Rsc Left = 0",
        "Num shared_pixel_shader    Rsc Left = 0",
        "Num vertex_buffer   Rsc Left = 1",
        "", // the forgotten buffer's line, checked below
        "Num index_buffer    Rsc Left = 0",
        "Num font\t\t     Rsc Left = 0",
        "Num occlusion query Rsc Left = 0",
    };
    ASSERT_EQ(lines.size(), expected.size()) << log.text();
    for (size_t i = 0; i < lines.size(); ++i)
    {
        if (i == 7)
            continue;
        EXPECT_EQ(lines[i], expected[i]);
    }
    EXPECT_EQ(lines[7].rfind("VB ", 0), 0u);
    EXPECT_NE(lines[7].find(" was not freed"), std::string::npos);
    // The host still owns the buffer after the shutdown, and deleting it without a device has to
    // work.
    delete forgotten;
}

// The report counts what the host left: idle cached device textures are the
// layer's own and are gone by then.
TEST_F(CDriverTest, LeakReportComesAfterTheTextureCacheIsEmptied)
{
    driver->init(CDisplaySettings(), "kestrel test", false, 4);
    {
        Util::CSmartPtr<Driver3D::CTexture> shared = new CTestTexture2D("shared");
        const uint32_t white = 0xFFFFFFFF;
        Util::CBitmap& bitmap = static_cast<CTestTexture2D*>(shared.get())->bitmap;
        // 2 x 2 pixels of 4 bytes each make 16 bytes, filled by four copies at offsets 0, 4, 8 and
        // 12.
        bitmap.create(2, 2, Util::CBitmap::PixelRGBA);
        for (int i = 0; i < 4; ++i)
            std::memcpy(bitmap.getLevelData(0) + i * 4, &white, 4);
        Driver3D::CStateBlock block = showing(shared);
        // The first call makes the driver build a device texture from the bitmap. The second, with
        // the slot empty, unbinds it, so that the driver's current state no longer refers to it
        // when the scope ends.
        driver->setStateBlock(block);
        block.textures[0] = nullptr;
        driver->setStateBlock(block);
    } // dropped: its device texture waits in the idle cache
    CStderrCapture log;
    driver->shutdown();
    const std::vector<std::string> lines = log.lines();
    // Ten lines are the eleven of the previous test without the one for a forgotten buffer.
    ASSERT_EQ(lines.size(), 10u) << log.text();
    // The leading space in " = 0" matters: a count of 10 ends in "= 10" and fails. A line shorter
    // than four characters would make substr throw, which also fails the test.
    for (const std::string& line : lines)
        EXPECT_EQ(line.substr(line.size() - 4), " = 0") << line;
}

// A query the host still holds after shutdown was destroyed with the device;
// destroying it again must not touch freed memory.
TEST_F(CDriverTest, AQueryDestroyedAfterShutdownIsIgnored)
{
    init();
    Driver3D::IOcclusionQuery* query = driver->createOcclusionQuery();
    ASSERT_NE(query, nullptr);
    // Two cases are prepared: query is still alive when the driver shuts down, while kept has
    // already been destroyed by the host and only its pointer remains.
    Driver3D::IOcclusionQuery* kept = driver->createOcclusionQuery();
    ASSERT_NE(kept, nullptr);
    driver->destroyOcclusionQuery(kept);
    {
        CStderrCapture log;
        driver->shutdown();
        // The count is 0 although the host never destroyed query, because the driver destroys its
        // remaining queries before it reports.
        EXPECT_NE(log.text().find("Num occlusion query Rsc Left = 0"), std::string::npos) << log.text();
    }
    // Both pointers are stale now, one through the shutdown and one through the earlier destroy,
    // and the driver has to ignore either.
    driver->destroyOcclusionQuery(query);
    driver->destroyOcclusionQuery(kept);
    // A new device's queries are the driver's again.
    init();
    // If the driver went on ignoring queries after the second init, this one would be left over
    // and the last report would not say 0.
    Driver3D::IOcclusionQuery* again = driver->createOcclusionQuery();
    ASSERT_NE(again, nullptr);
    driver->destroyOcclusionQuery(again);
    CStderrCapture log;
    driver->shutdown();
    EXPECT_NE(log.text().find("Num occlusion query Rsc Left = 0"), std::string::npos) << log.text();
}

TEST_F(CDriverTest, DestroyingWithoutShutdownReportsOnce)
{
    init();
    CStderrCapture log;
    deleteDriver(driver);
    // The object is gone, so the fixture must not be left with a dangling pointer.
    driver = nullptr;
    const std::string text = log.text();
    size_t count = 0;
    // Each search starts one character after the last hit, so every report is counted once. A
    // second report during destruction would give 2.
    for (size_t at = text.find("Num tex Rsc Left = "); at != std::string::npos;
         at = text.find("Num tex Rsc Left = ", at + 1))
        ++count;
    EXPECT_EQ(count, 1u) << text;
}

// Leaving full screen at shutdown needs a reset; when the device is lost
// right then, the reset fails. A direct shutdown still tears everything down
// and then reports the failure; destroying the driver only logs it.
TEST_F(CDriverTest, FailedResetWhenLeavingFullScreenAtShutdown)
{
    CDisplaySettings settings;
    settings.fullscreen = true;
    settings.multiSampleType = 2; // the reset is retried without multisampling first
    // Each pass destroys its driver and ends with a new one, so the second pass starts clean and
    // the fixture has a driver at the end.
    for (const bool direct : {true, false})
    {
        SCOPED_TRACE(direct ? "shutdown" : "destructor");
        init(settings);
        ASSERT_NE(driver->getWindow()->device, nullptr);
        // The device is lost only after init has succeeded, so the reset during shutdown is the
        // step that fails.
        D3D9StandIn::setDeviceLost(device()->real(), true);
        CStderrCapture log;
        if (direct)
        {
            try
            {
                driver->shutdown();
                // Reached only when shutdown returns normally, which would mean that the failure
                // was swallowed.
                ADD_FAILURE() << "shutdown did not report the failed reset";
            }
            catch (const std::runtime_error& e)
            {
                EXPECT_STREQ(e.what(), "Couldn't reset the D3D device");
            }
            // Device, window and full-screen flag are already cleared when the exception arrives,
            // so the host can catch it and carry on without cleaning up.
            EXPECT_EQ(driver->getWindow()->device, nullptr);
            EXPECT_EQ(driver->getWindow()->hwnd, nullptr);
            EXPECT_FALSE(driver->getSettings().fullscreen);
            deleteDriver(driver); // nothing is left to shut down
        }
        else
        {
            // A destructor that lets an exception out normally ends the program through
            // std::terminate, so the failure has to be caught inside and logged.
            EXPECT_NO_THROW(deleteDriver(driver));
        }
        driver = nullptr;
        const std::vector<std::string> lines = log.lines();
        // Whole lines are counted. A direct shutdown reports through the exception and logs
        // nothing, and the capture also covers the deleteDriver after it, so a second attempt
        // would show here.
        const size_t failures = std::count(lines.begin(), lines.end(), "Couldn't reset the D3D device");
        EXPECT_EQ(failures, direct ? 0u : 1u) << log.text();
        EXPECT_NE(std::find(lines.begin(), lines.end(), "Num tex Rsc Left = 0"), lines.end()) << log.text();
        driver = createDriver();
    }
}

TEST_F(CDriverTest, PresentCountsFramesAndZeroesStatistics)
{
    init();
    // Draws are counted only while statistics are enabled.
    driver->enableStats(true);
    Driver3D::IVertexBuffer* vb = driver->createVertexBuffer(0x1, 3, Driver3D::BUFFER_MANAGED);
    driver->setVertexBuffer(vb);
    driver->beginScene();
    EXPECT_FALSE(driver->isSceneEnded());
    driver->drawTriList(0, 1);
    driver->endScene();
    EXPECT_TRUE(driver->isSceneEnded());
    Driver3D::CDriverStats stats;
    driver->getStats(stats);
    EXPECT_EQ(stats.drawCalls, 1u);
    driver->present();
    // The second present has no scene before it and still counts: the frame count follows present,
    // not beginScene and endScene.
    driver->present();
    EXPECT_EQ(driver->getFrameCount(), 2u);
    driver->getStats(stats);
    EXPECT_EQ(stats.drawCalls, 0u);
    EXPECT_EQ(stats.primitives, 0u);
    delete vb;
}

namespace
{
struct CDynamicSymbol
{
    // Mangled, as it stands in the string table.
    std::string name;
    // False for a symbol the file only refers to, that is, an import.
    bool defined;
};

// The dynamic symbol table (.dynsym) of a 64-bit ELF file, without its null
// first entry and without local symbols. Empty when the file cannot be read.
std::vector<CDynamicSymbol> dynamicSymbols(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<CDynamicSymbol> symbols;
    Elf64_Ehdr header;
    if (bytes.size() < sizeof(header))
        return symbols;
    // Headers and symbols are copied out with memcpy because the bytes in a string need not be
    // aligned for the ELF structures.
    std::memcpy(&header, bytes.data(), sizeof(header));
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_shentsize != sizeof(Elf64_Shdr) ||
        header.e_shoff + uint64_t(header.e_shnum) * sizeof(Elf64_Shdr) > bytes.size())
        return symbols;
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    std::memcpy(sections.data(), bytes.data() + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
    for (const Elf64_Shdr& table : sections)
    {
        // For a dynamic symbol table, sh_link is the index of the section holding its names. It is
        // checked before it is used as an index.
        if (table.sh_type != SHT_DYNSYM || table.sh_link >= sections.size())
            continue;
        const Elf64_Shdr& strings = sections[table.sh_link];
        if (table.sh_offset + table.sh_size > bytes.size() ||
            strings.sh_offset + strings.sh_size > bytes.size())
            return symbols;
        // An entry takes 24 bytes, so a table of 72 bytes holds three and entries 1 and 2 are
        // read. An empty table gives no passes.
        for (uint64_t i = 1; i < table.sh_size / sizeof(Elf64_Sym); ++i)
        {
            Elf64_Sym symbol;
            std::memcpy(&symbol, bytes.data() + table.sh_offset + i * sizeof(Elf64_Sym), sizeof(symbol));
            // Skipping names that start outside the string table also keeps the subtraction in the
            // length limit below from wrapping around.
            if (ELF64_ST_BIND(symbol.st_info) == STB_LOCAL || symbol.st_name >= strings.sh_size)
                continue;
            const char* name = bytes.data() + strings.sh_offset + symbol.st_name;
            // strnlen stops at the end of the string table, so a last name without a terminator is
            // not read past it.
            symbols.push_back({std::string(name, strnlen(name, strings.sh_size - symbol.st_name)),
                               symbol.st_shndx != SHN_UNDEF});
        }
    }
    return symbols;
}

// Names of the shader translation code linked into the device library.
bool isTranslatorSymbol(const std::string& name)
{
    std::string lower = name;
    // std::tolower is undefined for negative values, hence the unsigned char parameter.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    // Mangled names contain their identifiers in plain letters, so a substring search needs no
    // demangling. "spirv" does not contain "spv", so both are listed.
    for (const char* part : {"glslang", "spv", "spirv"})
        if (lower.find(part) != std::string::npos)
            return true;
    return false;
}
} // namespace

// The device library exports its two entry points and nothing else, and the
// translation code linked into it never binds to another copy: it neither
// exports nor imports any of it, and this program exports none of its own.
TEST(KestrelLibrary, ExportsOnlyTheTwoEntryPoints)
{
    const std::vector<CDynamicSymbol> symbols = dynamicSymbols(KESTREL_LIBRARY);
    ASSERT_FALSE(symbols.empty()) << KESTREL_LIBRARY;
    std::set<std::string> exported;
    for (const CDynamicSymbol& symbol : symbols)
    {
        // Ordinary imports, such as those from the C library, are fine; only translator names
        // among them fail the test.
        if (symbol.defined)
            exported.insert(symbol.name);
        else
            EXPECT_FALSE(isTranslatorSymbol(symbol.name)) << "imported: " << symbol.name;
    }
    EXPECT_EQ(exported,
              (std::set<std::string>{"_Z15CreateDX9Driverv", "_Z15DeleteDX9DriverPN8Driver3D10CDriverDX9E"}));

    for (const CDynamicSymbol& symbol : dynamicSymbols("/proc/self/exe"))
        EXPECT_FALSE(symbol.defined && isTranslatorSymbol(symbol.name))
            << "the test program exports " << symbol.name;

    // RTLD_NOW resolves every function at load time, so a missing one fails here and not at its
    // first call. RTLD_LOCAL keeps the library's symbols out of the global scope.
    void* handle = dlopen(KESTREL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    EXPECT_NE(dlsym(handle, "_Z15CreateDX9Driverv"), nullptr);
    EXPECT_NE(dlsym(handle, "_Z15DeleteDX9DriverPN8Driver3D10CDriverDX9E"), nullptr);
    dlclose(handle);
}

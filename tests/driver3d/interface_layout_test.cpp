// The device interface and its object interfaces are called across the
// library boundary by slot, so their virtual slot order is part of the
// contract. With the Itanium C++ ABI a pointer to a virtual member function
// holds 1 + its byte offset in the vtable, which lets the order be checked.
#include "driver3d/driver.h"
#include "driver3d/drv_wnd.h"
#include "driver3d/shader_base.h"
#include "driver3d/shader_drv_info.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Driver3D;

namespace
{
// Recovers a virtual method's vtable index from the bits of a pointer to it. With 8-byte pointers
// a first word of 17 means byte offset 16, which is index 2. The template parameter lets one
// function take methods of different classes and signatures, but the name of an overloaded method
// can't be passed, because the compiler could not tell which F is meant.
template <class F> int vtableIndex(F f)
{
    // The pointer is two words, the function part and an adjustment to this. On an ABI with
    // another size the build stops here, before the copy below could read past f or miss part of
    // it.
    static_assert(sizeof(F) == 2 * sizeof(uintptr_t), "Itanium member-function pointer");
    uintptr_t raw[2];
    // The language has no cast from a member-function pointer to an integer, so the bytes are
    // copied.
    std::memcpy(raw, &f, sizeof raw);
    // For a non-virtual method the first word is the function's address, which is even, so the low
    // bit tells the two kinds apart. The resulting -1 matches no expected index, so a method that
    // stops being virtual fails its row.
    if ((raw[0] & 1) == 0)
        return -1; // not virtual
    // Taking off the 1 leaves the byte offset, and each entry is one pointer wide: 865 gives 864 /
    // 8 = 108.
    return int((raw[0] - 1) / sizeof(void*));
}

// A virtual destructor takes two vtable entries (complete and deleting); the
// slots after it are shifted by one.
constexpr int kDestructorEntries = 2;
} // namespace

// Makes one table row: the method's name as text for the failure message, its actual index, and
// the expected slot. The values are filled in by position, so the row structs of both tests must
// keep the order name, index, slot.
#define SLOT(cls, op, slot)                                                                                  \
    {                                                                                                        \
#op, vtableIndex(&cls::op), slot                                                                     \
    }

// Slots are numbered from 1, starting after the destructor. A caller and a library built
// separately agree on positions and not on names, so a virtual inserted, removed or moved in
// IDriver shifts those behind it, and a call would land in another function. A method added at the
// end leaves the existing slots alone; it would take number 108 here, and the count below the
// table would rise with it.
TEST(InterfaceLayout, DeviceInterfaceSlotOrder)
{
    const struct
    {
        const char* name;
        int index;
        int slot;
    } ops[] = {
        SLOT(IDriver, getUtil3D, 1),
        SLOT(IDriver, getDisplayModes, 2),
        SLOT(IDriver, getMultiSampleTypes, 3),
        SLOT(IDriver, init, 4),
        SLOT(IDriver, changeSettings, 5),
        SLOT(IDriver, shutdown, 6),
        SLOT(IDriver, getSettings, 7),
        SLOT(IDriver, isFullscreen, 8),
        SLOT(IDriver, getAvailableTextureMem, 9),
        SLOT(IDriver, getBackBufferWidth, 10),
        SLOT(IDriver, getBackBufferHeight, 11),
        SLOT(IDriver, readBackBuffer, 12),
        SLOT(IDriver, getWindow, 13),
        SLOT(IDriver, getWindowState, 14),
        SLOT(IDriver, enableStats, 15),
        SLOT(IDriver, getStats, 16),
        SLOT(IDriver, testCooperativeLevel, 17),
        SLOT(IDriver, reset, 18),
        SLOT(IDriver, beginScene, 19),
        SLOT(IDriver, endScene, 20),
        SLOT(IDriver, isSceneEnded, 21),
        SLOT(IDriver, clear, 22),
        SLOT(IDriver, present, 23),
        SLOT(IDriver, getFrameCount, 24),
        SLOT(IDriver, pumpMessages, 25),
        SLOT(IDriver, setScissor, 26),
        SLOT(IDriver, getScissor, 27),
        SLOT(IDriver, setDepthRange, 28),
        SLOT(IDriver, getDepthRange, 29),
        SLOT(IDriver, getMaxClipPlanes, 30),
        SLOT(IDriver, setClipPlane, 31),
        SLOT(IDriver, getClipPlane, 32),
        SLOT(IDriver, enableClipPlane, 33),
        SLOT(IDriver, isClipPlaneEnabled, 34),
        SLOT(IDriver, setRenderTarget, 35),
        SLOT(IDriver, getRenderTarget, 36),
        SLOT(IDriver, setRenderTargets, 37),
        SLOT(IDriver, getRenderTargets, 38),
        SLOT(IDriver, getNumTextureStages, 39),
        SLOT(IDriver, getReserved, 40),
        SLOT(IDriver, getCaps, 41),
        SLOT(IDriver, getAdapterModes, 42),
        SLOT(IDriver, createVertexBuffer, 43),
        SLOT(IDriver, createIndexBuffer, 44),
        SLOT(IDriver, setStateBlock, 45),
        SLOT(IDriver, setVertexBuffer, 46),
        SLOT(IDriver, setVertexShader, 47),
        SLOT(IDriver, uploadTexture, 48),
        SLOT(IDriver, createPixelShaderDrvInfo, 49),
        SLOT(IDriver, createVertexShaderDrvInfo, 50),
        SLOT(IDriver, setVertexShaderConstant, 51),
        SLOT(IDriver, setVertexShaderConstant4f, 52),
        SLOT(IDriver, setWorldViewProjConstants, 53),
        SLOT(IDriver, setWorldViewConstants, 54),
        SLOT(IDriver, setWorldConstants, 55),
        SLOT(IDriver, setFog, 56),
        SLOT(IDriver, getFog, 57),
        SLOT(IDriver, enableFog, 58),
        SLOT(IDriver, isFogEnabled, 59),
        SLOT(IDriver, setFogColor, 60),
        SLOT(IDriver, drawTriList, 61),
        SLOT(IDriver, drawTriStrip, 62),
        SLOT(IDriver, drawLineList, 63),
        SLOT(IDriver, drawQuads, 64),
        SLOT(IDriver, drawPointList, 65),
        SLOT(IDriver, drawIndexedTriList, 66),
        SLOT(IDriver, drawIndexedTriStrip, 67),
        SLOT(IDriver, setWorldMatrix, 68),
        SLOT(IDriver, setViewMatrix, 69),
        SLOT(IDriver, setProjectionMatrix, 70),
        SLOT(IDriver, setPerspectiveOffCenter, 71),
        SLOT(IDriver, setInfinitePerspective, 72),
        SLOT(IDriver, setScreenOrthographic, 73),
        SLOT(IDriver, getWorldMatrix, 74),
        SLOT(IDriver, getViewMatrix, 75),
        SLOT(IDriver, getWorldViewMatrix, 76),
        SLOT(IDriver, getWorldViewProjMatrix, 77),
        SLOT(IDriver, getWorldViewMatrix4, 78),
        SLOT(IDriver, getProjectionMatrix, 79),
        SLOT(IDriver, getWorldMatrix4, 80),
        SLOT(IDriver, projectPoint, 81),
        SLOT(IDriver, projectPoints, 82),
        SLOT(IDriver, createRenderTarget2D, 83),
        SLOT(IDriver, createRenderTargetCube, 84),
        SLOT(IDriver, getRenderTargetData, 85),
        SLOT(IDriver, flushStreamedBuffers, 86),
        SLOT(IDriver, setBumpEnvMatrix, 87),
        SLOT(IDriver, setPixelShaderConstant4f, 88),
        SLOT(IDriver, showStencilBuffer, 89),
        SLOT(IDriver, setCullInversion, 90),
        SLOT(IDriver, getCullInversion, 91),
        SLOT(IDriver, applyDefaultStates, 92),
        SLOT(IDriver, copyTexture, 93),
        SLOT(IDriver, copyRects, 94),
        SLOT(IDriver, createFont, 95),
        SLOT(IDriver, compileShader, 96),
        SLOT(IDriver, serialShaderCache, 97),
        SLOT(IDriver, rebuildVertexShaders, 98),
        SLOT(IDriver, createOcclusionQuery, 99),
        SLOT(IDriver, destroyOcclusionQuery, 100),
        SLOT(IDriver, registerObject, 101),
        SLOT(IDriver, unregisterObject, 102),
        SLOT(IDriver, isObjectRegistered, 103),
        SLOT(IDriver, addMemoryFile, 104),
        SLOT(IDriver, getMemoryFileNames, 105),
        SLOT(IDriver, getUsedFileNames, 106),
        SLOT(IDriver, setMaxDrawCalls, 107),
    };
    // The loop below sees just the rows that are present, so this count is what notices a row
    // dropped from the table.
    EXPECT_EQ(107u, sizeof ops / sizeof ops[0]);
    // slot - 1 makes the number zero-based and the destructor's entries are added: slot 1 expects
    // index 2, slot 107 expects 108. A mismatch doesn't end the loop, so after an insertion the
    // first name reported shows where the order changed.
    for (const auto& op : ops)
        EXPECT_EQ(op.slot - 1 + kDestructorEntries, op.index) << op.name;
}

// Each class has a vtable of its own, so the numbering starts again at 1 with each one. Rows of
// unrelated classes fit in one table because vtableIndex has already turned the differently typed
// pointers into plain ints.
TEST(InterfaceLayout, ObjectInterfaceSlotOrders)
{
    const struct
    {
        const char* name;
        int index;
        int slot; // slot number after the destructor's entries
    } ops[] = {
        SLOT(IVertexBuffer, getVertexFormat, 1),
        SLOT(IVertexBuffer, getNumTexCoordSets, 2),
        SLOT(IVertexBuffer, getNumVertices, 3),
        SLOT(IVertexBuffer, getStride, 4),
        SLOT(IVertexBuffer, getComponentOffset, 5),
        SLOT(IVertexBuffer, lock, 6),
        SLOT(IVertexBuffer, lockRange, 7),
        SLOT(IVertexBuffer, unlock, 8),
        SLOT(IVertexBuffer, isLocked, 9),
        SLOT(IVertexBuffer, getBaseVertex, 10),
        SLOT(IVertexBuffer, takeContentsLost, 11),
        SLOT(IVertexBuffer, lockVertices, 12),
        SLOT(IVertexBuffer, holdsLastLock, 13),
        SLOT(IIndexBuffer, getNumIndices, 1),
        SLOT(IIndexBuffer, lock, 2),
        SLOT(IIndexBuffer, lockRange, 3),
        SLOT(IIndexBuffer, unlock, 4),
        SLOT(IIndexBuffer, takeContentsLost, 5),
        SLOT(IIndexBuffer, holdsLastLock, 6),
        SLOT(IOcclusionQuery, begin, 1),
        SLOT(IOcclusionQuery, end, 2),
        SLOT(IOcclusionQuery, poll, 3),
        SLOT(IOcclusionQuery, getPixelCount, 4),
        SLOT(CTexture, getFormat, 1),
        SLOT(CTexture, isStatic, 2),
        SLOT(CTexture, isShared, 3),
        SLOT(CTexture, needsRefresh, 4),
        SLOT(CTexture, getType, 5),
        SLOT(CTexture, releaseBitmaps, 6),
        SLOT(CTexture, getShareName, 7),
        SLOT(CTexture, getDimension, 8),
        SLOT(CTexture, takeContentsLost, 9),
        SLOT(CTexture, getWidth, 10),
        SLOT(CTexture, getHeight, 11),
        SLOT(CTexture, readBack, 12),
        SLOT(CTexture, getFileName, 13),
        SLOT(CTexture, getFaceFileNames, 14),
        SLOT(CShaderBase, getShaderInfo, 1),
        SLOT(CShaderBase, reset, 2),
        SLOT(CShaderBase, isPixelShader, 3),
        SLOT(CShaderBase, isCreated, 4),
        SLOT(CPixelShaderDrvInfo, getShaderInfo, 1),
    };
    // The formula holds for a class only if its destructor is virtual and comes before its other
    // virtual methods. For example, slot 12, lockVertices of IVertexBuffer, expects index 13.
    for (const auto& op : ops)
        EXPECT_EQ(op.slot - 1 + kDestructorEntries, op.index) << op.name;

    // The font draws in slot 0, before its destructor; the listener has no
    // destructor slot at all.
    EXPECT_EQ(0, vtableIndex(&IFont::drawText));
    // With no destructor entries to skip, the position in this array is itself the expected index,
    // so the order of these lines matters: onTextureUploaded, the second, has to be at index 1.
    const int listener[] = {
        vtableIndex(&IResourceListener::onTextureCreated),
        vtableIndex(&IResourceListener::onTextureUploaded),
        vtableIndex(&IResourceListener::onCubeTextureUploaded),
        vtableIndex(&IResourceListener::onPixelShaderCreated),
        vtableIndex(&IResourceListener::onVertexShaderCreated),
        vtableIndex(&IResourceListener::onPixelShaderCompiled),
        vtableIndex(&IResourceListener::onVertexShaderCompiled),
        vtableIndex(&IResourceListener::onVertexBufferCreated),
        vtableIndex(&IResourceListener::onIndexBufferCreated),
    };
    // The bound is the number of entries above and has to change together with them.
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(i, listener[i]) << "listener slot " << i;
}

TEST(InterfaceLayout, WindowObjectStartsEmpty)
{
    CDrvWndWin window;
    EXPECT_EQ(nullptr, window.hwnd);
    EXPECT_EQ(nullptr, window.messageHook);
    EXPECT_EQ(nullptr, window.device);
    CDrvWnd* base = &window;
    // A dynamic_cast down from a base compiles only if that base has a virtual function, so this
    // also holds CDrvWnd to being polymorphic.
    EXPECT_NE(nullptr, dynamic_cast<CDrvWndWin*>(base));
}

// Code that sets some fields of these records gets the values checked here for the rest, so
// changing a default changes what such code does. The objects are const and have no initialiser,
// which compiles only while the types supply their own defaults.
TEST(InterfaceLayout, RecordDefaults)
{
    const CDisplaySettings settings;
    EXPECT_EQ(100, settings.x);
    EXPECT_EQ(100, settings.y);
    EXPECT_EQ(800, settings.width);
    EXPECT_EQ(600, settings.height);
    EXPECT_EQ(32, settings.bitsPerPixel);
    EXPECT_FALSE(settings.fullscreen);
    EXPECT_EQ(0, settings.multiSampleType);

    const CFogSettings fog;
    EXPECT_FALSE(fog.enabled);
    // All four channels are 255, which is opaque white.
    EXPECT_EQ(0xFFFFFFFFu, fog.color.toUint32());
    EXPECT_EQ(0.0f, fog.start);
    EXPECT_EQ(1000.0f, fog.end);

    const CRenderTargetSet targets;
    for (int i = 0; i < MAX_RENDER_TARGETS; ++i)
    {
        EXPECT_EQ(nullptr, targets.colorTargets[i].get());
        EXPECT_EQ(0, targets.cubeFaces[i]);
        // The comparison is true for i = 0 and false for later targets: the first colour target
        // starts enabled even though no texture is set in it yet.
        EXPECT_EQ(i == 0, targets.enabled[i]);
    }
    EXPECT_EQ(nullptr, targets.depthTarget.get());

    const CDriverCaps caps;
    EXPECT_EQ(1, caps.reserved1);
    const CDriverStats stats;
    // One comparison covers four counters; when it fails it shows their sum, not which of them was
    // set.
    EXPECT_EQ(0u, stats.drawCalls + stats.primitives + stats.stateBlocks + stats.reserved);

    EXPECT_EQ("Direct3D", getDriverTypeName(0));
    EXPECT_EQ("OpenGL", getDriverTypeName(1));
    // 2 lies just above the known types and -1 just below them, so both ends of the range are
    // tried, and both give the same fallback text.
    EXPECT_EQ("UnknwowDriverType", getDriverTypeName(2));
    EXPECT_EQ("UnknwowDriverType", getDriverTypeName(-1));
}

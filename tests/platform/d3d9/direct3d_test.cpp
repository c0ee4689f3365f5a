// The IDirect3D9 object: modes, format and multisample checks, capabilities
// and the test hooks that make CreateDevice and queries fail on purpose.
#include "device_fixture.h"

// Checks what the Direct3D 9 object reports before any device is made, and how device creation
// reports failure. Most tests create their own object and release it at the end; the last one
// borrows the window and object of the DeviceTest fixture. Test hooks are set through free
// functions and not on an object, so they act on objects that already exist and stay in force
// until reset. Tests therefore set them after the normal answers have been checked and reset them
// before ending.
TEST(Direct3D9, OnlyTheSdkVersionThisSystemUsesIsAccepted)
{
    EXPECT_EQ(Direct3DCreate9(31), nullptr);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    EXPECT_EQ(d3d->GetAdapterCount(), 1u);
    // A count of 0 shows that nothing else kept a reference to the object.
    EXPECT_EQ(d3d->Release(), 0u);
}

// Walks each format's list by index, from 0 to count - 1, as a program filling a resolution menu
// would.
TEST(Direct3D9, ModeListsHoldTheUsualModesForTheDisplayFormats)
{
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    for (D3DFORMAT format : {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_R5G6B5})
    {
        const UINT count = d3d->GetAdapterModeCount(D3DADAPTER_DEFAULT, format);
        ASSERT_GT(count, 0u) << format;
        // Gathered over the whole list, since the position of 1024 x 768 is not fixed.
        bool has1024x768 = false;
        for (UINT i = 0; i < count; ++i)
        {
            D3DDISPLAYMODE mode;
            ASSERT_EQ(d3d->EnumAdapterModes(D3DADAPTER_DEFAULT, format, i, &mode), D3D_OK);
            EXPECT_EQ(mode.Format, format);
            has1024x768 = has1024x768 || (mode.Width == 1024 && mode.Height == 768);
        }
        EXPECT_TRUE(has1024x768) << format;
        D3DDISPLAYMODE mode;
        // The index equal to count is the first one past the end and must be refused, which is how
        // a caller that ignores the count finds the end.
        EXPECT_EQ(d3d->EnumAdapterModes(D3DADAPTER_DEFAULT, format, count, &mode), D3DERR_INVALIDCALL);
    }
    // A format that cannot be displayed has an empty list; the count is 0 and not an error code.
    EXPECT_EQ(d3d->GetAdapterModeCount(D3DADAPTER_DEFAULT, D3DFMT_A16B16G16R16F), 0u);
    D3DDISPLAYMODE desktop;
    ASSERT_EQ(d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &desktop), D3D_OK);
    EXPECT_EQ(desktop.Format, D3DFMT_X8R8G8B8);
    EXPECT_GT(desktop.Width, 0u);
    d3d->Release();
}

// Support depends on usage, resource type and format together, so the table repeats formats with
// one of the others changed. D24S8, for example, passes as a 2D texture with depth-stencil usage,
// but fails with usage 0 or as a cube texture.
TEST(Direct3D9, FormatChecksAnswerWhatTheRendererCanDo)
{
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    struct Case
    {
        DWORD usage;
        D3DRESOURCETYPE type;
        D3DFORMAT format;
        bool supported;
    };
    // Usage 0 asks only for plain sampling, so DXT5 is supported there and refused as a render
    // target. The two QUERY usages ask about blending and filtering: A16B16G16R16F can be
    // filtered, A32B32G32R32F cannot.
    const Case cases[] = {
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8, true},
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_A16B16G16R16F, true},
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_R32F, true},
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_CUBETEXTURE, D3DFMT_A8R8G8B8, true},
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_R3G3B2, false},
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_A8R3G3B2, false},
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_X4R4G4B4, false},
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE, D3DFMT_MULTI2_ARGB8, false},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D24S8, true},
        // Depth textures, as shadow-map hardware offers them: 2D only.
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_TEXTURE, D3DFMT_D24S8, true},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_TEXTURE, D3DFMT_D24X8, true},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_TEXTURE, D3DFMT_D16, true},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_CUBETEXTURE, D3DFMT_D24S8, false},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_VOLUMETEXTURE, D3DFMT_D16, false},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8, false},
        {0, D3DRTYPE_TEXTURE, D3DFMT_D24S8, false},
        {D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING, D3DRTYPE_TEXTURE, D3DFMT_A16B16G16R16F, true},
        {D3DUSAGE_QUERY_FILTER, D3DRTYPE_TEXTURE, D3DFMT_A16B16G16R16F, true},
        {D3DUSAGE_QUERY_FILTER, D3DRTYPE_TEXTURE, D3DFMT_A32B32G32R32F, false},
        {0, D3DRTYPE_TEXTURE, D3DFMT_DXT5, true},
        {0, D3DRTYPE_VOLUMETEXTURE, D3DFMT_DXT5, true},
        {0, D3DRTYPE_CUBETEXTURE, D3DFMT_DXT1, true},
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_DXT5, false},
        {0, D3DRTYPE_TEXTURE, D3DFMT_DXT2, false},
        {0, D3DRTYPE_VOLUMETEXTURE, D3DFMT_A8R8G8B8, true},
        {0, D3DRTYPE_TEXTURE, D3DFMT_V8U8, true},
    };
    for (const Case& c : cases)
    {
        // The display format stays X8R8G8B8 throughout. SUCCEEDED is used below because any
        // success code counts as support, not just D3D_OK.
        const HRESULT hr = d3d->CheckDeviceFormat(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8,
                                                  c.usage, c.type, c.format);
        EXPECT_EQ(SUCCEEDED(hr), c.supported) << "format " << c.format << " usage " << c.usage;
    }
    DWORD quality = 0;
    EXPECT_EQ(d3d->CheckDeviceMultiSampleType(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, D3DFMT_A8R8G8B8, TRUE,
                                              D3DMULTISAMPLE_4_SAMPLES, &quality),
              D3D_OK);
    // This is the number of quality levels, so 1 means that 0 is the only valid
    // MultiSampleQuality.
    EXPECT_EQ(quality, 1u);
    // The quality pointer is optional; null must be accepted, here with a depth format and no
    // multisampling.
    EXPECT_EQ(d3d->CheckDeviceMultiSampleType(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, D3DFMT_D24S8, TRUE,
                                              D3DMULTISAMPLE_NONE, nullptr),
              D3D_OK);
    // The object was created before the hook is set, so this also shows that the check consults
    // the hooks at the time of the call.
    D3D9StandIn::TestHooks hooks;
    hooks.refuseMultisample = true;
    D3D9StandIn::setTestHooks(hooks);
    EXPECT_EQ(d3d->CheckDeviceMultiSampleType(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, D3DFMT_A8R8G8B8, TRUE,
                                              D3DMULTISAMPLE_2_SAMPLES, nullptr),
              D3DERR_NOTAVAILABLE);
    // A plain TEST has no DeviceTest teardown to reset the hooks, and a hook left set would reach
    // the next test.
    D3D9StandIn::resetTestHooks();
    d3d->Release();
}

// Most limits are compared exactly, so a change to a reported capability must be made here too.
// MaxStreams only has a lower bound.
TEST(Direct3D9, CapabilitiesDescribeAShaderModelTwoDevice)
{
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DCAPS9 caps;
    ASSERT_EQ(d3d->GetDeviceCaps(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, &caps), D3D_OK);
    // The version macro packs a shader type marker with major and minor numbers: pixel shader 2.0
    // is 0xFFFF0200 and vertex shader 2.0 is 0xFFFE0200.
    EXPECT_EQ(caps.PixelShaderVersion, DWORD(D3DPS_VERSION(2, 0)));
    EXPECT_EQ(caps.VertexShaderVersion, DWORD(D3DVS_VERSION(2, 0)));
    EXPECT_EQ(caps.MaxVertexShaderConst, 256u);
    EXPECT_EQ(caps.MaxSimultaneousTextures, 8u);
    EXPECT_EQ(caps.MaxTextureBlendStages, 8u);
    EXPECT_EQ(caps.NumSimultaneousRTs, 4u);
    EXPECT_EQ(caps.MaxUserClipPlanes, 6u);
    EXPECT_GE(caps.MaxStreams, 1u);
    // The masks leave the flag's own bit value, which is nonzero but need not be 1, hence
    // EXPECT_TRUE.
    EXPECT_TRUE(caps.TextureCaps & D3DPTEXTURECAPS_CUBEMAP);
    EXPECT_TRUE(caps.TextureCaps & D3DPTEXTURECAPS_VOLUMEMAP);
    EXPECT_TRUE(caps.TextureCaps & D3DPTEXTURECAPS_MIPCUBEMAP);
    EXPECT_TRUE(caps.TextureAddressCaps & D3DPTADDRESSCAPS_MIRRORONCE);

    D3D9StandIn::TestHooks hooks;
    // Makes the same object report pixel shader 1.4, 0xFFFF0104, so that code choosing a path by
    // version can be tested on its fallback.
    hooks.pixelShaderVersion = D3DPS_VERSION(1, 4);
    D3D9StandIn::setTestHooks(hooks);
    d3d->GetDeviceCaps(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, &caps);
    EXPECT_EQ(caps.PixelShaderVersion, DWORD(D3DPS_VERSION(1, 4)));
    D3D9StandIn::resetTestHooks();
    d3d->Release();
}

// The fixture's SetUp has already made a working device before any hook is set, so the failures
// here touch only the second one. Each chosen result must come back unchanged.
TEST_F(DeviceTest, CreateDeviceFailsWithTheResultATestChooses)
{
    const HRESULT failures[] = {D3DERR_OUTOFVIDEOMEMORY, D3DERR_NOTAVAILABLE, D3DERR_INVALIDCALL, E_FAIL};
    for (HRESULT failure : failures)
    {
        D3D9StandIn::TestHooks hooks;
        hooks.createDeviceResult = failure;
        D3D9StandIn::setTestHooks(hooks);
        D3DPRESENT_PARAMETERS pp = presentParameters(8, 8, D3DFMT_A8R8G8B8);
        // A non-null marker that is never dereferenced. It proves that the failing call writes
        // null itself; starting from nullptr, the check below would pass even if nothing were
        // written.
        IDirect3DDevice9* second = reinterpret_cast<IDirect3DDevice9*>(1);
        EXPECT_EQ(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                    D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &second),
                  failure);
        EXPECT_EQ(second, nullptr);
    }
    // Starts from a fresh set of hooks, without the E_FAIL left by the loop's last round, so the
    // result below comes from the multisample refusal.
    D3D9StandIn::TestHooks hooks;
    hooks.refuseMultisample = true;
    D3D9StandIn::setTestHooks(hooks);
    D3DPRESENT_PARAMETERS pp = presentParameters(8, 8, D3DFMT_A8R8G8B8);
    // The refusal needs a multisampled request, and presentParameters leaves this field at zero,
    // meaning no multisampling.
    pp.MultiSampleType = D3DMULTISAMPLE_2_SAMPLES;
    IDirect3DDevice9* second = nullptr;
    EXPECT_EQ(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &second),
              D3DERR_NOTAVAILABLE);
    D3D9StandIn::resetTestHooks();
}

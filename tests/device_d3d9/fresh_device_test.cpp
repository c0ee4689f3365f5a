// A device straight after init, before the host applies the starting states:
// the state cache must describe what the device holds, or a block asking for
// a value the cache already claims sends nothing and draws with Direct3D's
// own default instead.
#include "kestrel_fixture.h"

#include "driver3d/state_block.h"
#include "driver3d/texture.h"
#include "driver3d/texture_2d.h"
#include "util/bitmap.h"

#include <cstdlib>
#include <cstring>

using namespace KestrelTest;

namespace
{
// A texture without an image, for watching the sampler states it asks for.
class CFilteredTexture : public Driver3D::CTexture2D
{
public:
    explicit CFilteredTexture(int filter)
    {
        minFilter = magFilter = mipFilter = filter;
        filterChanged = addressChanged = false;
    }
    int getType() override { return 0; }
    void releaseBitmaps() override {}
    std::string getShareName() override { return std::string(); }
    int getDimension() override { return 2; }
    Util::CBitmap* getBitmap() override { return nullptr; }
};

DWORD floatBits(float f)
{
    DWORD d;
    std::memcpy(&d, &f, sizeof d);
    return d;
}

class FreshDeviceTest : public CDriverTest
{
protected:
    void SetUp() override
    {
        CDriverTest::SetUp();
        Driver3D::CDisplaySettings settings;
        settings.width = 64;
        settings.height = 64;
        driver->init(settings, "fresh device", false, 0); // no applyDefaultStates
        ASSERT_NE(device(), nullptr);
    }
    DWORD renderState(D3DRENDERSTATETYPE state)
    {
        DWORD value = 0xDEADBEEF;
        EXPECT_EQ(device()->real()->GetRenderState(state, &value), D3D_OK);
        return value;
    }
};
} // namespace

// The volume fog's front-face pass: alpha = dst x dstA - src x srcA over a
// back buffer holding alpha 191, with a source alpha of 63. Source factor
// one (Direct3D's default) would leave 191 x 191/255 - 63 = 80.
TEST_F(FreshDeviceTest, ReverseSubtractBySourceAlphaUsesTheSourceAlpha)
{
    screenSpace(driver, 64.f, 64.f);
    Driver3D::CStateBlock block = showing(nullptr);
    block.setColorStage(0, Driver3D::TA_TFACTOR, Driver3D::TA_DIFFUSE, Driver3D::TOP_SELECTARG1);
    block.setAlphaStage(0, Driver3D::TA_TFACTOR, Driver3D::TA_DIFFUSE, Driver3D::TOP_SELECTARG1);
    block.setTextureFactor(Util::CRGBA(0, 0, 0, 63));
    block.setColorWriteMask(8);
    block.enableBlending(true);
    block.setSrcBlend(Driver3D::BF_SRCALPHA);
    block.setDstBlend(Driver3D::BF_DESTALPHA);
    block.setBlendOp(Driver3D::BO_REVSUBTRACT);

    driver->beginScene();
    driver->clear(Driver3D::CLEAR_COLOR, Util::CRGBA(0, 0, 200, 191), 1.f, 0);
    driver->setStateBlock(block);
    drawScreenQuad(driver, 0.f, 0.f, 64.f, 64.f);
    driver->endScene();
    Util::CBitmap frame;
    ASSERT_TRUE(driver->readBackBuffer(frame));
    const uint32_t got = frame.getPixel(32, 32);
    // 191 x 191/255 - 63 x 63/255 = 127.5; 2 for the blend's 8-bit rounding.
    EXPECT_LE(std::abs(int(got >> 24) - 127), 2) << std::hex << got;
    EXPECT_EQ(got & 0x00FFFFFFu, 0x0000C8u) << "colour writes masked off";
}

// Each request equals what the cache holds before the starting states, so
// only a device that already holds it draws as asked.
TEST_F(FreshDeviceTest, RequestsOfTheCachedValuesReachTheDevice)
{
    Driver3D::CStateBlock additive = showing(nullptr);
    additive.enableBlending(true);
    additive.setSrcBlend(Driver3D::BF_SRCALPHA);
    additive.setDstBlend(Driver3D::BF_ONE);
    driver->setStateBlock(additive);
    EXPECT_EQ(renderState(D3DRS_SRCBLEND), DWORD(D3DBLEND_SRCALPHA));
    EXPECT_EQ(renderState(D3DRS_DESTBLEND), DWORD(D3DBLEND_ONE));
    EXPECT_EQ(renderState(D3DRS_BLENDOP), DWORD(D3DBLENDOP_ADD));

    Driver3D::CFogSettings fog; // white, from 0 to 1000
    fog.enabled = true;
    driver->setStateBlock(showing(nullptr));
    driver->setFog(fog);
    EXPECT_EQ(renderState(D3DRS_FOGENABLE), DWORD(TRUE));
    EXPECT_EQ(renderState(D3DRS_FOGCOLOR), 0xFFFFFFFFu);
    EXPECT_EQ(renderState(D3DRS_FOGSTART), floatBits(0.f));
    EXPECT_EQ(renderState(D3DRS_FOGEND), floatBits(1000.f));

    Util::CSmartPtr<Driver3D::CTexture> texture = new CFilteredTexture(Driver3D::TFILTER_POINT);
    driver->setStateBlock(showing(texture.get()));
    DWORD mip = 0xDEADBEEF;
    ASSERT_EQ(device()->real()->GetSamplerState(0, D3DSAMP_MIPFILTER, &mip), D3D_OK);
    EXPECT_EQ(mip, DWORD(D3DTEXF_POINT));
    driver->setStateBlock(showing(nullptr));
}

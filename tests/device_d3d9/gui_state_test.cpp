// The sample framework's dialog drawn between the device layer's draws: the
// layer's state cache does not see the dialog's device calls, so the dialog
// must leave every state as it found it, or the layer's next draws go wrong.
#include "kestrel_fixture.h"

#include "util/bitmap.h"

#include <dxut.h>

using namespace KestrelTest;

namespace
{
class GuiStateTest : public CDriverTest
{
protected:
    // Two frames: a translucent additive quad, then (optionally) the dialog;
    // the second frame draws the quad again with the same block and is read.
    Util::CBitmap twoFrames(bool withGui)
    {
        Driver3D::CStateBlock block = showing(nullptr);
        block.setConstantColor(Util::CRGBA(200, 100, 50, 128));
        block.setAdditiveBlending();
        block.enableDepthTest(true);
        block.zFunc = Driver3D::CMP_LESSEQUAL;

        CDXUTDialogResourceManager manager;
        CDXUTDialog dialog;
        dialog.Init(&manager);
        dialog.SetLocation(100, 10);
        dialog.AddButton(1, u"Button", 0, 0, 80, 20);
        dialog.AddSlider(2, 0, 30, 80, 16, 0, 10, 3);
        dialog.AddCheckBox(3, u"Box", 0, 50, 80, 20, true);
        IDirect3DDevice9* device = driver->getWindow()->device;
        EXPECT_EQ(manager.OnCreateDevice(device), S_OK);
        EXPECT_EQ(manager.OnResetDevice(), S_OK);

        Util::CBitmap frame;
        for (int i = 0; i < 2; ++i)
        {
            driver->beginScene();
            driver->clear(Driver3D::CLEAR_COLOR | Driver3D::CLEAR_DEPTH, Util::CRGBA(40, 40, 40, 255), 1.f,
                          0);
            driver->setWorldMatrix(Util::CMatrix34::Identity);
            driver->setViewMatrix(Util::CMatrix34::Identity);
            driver->setScreenOrthographic(200.f, 100.f, true);
            driver->setStateBlock(block);
            drawScreenQuad(driver, 10.f, 10.f, 90.f, 90.f);
            if (withGui && i == 0)
                dialog.OnRender(0.016f);
            driver->endScene();
            if (i == 1)
            {
                EXPECT_TRUE(driver->readBackBuffer(frame));
            }
        }
        manager.OnLostDevice();
        manager.OnDestroyDevice();
        return frame;
    }
};
} // namespace

TEST_F(GuiStateTest, FrameAfterTheDialogMatchesOneWithoutIt)
{
    Driver3D::CDisplaySettings settings;
    settings.width = 200;
    settings.height = 100;
    init(settings);
    const Util::CBitmap without = twoFrames(false);
    const Util::CBitmap with = twoFrames(true);
    ASSERT_EQ(with.getWidth(), without.getWidth());
    ASSERT_EQ(with.getHeight(), without.getHeight());
    // The same draws on the same device: exactly equal (tolerance 0).
    int different = 0;
    for (uint32_t y = 0; y < with.getHeight(); ++y)
        for (uint32_t x = 0; x < with.getWidth(); ++x)
            different += (with.getPixel(x, y) & 0xFFFFFF) != (without.getPixel(x, y) & 0xFFFFFF);
    EXPECT_EQ(different, 0);
    // And the quad is what the block asks for: 40 + (200, 100, 50), saturated.
    const uint32_t centre = with.getPixel(50, 50) & 0xFFFFFF;
    EXPECT_EQ(centre, 0xF08C5Au) << std::hex << centre;
}

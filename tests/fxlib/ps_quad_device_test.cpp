// Quad particles and ribbons through the device library, headless: a 64 x 64 hidden
// device with an identity view and the symmetric frustum (1, 1, 1, 100), the
// particle system's view the identity too, so that particle depth runs along
// y (the particle axes are the engine's with y and z exchanged). Each test
// draws one frame and reads it back through IDriver::readBackBuffer.
//
// Tolerance: +-2 per 8-bit channel (blending and colour conversion round).
#include "driver3d/texture_2d_bitmap.h"
#include "driver3d/tga_fixture.h"
#include "fxlib/particle_system.h"
#include "fxlib/ps_face.h"
#include "fxlib/ps_face_look_at.h"
#include "fxlib/ps_located.h"
#include "fxlib/ps_register.h"
#include "fxlib/ps_ribbon.h"
#include "fxlib/texture_grouped.h"
#include "stderr_capture.h"
#include "temp_dir.h"

#include "real_driver_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using FXLIB::CPSFaceLookAt;
using Util::CRGBA;
using Util::CVector;

namespace
{
const int tolerance = 2;
const uint32_t black = 0xFF000000;
const uint32_t red = 0xFFFF0000;

class QuadDevice : public RealDriverFixture
{
protected:
    static void SetUpTestSuite()
    {
        RealDriverFixture::SetUpTestSuite();
        FXLIB::registerClasses();
    }
    void SetUp() override
    {
        RealDriverFixture::SetUp();
        // As the viewer does after creating the device: the layer's state
        // shadow and the device agree from here on.
        driver->applyDefaultStates();
        driver->setPerspectiveOffCenter(1.f, 1.f, 1.f, 100.f);
        FXLIB::prepareVertexShaders(driver.get());
        system.setDriver(driver.get());
    }
    void TearDown() override
    {
        FXLIB::releaseVertexBuffers();
        RealDriverFixture::TearDown();
    }

    // A group of immortal particles at `positions` (particle axes).
    FXLIB::CPSLocated* addGroup(const std::vector<CVector>& positions,
                                const std::vector<CVector>& speeds = {})
    {
        auto* group = new FXLIB::CPSLocated;
        system.attach(group);
        group->resize(16);
        group->setImmortal(true);
        for (size_t i = 0; i < positions.size(); ++i)
            group->newElement(positions[i], i < speeds.size() ? speeds[i] : CVector(), nullptr, 0, 0, false);
        return group;
    }

    // The blended pass of the system in one frame cleared to `clear`.
    void drawFrame(CRGBA clear = CRGBA(0, 0, 0, 255))
    {
        driver->beginScene();
        driver->clear(Driver3D::CLEAR_COLOR | Driver3D::CLEAR_DEPTH, clear, 1.f, 0);
        system.step(2, 0.f, nullptr);
        driver->endScene();
        ASSERT_TRUE(driver->readBackBuffer(frame));
    }

    // The pixel a particle-axes point projects to: engine (x, z, y) through
    // the identity view and the frustum (right 1, top 1, near 1); x right,
    // y down from the top row.
    static void project(const CVector& p, float& px, float& py)
    {
        const float ndcX = p.x / p.y, ndcY = p.z / p.y;
        px = (ndcX + 1.f) * 0.5f * 64.f;
        py = (1.f - ndcY) * 0.5f * 64.f;
    }

    // The read-back pixel at (x, y) from the top (the bitmap is bottom-up).
    uint32_t at(float x, float y) const
    {
        return frame.getPixel(uint32_t(x), uint32_t(63.f - std::floor(y)));
    }
    uint32_t atPoint(const CVector& p, float dx = 0.f, float dy = 0.f) const
    {
        float x, y;
        project(p, x, y);
        return at(x + dx, y + dy);
    }

    FXLIB::CParticleSystem system;
    Util::CBitmap frame;
};
} // namespace

TEST_F(QuadDevice, UntexturedAddedQuadsAtTheProjectedCentres)
{
    const std::vector<CVector> positions = {{-3, 10, 0}, {0, 10, 0}, {3, 10, 2}};
    auto* quad = new CPSFaceLookAt;
    quad->setSize(1.f);
    quad->setColor(CRGBA(255, 0, 0, 255));
    ASSERT_TRUE(addGroup(positions)->bind(quad));
    drawFrame();
    for (const CVector& p : positions)
        expectPixelNear(atPoint(p), red, tolerance, "centre");
    // Halfway between two quads (4.8 pixels from each centre, the quads
    // reaching 3.2): the clear colour.
    expectPixelNear(atPoint(CVector(-1.5f, 10, 0)), black, tolerance, "between");
    expectPixelNear(atPoint(CVector(1.5f, 10, 1)), black, tolerance, "between");
}

TEST_F(QuadDevice, TextureShowsUpright)
{
    Util::CSmartPtr<Driver3D::CTexture2DBitmap> texture = new Driver3D::CTexture2DBitmap;
    texture->bitmap().create(2, 2, Util::CBitmap::PixelRGBA);
    // Bottom-up rows: row 1 is the picture's top; its left texel red, the rest
    // blue.
    const CRGBA blue(0, 0, 255, 255), redTexel(255, 0, 0, 255);
    const CRGBA texels[4] = {blue, blue, redTexel, blue};
    std::memcpy(texture->bitmap().getPixels(), texels, sizeof texels);
    texture->setPointFiltering();
    auto* quad = new CPSFaceLookAt(texture);
    quad->setSize(2.f); // 6.4 pixels each way
    const CVector p(0, 10, 0);
    ASSERT_TRUE(addGroup({p})->bind(quad));
    drawFrame();
    expectPixelNear(atPoint(p, -3, -3), red, tolerance, "top left");
    expectPixelNear(atPoint(p, 3, -3), 0xFF0000FF, tolerance, "top right");
    expectPixelNear(atPoint(p, -3, 3), 0xFF0000FF, tolerance, "bottom left");
    expectPixelNear(atPoint(p, 3, 3), 0xFF0000FF, tolerance, "bottom right");
}

TEST_F(QuadDevice, AlphaBlendOverGrey)
{
    auto* quad = new CPSFaceLookAt;
    quad->setSize(1.f);
    quad->setColor(CRGBA(255, 255, 255, 128));
    quad->setBlendMode(FXLIB::CPSMaterial::alphaBlend);
    const CVector p(0, 10, 0);
    ASSERT_TRUE(addGroup({p})->bind(quad));
    drawFrame(CRGBA(64, 64, 64, 255));
    // 255 x 128/255 + 64 x 127/255 = 160.
    const uint32_t pixel = atPoint(p);
    for (int shift : {0, 8, 16})
        EXPECT_NEAR(int((pixel >> shift) & 0xFF), 160, tolerance) << std::hex << pixel;
    expectPixelNear(atPoint(p, 10, 0), 0xFF404040, tolerance, "outside");
}

TEST_F(QuadDevice, GroupFramesShowTheirFiles)
{
    TempDir dir;
    const CRGBA colours[3] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}};
    std::vector<std::string> names;
    for (int k = 0; k < 3; ++k)
    {
        const std::string name = "frame" + std::to_string(k) + ".tga";
        dir.write(name, HostTest::makeTga(8, 8, std::vector<CRGBA>(64, colours[k])));
        names.push_back(dir.path() + "/" + name);
    }
    Util::CSmartPtr<FXLIB::CTextureGrouped> group = new FXLIB::CTextureGrouped(names);
    const std::vector<CVector> positions = {{-4, 10, 0}, {0, 10, 0}, {4, 10, 0}};
    for (int k = 0; k < 3; ++k)
    {
        auto* quad = new CPSFaceLookAt;
        quad->setSize(1.f);
        quad->setTextureGroup(group);
        quad->setFrame(k);
        ASSERT_TRUE(addGroup({positions[k]})->bind(quad));
    }
    drawFrame();
    const uint32_t expected[3] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
    for (int k = 0; k < 3; ++k)
        expectPixelNear(atPoint(positions[k]), expected[k], tolerance, "frame " + std::to_string(k));
}

TEST_F(QuadDevice, FaceDiamondAndMotionBlurStreak)
{
    // A face in the screen plane with axes x and z and size 2: its corners
    // are the tips of a diamond 6.4 pixels from the centre.
    auto* face = new FXLIB::CPSFace;
    face->setSize(2.f);
    face->setColor(CRGBA(255, 0, 0, 255));
    face->setPlaneBasis(FXLIB::CPlaneBasis(CVector(1, 0, 0), CVector(0, 0, 1)));
    const CVector f(-4, 10, 0);
    ASSERT_TRUE(addGroup({f})->bind(face));

    // A camera-facing quad of size 1 moving fast along x: its streak reaches
    // 1 + 8 x 0.25 = 3 sizes (9.6 pixels) behind it, 1 size (3.2) ahead.
    auto* streak = new CPSFaceLookAt;
    streak->setSize(1.f);
    streak->setColor(CRGBA(255, 0, 0, 255));
    streak->motionBlurCoeff = 8.f;
    const CVector s(4, 10, 0);
    ASSERT_TRUE(addGroup({s}, {CVector(100, 0, 0)})->bind(streak));
    drawFrame();

    expectPixelNear(atPoint(f), red, tolerance, "diamond centre");
    for (const auto& d : {std::make_pair(-5.f, 0.f), std::make_pair(5.f, 0.f), std::make_pair(0.f, -5.f),
                          std::make_pair(0.f, 5.f)})
        expectPixelNear(atPoint(f, d.first, d.second), red, tolerance, "diamond tip");
    for (const auto& d : {std::make_pair(-4.5f, -4.5f), std::make_pair(4.5f, 4.5f)})
        expectPixelNear(atPoint(f, d.first, d.second), black, tolerance, "square corner");

    expectPixelNear(atPoint(s), red, tolerance, "streak head");
    expectPixelNear(atPoint(s, -7, 0), red, tolerance, "behind the particle");
    expectPixelNear(atPoint(s, 5, 0), black, tolerance, "ahead of the particle");
}

TEST_F(QuadDevice, RibbonBehindAMovingParticleFades)
{
    auto* ribbon = new FXLIB::CPSRibbon;
    ribbon->setSize(1.f);
    ribbon->setColor(CRGBA(255, 0, 0, 255));
    FXLIB::CPSLocated* group = addGroup({CVector(-5, 10, 0)}, {CVector(20, 0, 0)});
    ASSERT_TRUE(group->bind(ribbon));
    for (int k = 0; k < 10; ++k)
        system.step(0, 0.05f, nullptr);
    const CVector head = group->getPos()[0];
    ASSERT_NEAR(head.x, 5.f, 1e-3f);
    drawFrame();
    // Along the path behind the particle the red fades toward the tail's end
    // (about 8 units back: eight segments of 0.06 s, the last one sliding);
    // nothing ahead, above, below or beyond the end. Near the head the tube's
    // front and back faces add up to full red.
    const int red1 = int((atPoint(CVector(4, 10, 0)) >> 16) & 0xFF);
    const int red2 = int((atPoint(CVector(0, 10, 0)) >> 16) & 0xFF);
    const int red3 = int((atPoint(CVector(-2, 10, 0)) >> 16) & 0xFF);
    EXPECT_GT(red1, red2);
    EXPECT_GT(red2, red3);
    EXPECT_GT(red3, 20);
    EXPECT_GT(red1, 150);
    for (const CVector& p : {CVector(7, 10, 0), CVector(0, 10, 3), CVector(0, 10, -3), CVector(-7, 10, 0)})
        expectPixelNear(atPoint(p), black, tolerance, "off the path");
}

TEST_F(QuadDevice, ReleasedBuffersLeaveNoLeakAtShutdown)
{
    auto* ribbon = new FXLIB::CPSRibbon;
    ribbon->setColor(CRGBA(255, 0, 0, 255));
    ASSERT_TRUE(addGroup({CVector(0, 10, 0)}, {CVector(5, 0, 0)})->bind(ribbon));
    auto* quad = new CPSFaceLookAt;
    ASSERT_TRUE(addGroup({CVector(2, 10, 0)})->bind(quad));
    for (int k = 0; k < 3; ++k)
        system.step(0, 0.05f, nullptr);
    drawFrame();
    ASSERT_GT(FXLIB::CPSRibbon::getCacheSize(), 0u);
    FXLIB::releaseVertexBuffers();
    EXPECT_EQ(FXLIB::CPSRibbon::getCacheSize(), 0u);
    CStderrCapture capture;
    Util::CBitmap none;
    driver.reset();
    const std::string report = capture.text();
    EXPECT_NE(report.find("Num vertex_buffer   Rsc Left = 0"), std::string::npos) << report;
    EXPECT_NE(report.find("Num index_buffer    Rsc Left = 0"), std::string::npos) << report;
}

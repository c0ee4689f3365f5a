// The omni light's deferred draws against the recording fake: a shadow-map
// mode shader that had to be split (override pass and alternate passes) is
// not drawn by drawLitList but queued, and flushDeferredDraws draws every
// queued part three times, sweep by sweep: the light-map term through the
// alternate passes (replacing, the part's first draw), the shadow factor into
// destination alpha through the override pass with fog off, then the light
// added weighted by destination alpha with the caller's fog back.
#include "driver3d/driver_loader.h"
#include "driver3d/texture_2d_file.h"
#include "driver3d/vertex_format.h"
#include "engine/light_info.h"
#include "engine/material.h"
#include "engine/mesh.h"
#include "engine/mesh_instance.h"
#include "engine/omni_light.h"
#include "engine/register_classes.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "sl/shader.h"
#include "sl/sl_util.h"

#include "recording_driver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Engine;
using Driver3DTest::CRecordingDriver;

namespace
{
// A floor quad with a light-mapped material: position, normal, one 2-D set.
CMesh* makeLitQuad(CMaterialBase* material)
{
    CMesh* mesh = new CMesh("quad");
    Driver3D::TVertexFormat format = Driver3D::VF_POSITION | Driver3D::VF_NORMAL;
    Driver3D::setNumTexCoordSets(format, 1);
    Driver3D::setTexCoordDim(0, 2, format);
    mesh->vertexFormat = format;
    mesh->stride = 32;
    mesh->vertexCount = 4;
    const float v[32] = {0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, -1, 1, 0,
                         1, 1, 0, 0, 0, -1, 1, 1, 0, 1, 0, 0, 0, -1, 0, 1};
    mesh->vertices.resize(sizeof v);
    std::memcpy(mesh->vertices.data(), v, sizeof v);
    mesh->bbox = Util::CAABBox(Util::CVector(0, 0, 0), Util::CVector(1, 1, 0));
    mesh->subMeshes.resize(1);
    mesh->subMeshes[0].material = material;
    mesh->subMeshes[0].systemSet.triLists = {Driver3D::CIndexRange{0, 2}};
    mesh->subMeshes[0].systemSet.indices = {0, 2, 1, 0, 3, 2};
    return mesh;
}

bool isDraw(const std::string& call)
{
    return call.rfind("draw", 0) == 0;
}

// Per draw of the recording: the last block set before it and whether fog
// was on.
struct CDrawnWith
{
    Driver3D::CStateBlock block;
    bool fog;
};
} // namespace

// Two light-mapped quads lit by a mode-6 light whose one-pass shader fails
// to build, so that drawLitList queues their parts.
class OmniLightDeferred : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Engine::registerClasses();
        Driver3D::registerClasses();
        ctx.setDriver(&driver);
        ctx.pixelShaderLevel = 1;
        ctx.hardwareShadowMaps() = 0;
        scene.renderCounter = 3;
        ctx.currentScene = &scene;

        material = new CMaterial;
        material->lightMapSet = 0;
        material->lightMaps[0] = new Driver3D::CTexture2DFile("map.tga", Driver3D::CTexture2DFile::RGBA);
        material->desc.diffuse = SL::constant(0.5f, 0.5f, 0.5f, 1.f);
        mesh = makeLitQuad(material.get());

        light.scene = &scene;
        light.radius = 10.f;
        light.lightingMode = 6; // a shadow-map mode: its shader may be split
        for (int i = 0; i < 2; ++i)
        {
            auto* instance = new CMeshInstance(mesh);
            scene.addInstance(instance);
            instance->markVisible();
            auto* link = new CLightInfo;
            CLightInfo::link(link, instance, &light, instance->lightLinks, light.links);
            list.push_back(link);
        }
    }

    // The lit shader's one-pass build fails on its first program; the split's
    // programs (and the one-pass fog pair) compile. Draws the list, then
    // flushes the queue; returns the flush's draws with their blocks and fog.
    std::vector<CDrawnWith> drawSplit(bool withAmbient, size_t compiles)
    {
        for (size_t i = 0; i < compiles; ++i)
        {
            CRecordingDriver::CCompileOutcome o;
            o.succeeds = i != 0;
            o.error = "too many instructions";
            o.result.assembly = "vs.1.1";
            driver.scriptedCompiles.push_back(o);
        }
        driver.enableFog(true);
        light.drawLitList(&ctx, list, withAmbient, true, true);
        EXPECT_TRUE(driver.scriptedCompiles.empty()) << "the split was not built";
        EXPECT_EQ(driver.draws.size(), 0u) << "a split shader's parts wait for the flush";

        driver.calls.clear();
        driver.stateBlocks.clear();
        driver.draws.clear();
        light.flushDeferredDraws(&ctx);

        std::vector<CDrawnWith> drawn;
        size_t blocks = 0;
        bool fog = true;
        for (const std::string& call : driver.calls)
        {
            if (call.rfind("setStateBlock", 0) == 0)
                ++blocks;
            else if (call.rfind("setFog(", 0) == 0)
                fog = call.rfind("setFog(true,", 0) == 0;
            else if (isDraw(call) && blocks > 0)
                drawn.push_back({driver.stateBlocks[blocks - 1], fog});
        }
        EXPECT_EQ(driver.draws.size(), drawn.size()) << "every draw follows a state block";
        return drawn;
    }

    CRecordingDriver driver;
    CSceneRenderContext ctx;
    CScene scene;
    Util::CSmartPtr<CMaterial> material;
    Util::CSmartPtr<CMesh> mesh;
    COmniLight light;
    std::vector<CLightInfo*> list;
};

// The shadow factor into alpha only, unfogged, without bias.
static void expectShadowSweep(const CDrawnWith& shadow)
{
    EXPECT_EQ(shadow.block.colorWriteMask, 8);
    EXPECT_EQ(shadow.block.depthBias, 0.f);
    EXPECT_FALSE(shadow.fog);
}

// The light added, weighted by destination alpha, fogged again.
static void expectLightSweep(const CDrawnWith& lit)
{
    EXPECT_TRUE(lit.block.isBlendingEnabled());
    EXPECT_EQ(lit.block.getSrcBlend(), Driver3D::BF_DESTALPHA);
    EXPECT_EQ(lit.block.getDstBlend(), Driver3D::BF_ONE);
    EXPECT_EQ(lit.block.colorWriteMask, 15);
    EXPECT_EQ(lit.block.zFunc, Driver3D::CMP_EQUAL);
    EXPECT_TRUE(lit.fog);
}

TEST_F(OmniLightDeferred, SplitShadersDrawInThreeSweepsAfterTheLists)
{
    const std::vector<CDrawnWith> drawn = drawSplit(true, 13);
    ASSERT_EQ(drawn.size(), 6u) << "three sweeps of two parts";
    for (int part = 0; part < 2; ++part)
    {
        SCOPED_TRACE("part " + std::to_string(part));
        // 1. The light-map term replaces what the base pass left.
        const CDrawnWith& ambient = drawn[size_t(part)];
        EXPECT_FALSE(ambient.block.isBlendingEnabled());
        EXPECT_EQ(ambient.block.colorWriteMask, 15);
        EXPECT_TRUE(ambient.fog);
        expectShadowSweep(drawn[size_t(2 + part)]);
        expectLightSweep(drawn[size_t(4 + part)]);
    }
    EXPECT_TRUE(driver.isFogEnabled()) << "the caller's fog after the flush";

    // The queue is empty afterwards: a second flush draws nothing.
    driver.draws.clear();
    light.flushDeferredDraws(&ctx);
    EXPECT_EQ(driver.draws.size(), 0u);
}

// Parts queued without their ambient term (an earlier light drew it) get the
// shadow and light sweeps only, as their one-pass shader would add the light
// alone: moving instances with indirect light too, whose indirect light an
// ambient sweep would add once more for every such light.
TEST_F(OmniLightDeferred, LightOnlyPartsSkipTheAmbientSweep)
{
    for (CLightInfo* link : list)
    {
        CInstance* instance = link->getInstance();
        instance->setStampA(); // an earlier light drew them
        instance->enableAnimation(true);
        instance->lightUseCount = 1;
    }
    const std::vector<CDrawnWith> drawn = drawSplit(false, 9);
    ASSERT_EQ(drawn.size(), 4u) << "two sweeps of two parts";
    for (int part = 0; part < 2; ++part)
    {
        SCOPED_TRACE("part " + std::to_string(part));
        expectShadowSweep(drawn[size_t(part)]);
        expectLightSweep(drawn[size_t(2 + part)]);
    }
}

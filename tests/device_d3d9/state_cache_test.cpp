// The render-state cache: what setStateBlock, fog and cull inversion send to
// the device, counted through the proxy.
#include "kestrel_fixture.h"

#include "driver3d/texture_2d.h"

#include "driver3d/state_block.h"
#include "driver3d/texture.h"
#include "driver3d/vertex_shader.h"

using namespace KestrelTest;
using Driver3D::CStateBlock;

namespace
{
std::string rs(D3DRENDERSTATETYPE state, DWORD value)
{
    return "SetRenderState " + std::to_string(state) + "=" + std::to_string(value);
}

std::string tss(int stage, D3DTEXTURESTAGESTATETYPE type, DWORD value)
{
    return "SetTextureStageState " + std::to_string(stage) + ":" + std::to_string(type) + "=" +
           std::to_string(value);
}

bool contains(const std::vector<std::string>& calls, const std::string& call)
{
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// A plain texture of the given kind and sampler codes (no image: the device
// texture stays unmade; the sampler states are what is watched).
// A texture without an image: the device layer makes no device texture for it,
// and a render-target type the layer did not make is bound as no texture.
class CPlainTexture : public Driver3D::CTexture2D
{
public:
    CPlainTexture(int type, int filter) : m_type(type)
    {
        minFilter = magFilter = mipFilter = filter;
        filterChanged = addressChanged = false;
    }
    int getType() override { return m_type; }
    void releaseBitmaps() override {}
    std::string getShareName() override { return std::string(); }
    int getDimension() override { return 2; }
    Util::CBitmap* getBitmap() override { return nullptr; }

private:
    int m_type;
};

class StateCacheTest : public CDriverTest
{
protected:
    void SetUp() override
    {
        CDriverTest::SetUp();
        init();
        clearCalls();
    }
    std::vector<std::string> stateCalls()
    {
        std::vector<std::string> out;
        for (const std::string& c : device()->calls)
            if (c.rfind("SetRenderState", 0) == 0 || c.rfind("SetTextureStageState", 0) == 0 ||
                c.rfind("SetSamplerState", 0) == 0 || c.rfind("SetTexture ", 0) == 0 ||
                c.rfind("SetPixelShader", 0) == 0 || c.rfind("SetMaterial", 0) == 0)
                out.push_back(c);
        return out;
    }
};
} // namespace

TEST_F(StateCacheTest, SecondIdenticalBlockSendsNothing)
{
    CStateBlock blocks[3];
    blocks[1].enableBlending(true);
    blocks[1].enableStencil(true);
    blocks[1].stencilRef = 3;
    blocks[1].enableAlphaTest(true);
    blocks[1].alphaRef = 128;
    blocks[1].setColorStage(1, Driver3D::TA_TEXTURE, Driver3D::TA_CURRENT, Driver3D::TOP_ADD);
    blocks[2].enableLighting(true);
    blocks[2].fillMode = Driver3D::FILL_WIREFRAME;
    for (CStateBlock& block : blocks)
    {
        driver->setStateBlock(block);
        EXPECT_FALSE(stateCalls().empty());
        clearCalls();
        driver->setStateBlock(block);
        const std::vector<std::string> second = stateCalls();
        if (block.isLightingEnabled())
            EXPECT_EQ(second, std::vector<std::string>{"SetMaterial"}); // sent with every lit block
        else
            EXPECT_TRUE(second.empty()) << second.front();
        clearCalls();
    }
}

TEST_F(StateCacheTest, DisabledStageEndsTheStageSetup)
{
    CStateBlock block;
    block.setColorOp(1, Driver3D::TOP_DISABLE);
    block.setColorStage(2, Driver3D::TA_TEXTURE, Driver3D::TA_CURRENT, Driver3D::TOP_ADD);
    driver->setStateBlock(block);
    const std::vector<std::string> calls = callsStartingWith("SetTextureStageState ");
    for (const std::string& c : calls)
        EXPECT_NE(c.rfind("SetTextureStageState 2:", 0), 0u) << c; // stage 2 untouched
    // applyDefaultStates left stage 1 disabled, so its colour op is already there.
    EXPECT_FALSE(contains(calls, tss(1, D3DTSS_COLORARG1, D3DTA_TEXTURE)));

    clearCalls();
    CStateBlock twoStages;
    twoStages.setColorStage(1, Driver3D::TA_TEXTURE, Driver3D::TA_CURRENT, Driver3D::TOP_ADD);
    driver->setStateBlock(twoStages);
    driver->setStateBlock(block);
    EXPECT_TRUE(contains(callsStartingWith("SetTextureStageState "), tss(1, D3DTSS_COLOROP, D3DTOP_DISABLE)));
}

// The default states (sent after every reset and on activation) change stage
// 0's colour operation; the same block afterwards must set it again.
TEST_F(StateCacheTest, DefaultStatesLeaveTheStageCacheTrue)
{
    CStateBlock block;
    block.setColorStage(0, Driver3D::TA_DIFFUSE, Driver3D::TA_CURRENT, Driver3D::TOP_SELECTARG1);
    driver->setStateBlock(block);
    DWORD op = 0;
    ASSERT_EQ(device()->real()->GetTextureStageState(0, D3DTSS_COLOROP, &op), D3D_OK);
    EXPECT_EQ(op, DWORD(D3DTOP_SELECTARG1));
    driver->applyDefaultStates();
    ASSERT_EQ(device()->real()->GetTextureStageState(0, D3DTSS_COLOROP, &op), D3D_OK);
    EXPECT_EQ(op, DWORD(D3DTOP_MODULATE));
    driver->setStateBlock(block);
    ASSERT_EQ(device()->real()->GetTextureStageState(0, D3DTSS_COLOROP, &op), D3D_OK);
    EXPECT_EQ(op, DWORD(D3DTOP_SELECTARG1));
}

TEST_F(StateCacheTest, DepthTestOffComparesAlways)
{
    CStateBlock on;
    on.zFunc = Driver3D::CMP_LESS;
    driver->setStateBlock(on);
    clearCalls();
    CStateBlock off = on;
    off.enableDepthTest(false);
    driver->setStateBlock(off);
    EXPECT_EQ(callsStartingWith("SetRenderState "), std::vector<std::string>{rs(D3DRS_ZFUNC, D3DCMP_ALWAYS)});
    clearCalls();
    CStateBlock always = on;
    always.zFunc = Driver3D::CMP_ALWAYS;
    driver->setStateBlock(always);
    EXPECT_EQ(callsStartingWith("SetRenderState "), std::vector<std::string>{rs(D3DRS_ZFUNC, D3DCMP_ALWAYS)});
}

TEST_F(StateCacheTest, FogColourFollowsBlending)
{
    Driver3D::CFogSettings fog;
    fog.enabled = true;
    fog.color = Util::CRGBA(10, 20, 30, 255);
    driver->setFog(fog);
    struct Case
    {
        int mode; // -1 off, else src/dst codes below
        int src, dst;
        DWORD expected;
    };
    const Case cases[] = {
        {1, Driver3D::BF_ONE, Driver3D::BF_ONE, 0xFF000000},
        {1, Driver3D::BF_ZERO, Driver3D::BF_SRCCOLOR, 0xFFFFFFFF},
        {-1, 0, 0, fog.color.toUint32()},
    };
    for (const Case& c : cases)
    {
        CStateBlock block;
        if (c.mode >= 0)
        {
            block.enableBlending(true);
            block.setSrcBlend(c.src);
            block.setDstBlend(c.dst);
        }
        clearCalls();
        driver->setStateBlock(block);
        EXPECT_TRUE(contains(callsStartingWith("SetRenderState "), rs(D3DRS_FOGCOLOR, c.expected)))
            << std::hex << c.expected;
    }
}

TEST_F(StateCacheTest, CullInversionSwapsWindings)
{
    CStateBlock block;
    block.cullMode = Driver3D::CULL_CW;
    driver->setStateBlock(block);
    EXPECT_TRUE(contains(callsStartingWith("SetRenderState "), rs(D3DRS_CULLMODE, D3DCULL_CW)));
    clearCalls();
    driver->setCullInversion(true);
    EXPECT_TRUE(driver->getCullInversion());
    EXPECT_EQ(callsStartingWith("SetRenderState "),
              std::vector<std::string>{rs(D3DRS_CULLMODE, D3DCULL_CCW)});
}

TEST_F(StateCacheTest, AlphaReferenceIsComparedWithItsOwnCache)
{
    CStateBlock block;
    block.enableAlphaTest(true);
    block.enableStencil(true);
    block.stencilRef = 50;
    block.alphaRef = 10;
    driver->setStateBlock(block);
    clearCalls();
    block.alphaRef = 50; // equal to the stencil reference in use
    driver->setStateBlock(block);
    EXPECT_EQ(callsStartingWith("SetRenderState "), std::vector<std::string>{rs(D3DRS_ALPHAREF, 50)});
}

// The sampler filter cache holds the codes really sent, also for render
// targets: a later texture whose codes equal what the device has sends nothing,
// and one whose codes differ is sent.
TEST_F(StateCacheTest, SamplerFiltersCacheTheCodesSent)
{
    Util::CSmartPtr<Driver3D::CTexture> target(new CPlainTexture(Driver3D::TEXTURE_2D_RENDER_TARGET, 1));
    Util::CSmartPtr<Driver3D::CTexture> noFilter(new CPlainTexture(Driver3D::TEXTURE_2D, 2));
    CStateBlock block;
    block.textures[0] = target;
    driver->setStateBlock(block);
    EXPECT_EQ(callsStartingWith("SetSamplerState 0:").size(), 3u); // linear x3
    clearCalls();
    block.textures[0] = noFilter;
    driver->setStateBlock(block);
    const std::vector<std::string> sent = callsStartingWith("SetSamplerState 0:");
    EXPECT_EQ(sent.size(), 3u);
    EXPECT_TRUE(contains(sent, "SetSamplerState 0:" + std::to_string(D3DSAMP_MINFILTER) + "=" +
                                   std::to_string(D3DTEXF_NONE)));
}

TEST_F(StateCacheTest, ProjectedTextureInFixedFunctionCountsThree)
{
    Util::CSmartPtr<Driver3D::CTexture> texture(new CPlainTexture(Driver3D::TEXTURE_2D, 0));
    texture->projected = true;
    CStateBlock block;
    block.textures[0] = texture;
    driver->setStateBlock(block);
    EXPECT_TRUE(
        contains(callsStartingWith("SetTextureStageState "), tss(0, D3DTSS_TEXTURETRANSFORMFLAGS, 259)));
}

// A draw that switches the vertex pipeline resets every stage's transform
// flags after the state block bound its textures; a stage that still holds a
// projected texture must go out with that texture's flags, not a plain 2D
// texture's (with a vertex shader: PROJECTED; in fixed function: COUNT3 with
// PROJECTED).
TEST_F(StateCacheTest, PipelineSwitchKeepsTheBoundTexturesFlags)
{
    Util::CSmartPtr<Driver3D::CTexture> texture(new CPlainTexture(Driver3D::TEXTURE_2D, 0));
    texture->projected = true;
    CStateBlock block;
    block.textures[0] = texture;
    driver->setStateBlock(block);
    Driver3D::CVertexShader shader("vs_1_1\ndcl_position v0\nmov oPos, v0\n", false);
    Driver3D::IVertexBuffer* vb = driver->createVertexBuffer(0x1, 3, Driver3D::BUFFER_MANAGED);
    driver->setVertexBuffer(vb);
    const std::string flagsOfStage0 =
        "SetTextureStageState 0:" + std::to_string(D3DTSS_TEXTURETRANSFORMFLAGS);
    const struct
    {
        bool vertexShader;
        DWORD flags;
    } steps[] = {{true, D3DTTFF_PROJECTED}, {false, 259}};
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.vertexShader ? "to the vertex shader" : "back to fixed function");
        clearCalls();
        driver->setVertexShader(step.vertexShader ? &shader : nullptr);
        driver->drawTriList(0, 1);
        const std::vector<std::string> sent = callsStartingWith(flagsOfStage0 + "=");
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back(), tss(0, D3DTSS_TEXTURETRANSFORMFLAGS, step.flags));
    }
    driver->setVertexShader(nullptr);
    delete vb;
}

// Material shaders compiled by the device library (through the D3DX stand-in's
// compiler) and drawn headless: the light-map shader against the radiosity
// sum computed on the processor, and the indirect shader against the six
// colours of the shading context.
#include "driver3d/cubic_texture_proc.h"
#include "driver3d/texture_2d_bitmap.h"
#include "driver3d/vertex_format.h"
#include "engine/material.h"
#include "engine/scene_render_context.h"
#include "sl/shader.h"
#include "sl/shader_textures.h"
#include "sl/shading_context.h"
#include "sl/sl_util.h"
#include "sl/tex_coord_gen.h"
#include "util/rgba.h"

#include "engine_device_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Engine;

namespace
{
using EngineDeviceTest::oneTexel;
using EngineDeviceTest::to8;

// 8-bit channels may differ by 2: the texels and the constants are each
// rounded to 8 bits or interpolated once before the products.
const int TOLERANCE = 2;

// Position, normal, then set 0 (the tangent) and set 1 (the light-map and
// normal-map coordinates).
struct CVertex
{
    float x, y, z;
    float nx, ny, nz;
    float tx, ty, tz;
    float u, v;
};

Driver3D::TVertexFormat quadFormat()
{
    Driver3D::TVertexFormat format = Driver3D::VF_POSITION | Driver3D::VF_NORMAL;
    Driver3D::setNumTexCoordSets(format, 2);
    Driver3D::setTexCoordDim(0, 3, format);
    Driver3D::setTexCoordDim(1, 2, format);
    return format;
}

// Samples `texture` at generator input 0 (stream set 1).
SL::CNode* sample(Driver3D::CTexture* texture)
{
    SL::CNode* n = new SL::CNode;
    n->kind = SL::NODE_TEXTURE;
    n->valueType = SL::VALUE_RGBA;
    n->texture = new SL::CShaderTextureFromPtr(texture);
    n->generator = new SL::CTexCoordGenStd(1, 0);
    return n;
}

class MaterialDevice : public RealDriverFixture
{
protected:
    CSceneRenderContext ctx;

    void SetUp() override
    {
        RealDriverFixture::SetUp();
        ctx.setDriver(driver.get());
        ctx.pixelShaderLevel = 1;
        SL::CShadingContext& sc = ctx.shadingContext;
        sc.driver = driver.get();
        sc.refreshWorldMatrix();
        const Util::CMatrix4& mvp = sc.getMVP();
        for (int r = 0; r < 4; ++r)
            sc.mvpRows[r] = Util::CVector4(mvp(r, 0), mvp(r, 1), mvp(r, 2), mvp(r, 3));
    }
    void TearDown() override
    {
        ctx.setDriver(nullptr);
        RealDriverFixture::TearDown();
    }

    void draw(SL::CShader* shader, const Util::CVector& normal)
    {
        const float w = float(width), h = float(height);
        const CVertex corners[4] = {{0, 0, 0.5f, normal.x, normal.y, normal.z, 1, 0, 0, 0, 0},
                                    {w, 0, 0.5f, normal.x, normal.y, normal.z, 1, 0, 0, 1, 0},
                                    {w, h, 0.5f, normal.x, normal.y, normal.z, 1, 0, 0, 1, 1},
                                    {0, h, 0.5f, normal.x, normal.y, normal.z, 1, 0, 0, 0, 1}};
        std::unique_ptr<Driver3D::IVertexBuffer> buffer(
            driver->createVertexBuffer(quadFormat(), 0, Driver3D::BUFFER_STREAMED));
        ASSERT_TRUE(buffer);
        void* out = buffer->lock(4);
        ASSERT_NE(nullptr, out);
        std::memcpy(out, corners, sizeof corners);
        buffer->unlock();
        shader->prepare(driver.get());
        for (int noFog : {0, 1})
            shader->getStateBlock(noFog).enableDepthTest(false);
        beginFrame();
        shader->setup(driver.get(), ctx.shadingContext);
        driver->setVertexBuffer(buffer.get());
        driver->drawQuads(0, 1);
        driver->endScene();
        driver->setVertexShader(nullptr);
    }

    void expectEverywhere(int r, int g, int b, const std::string& what)
    {
        const std::vector<uint32_t> frame = readBack();
        ASSERT_EQ(size_t(width * height), frame.size());
        const uint32_t expected = 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
        for (int y : {3, 32, 60})
            for (int x : {3, 32, 60})
                expectPixelNear(pixel(frame, x, y), expected, TOLERANCE, what);
    }
};
} // namespace

TEST_F(MaterialDevice, LightMapShaderDrawsTheRadiositySum)
{
    const Util::CRGBA maps[3] = {{200, 100, 50, 255}, {50, 150, 100, 255}, {100, 50, 200, 255}};
    const Util::CRGBA normalTexel(128, 128, 255, 255);
    const Util::CVector4 diffuse(0.8f, 0.6f, 0.4f, 1.f);

    CMaterial m;
    m.lightMapSet = 0;
    for (int i = 0; i < 3; ++i)
        m.lightMaps[i] = oneTexel(maps[i]);
    Util::CSmartPtr<Driver3D::CTexture> normalMap(oneTexel(normalTexel));
    m.desc.normal = SL::biasX2(sample(normalMap));
    m.desc.diffuse = SL::constant(diffuse.x, diffuse.y, diffuse.z, diffuse.w);
    m.desc.doubleSided = 1;
    SL::CShader* shader = m.getLightMapShader(&ctx, quadFormat(), 0);
    ASSERT_TRUE(static_cast<SL::CShaderShadeTree*>(shader)->passes[1].hasProgram());
    draw(shader, Util::CVector(0, 0, -1));

    // Sum of dot(n, B_i) L_i with n = 2 (texel / 255 - 0.5), times the diffuse colour.
    const float n[3] = {2.f * (128.f / 255.f - 0.5f), 2.f * (128.f / 255.f - 0.5f),
                        2.f * (255.f / 255.f - 0.5f)};
    const Util::CVector* basis = radiosityBasis();
    float sum[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i)
    {
        const float w = n[0] * basis[i].x + n[1] * basis[i].y + n[2] * basis[i].z;
        sum[0] += w * maps[i].R / 255.f;
        sum[1] += w * maps[i].G / 255.f;
        sum[2] += w * maps[i].B / 255.f;
    }
    expectEverywhere(to8(sum[0] * diffuse.x), to8(sum[1] * diffuse.y), to8(sum[2] * diffuse.z),
                     "radiosity sum");
}

TEST_F(MaterialDevice, IndirectShaderTakesTheXNegColourForAPlusXNormal)
{
    SL::CShadingContext& sc = ctx.shadingContext;
    for (auto& colour : sc.indirectLight)
        colour = Util::CVector4(1, 1, 1, 1); // every other axis would show
    sc.indirectLight[SL::INDIRECT_X_NEG] = Util::CVector4(1.5f, 0.5f, 0.2f, 1.f);
    sc.indirectLightFactor = Util::CVector4(1.f, 0.8f, 2.f, 1.f);

    CMaterial m;
    m.desc.indirectLightingFactor = SL::constant(0.5f, 1.f, 1.f, 1.f);
    m.desc.doubleSided = 1;
    SL::CShader* shader = m.getIndirectLightShader(&ctx, quadFormat(), 0, true);
    ASSERT_TRUE(static_cast<SL::CShaderShadeTree*>(shader)->passes[1].hasProgram());
    draw(shader, Util::CVector(1, 0, 0));
    // saturate(XNeg) = (1, 0.5, 0.2), times (0.5, 1, 1), times (1, 0.8, 2).
    expectEverywhere(to8(0.5f), to8(0.4f), to8(0.4f), "indirect +X");
}

// With a normal map the indirect tree (normal map in the tangent basis,
// normalised, six saturated products) fits ps_2_0 as Direct3D counts it: the
// shader draws lit, not the complex-shader tree. A flat texel leaves the
// vertex normal, so +X takes the XNeg colour as above.
TEST_F(MaterialDevice, NormalMappedIndirectShaderDrawsLit)
{
    SL::CShadingContext& sc = ctx.shadingContext;
    for (auto& colour : sc.indirectLight)
        colour = Util::CVector4(1, 1, 1, 1);
    sc.indirectLight[SL::INDIRECT_X_NEG] = Util::CVector4(1.5f, 0.5f, 0.2f, 1.f);
    sc.indirectLightFactor = Util::CVector4(1.f, 0.8f, 2.f, 1.f);

    CMaterial m;
    Util::CSmartPtr<Driver3D::CTexture> normalMap(oneTexel(Util::CRGBA(128, 128, 255, 255)));
    Util::CSmartPtr<Driver3D::CTexture> albedo(oneTexel(Util::CRGBA(255, 255, 255, 255)));
    m.desc.normal = SL::biasX2(sample(normalMap));
    m.desc.diffuse = sample(albedo);
    m.desc.indirectLightingFactor = SL::constant(0.5f, 1.f, 1.f, 1.f);
    m.desc.doubleSided = 1;
    SL::CShader* shader = m.getIndirectLightShader(&ctx, quadFormat(), 0, true);
    ASSERT_TRUE(static_cast<SL::CShaderShadeTree*>(shader)->passes[1].hasProgram());
    draw(shader, Util::CVector(1, 0, 0));
    expectEverywhere(to8(0.5f), to8(0.4f), to8(0.4f), "normal-mapped indirect +X");
}

// A skinned layer compiles whether or not its tree reads the tangent.
TEST_F(MaterialDevice, SkinnedLayerShadersCompile)
{
    Util::CSmartPtr<Driver3D::CTexture> cube(Driver3D::normalizerCubeMap(16));
    ctx.shadingContext.reflectionTarget = cube.get();
    for (bool normalMap : {false, true})
    {
        CMaterial m;
        m.desc.reflection.on = 1;
        m.desc.reflection.opacity = 1.f;
        m.desc.reflection.lastFloat = 1.f;
        if (normalMap)
            m.desc.normal = SL::constant(0.5f, 0.5f, 1.f, 1.f);
        SL::CShader* shader = m.getReflectionParam(&ctx, quadFormat(), 1);
        ASSERT_NE(nullptr, shader);
        for (int pass : {0, 1})
            EXPECT_TRUE(static_cast<SL::CShaderShadeTree*>(shader)->passes[pass].hasProgram())
                << "normal map " << normalMap << " pass " << pass;
    }
}

// A pass set up through the real device library: a vertex program in
// assembly, a pixel program compiled from HLSL by the device layer, a constant
// parameter and a shader texture bound by the pass; the frame shows the
// texture times the constant.
#include "driver3d/pixel_shader.h"
#include "driver3d/texture_2d_bitmap.h"
#include "sl/shader_pass.h"
#include "sl/shader_params.h"
#include "sl/shader_textures.h"
#include "sl/shading_context.h"
#include "util/rgba.h"

#include "real_driver_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

using namespace SL;

namespace
{
// 8-bit channels may differ by 2: the product of a texel and a constant is
// rounded once more than the expected value below.
const int TOLERANCE = 2;

const char* const VERTEX_ASM = "vs.1.1\n"
                               "dcl_position v0\n"
                               "dcl_texcoord0 v1\n"
                               "m4x4 oPos, v0, c0\n"
                               "mov oT0, v1\n";

const char* const PIXEL_HLSL = "float4 Param0;\n"
                               "sampler2D Sampler0;\n"
                               "float4 main(float4 uv : TEXCOORD0) : COLOR\n"
                               "{\n"
                               "    return tex2D(Sampler0, uv.xy) * Param0;\n"
                               "}\n";

class ShaderPassDevice : public RealDriverFixture
{
};

uint32_t scaled(const Util::CRGBA& texel, const Util::CVector4& k)
{
    auto channel = [](uint8_t value, float factor) { return uint32_t(float(value) * factor + 0.5f); };
    return 0xFF000000u | channel(texel.R, k.x) << 16 | channel(texel.G, k.y) << 8 | channel(texel.B, k.z);
}
} // namespace

TEST_F(ShaderPassDevice, PassDrawsTextureTimesConstant)
{
    // The program compiled by the device layer, as program generation has it
    // compiled; its constant table names the registers the pass binds.
    std::string error;
    const Driver3D::CShaderCacheEntry* compiled =
        driver->compileShader(PIXEL_HLSL, false, {}, "ps_2_0", error);
    ASSERT_NE(nullptr, compiled) << error;
    ASSERT_EQ(1u, compiled->constants.count("Param0"));
    ASSERT_EQ(1u, compiled->samplerIndex.count("Sampler0"));
    const int32_t paramRegister = compiled->constants.at("Param0").first;
    const int32_t sampler = compiled->samplerIndex.at("Sampler0");
    ASSERT_GE(sampler, 0);

    // 2 x 2 texels, point sampled.
    const Util::CRGBA texels[4] = {
        {200, 40, 100, 255}, {20, 220, 60, 255}, {90, 90, 250, 255}, {255, 255, 255, 255}};
    Util::CSmartPtr<Driver3D::CTexture2DBitmap> texture(new Driver3D::CTexture2DBitmap);
    texture->bitmap().create(2, 2, Util::CBitmap::PixelRGBA);
    std::memcpy(texture->bitmap().getPixels(), texels, sizeof texels);
    texture->setPointFiltering();

    const Util::CVector4 k(0.5f, 1.f, 0.25f, 1.f);
    CShaderPass pass;
    pass.vertexShader.setSource(VERTEX_ASM);
    pass.stateBlock.pixelShader = new Driver3D::CPixelShader(compiled->assembly, false);
    pass.stateBlock.enableDepthTest(false);
    pass.stateBlock.enableDepthWrite(false);
    pass.stateBlock.cullMode = Driver3D::CULL_NONE;
    pass.pixelBindings.emplace_back(new CShaderParamConstant(k), paramRegister);
    pass.samplerTextures.resize(size_t(sampler) + 1);
    pass.samplerTextures[size_t(sampler)] = new CShaderTextureFromPtr(texture);
    pass.mvpRegister = 0;
    pass.prepare(driver.get());

    CShadingContext ctx;
    ctx.driver = driver.get();
    ctx.refreshWorldMatrix();
    const Util::CMatrix4& mvp = ctx.getMVP();
    for (int r = 0; r < 4; ++r)
        ctx.mvpRows[r] = Util::CVector4(mvp(r, 0), mvp(r, 1), mvp(r, 2), mvp(r, 3));

    const float w = float(width), h = float(height);
    std::unique_ptr<Driver3D::IVertexBuffer> quad =
        makeQuads(2, {0, 0, 0, 0, w, 0, 1, 0, w, h, 1, 1, 0, h, 0, 1});
    ASSERT_TRUE(quad);
    beginFrame();
    pass.setup(driver.get(), ctx);
    driver->setVertexBuffer(quad.get());
    driver->drawQuads(0, 1);
    driver->endScene();
    driver->setVertexShader(nullptr);

    const std::vector<uint32_t> frame = readBack();
    ASSERT_EQ(size_t(width * height), frame.size());
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            for (int dy : {4, 27})
                for (int dx : {4, 27})
                    expectPixelNear(pixel(frame, 32 * x + dx, 32 * y + dy), scaled(texels[2 * y + x], k),
                                    TOLERANCE, "texel " + std::to_string(x) + "," + std::to_string(y));
}

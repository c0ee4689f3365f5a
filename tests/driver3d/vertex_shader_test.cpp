/*
 * Follows a vertex shader from its description, through the driver record made at its first
 * selection, to the loss of that record by reset() or by destruction. A recording driver takes the
 * place of a device: record creation is counted by call name, and the compiled result comes from a
 * table that the test fills.
 */
#include "driver3d/vertex_shader.h"

#include "recording_driver.h"

#include <gtest/gtest.h>

using namespace Driver3D;
using Driver3DTest::CRecordingDriver;

namespace
{
const char* const Program = "vs.1.1\ndcl_position v0\nm4x4 oPos, v0, c0\n";
}

TEST(VertexShader, DescriptionFromTextOrFile)
{
    CVertexShader text(Program, false);
    EXPECT_EQ(Program, text.getDesc().source);
    EXPECT_FALSE(text.getDesc().isFile);
    EXPECT_EQ(SHADER_LANGUAGE_ASM, text.getDesc().language);
    EXPECT_EQ("", text.getDesc().profile);
    EXPECT_FALSE(text.isPixelShader());
    EXPECT_FALSE(text.isCreated());
    EXPECT_EQ(nullptr, text.getShaderInfo());

    CVertexShader file("shaders/skin.vsh", true);
    EXPECT_TRUE(file.getDesc().isFile);

    // A resource the executable does not have gives an empty source.
    CVertexShader missing(4242, "VS");
    EXPECT_EQ("", missing.getDesc().source);
    EXPECT_FALSE(missing.getDesc().isFile);
    EXPECT_EQ(SHADER_LANGUAGE_ASM, missing.getDesc().language);
}

TEST(VertexShader, FirstSelectionMakesTheRecordResetDropsIt)
{
    CRecordingDriver driver;
    CShaderCacheEntry compiled;
    compiled.constants["worldViewProj"] = CShaderCacheEntry::TConstantRange(0, 4);
    // Keyed by the source text and stored before the first selection; the one constant seen
    // through getShaderInfo() shows that this entry was used.
    driver.vertexShaderInfos[Program] = compiled;

    CVertexShader shader(Program, false);
    driver.setVertexShader(&shader);
    EXPECT_TRUE(shader.isCreated());
    ASSERT_NE(nullptr, shader.getShaderInfo());
    EXPECT_EQ(1u, shader.getShaderInfo()->constants.size());
    // Selecting the same shader again must reuse its record, so the count stays at 1.
    driver.setVertexShader(&shader);
    EXPECT_EQ(1, driver.count("createVertexShaderDrvInfo"));

    // Gives reset() a profile to clear, so the check below does not pass on the constructor's
    // default alone.
    shader.setProfile("VS_2_0");
    shader.reset();
    EXPECT_FALSE(shader.isCreated());
    EXPECT_EQ("", shader.getDesc().source);
    EXPECT_EQ("", shader.getDesc().profile);
    EXPECT_EQ(nullptr, shader.getShaderInfo());

    // New description, new record on the next selection.
    shader.setSource(Program);
    driver.setVertexShader(&shader);
    EXPECT_TRUE(shader.isCreated());
    EXPECT_EQ(2, driver.count("createVertexShaderDrvInfo"));
}

TEST(VertexShader, DeletingTheShaderDeletesItsRecord)
{
    CRecordingDriver driver;
    Util::CObsPtr<CVertexShaderDrvInfo> record;
    {
        CVertexShader shader(Program, false);
        driver.setVertexShader(&shader);
        record = shader.getDrvInfo();
        ASSERT_NE(nullptr, record.get());
        // Deselected while the shader still exists, so the driver does not have it selected when
        // the scope destroys it.
        driver.setVertexShader(nullptr);
    }
    EXPECT_EQ(nullptr, record.get());
}

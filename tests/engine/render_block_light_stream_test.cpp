// Render-block rows 2 and 3 carry their light in the vertex stream: the
// light position (and 1 / radius) in the format's last texture-coordinate
// set, the spot coordinates in the set before it for light-map mode 1. The
// vertex program the rows' lit shader compiles must read those sets, and no
// set past the format's last.
#include "driver3d/driver_loader.h"
#include "driver3d/vertex_format.h"
#include "engine/material.h"
#include "engine/register_classes.h"
#include "engine/render_block_rows.h"
#include "engine/scene_render_context.h"
#include "sl/sl_util.h"

#include "recording_driver.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <set>
#include <string>

using namespace Engine;
using Driver3DTest::CRecordingDriver;

namespace
{
// The stream sets the compiled vertex programs declare as inputs.
std::set<int> texCoordInputs(const CRecordingDriver& driver)
{
    std::set<int> sets;
    const std::regex input("texCoord[0-9]+ : TEXCOORD([0-9]+)");
    for (const std::string& call : driver.calls)
    {
        if (call.rfind("compileShader(", 0) != 0)
            continue;
        for (std::sregex_iterator m(call.begin(), call.end(), input), end; m != end; ++m)
            sets.insert(std::stoi((*m)[1].str()));
    }
    return sets;
}
} // namespace

TEST(RenderBlockLightStream, LitBlocksReadTheLightFromTheFormatsLastSets)
{
    Engine::registerClasses();
    Driver3D::registerClasses();
    struct Case
    {
        const char* what;
        int lightMapMode;
        std::set<int> sets; // read by the lit vertex program
    };
    // Set 0 is the tangent, set 1 the light map's coordinates; the light
    // follows (mode 1: spot coordinates, then the light).
    const Case cases[] = {
        {"omni", 0, {2}},
        {"spot", 1, {2, 3}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CRecordingDriver driver;
        CSceneRenderContext ctx;
        ctx.setDriver(&driver);
        ctx.pixelShaderLevel = 1;
        ctx.shadingContext.driver = &driver;

        Driver3D::TVertexFormat format = Driver3D::VF_POSITION | Driver3D::VF_NORMAL | Driver3D::VF_SPECULAR;
        const int sets = c.lightMapMode == 1 ? 4 : 3;
        Driver3D::setNumTexCoordSets(format, uint32_t(sets));
        Driver3D::setTexCoordDim(0, 3, format);
        Driver3D::setTexCoordDim(1, 2, format);
        for (int s = 2; s < sets; ++s)
            Driver3D::setTexCoordDim(uint32_t(s), s == sets - 1 ? 4 : 3, format);

        CRenderBlockRows rows;
        auto* block = new CRenderBlock;
        block->vertexFormat = int32_t(format);
        block->rawVertices.assign(size_t(Driver3D::getVertexSize(format)) * 3, 0);
        CMaterial* material = new CMaterial;
        material->desc.diffuse = SL::constant(1.f, 1.f, 1.f, 1.f);
        block->material = material;
        block->lightMapMode = c.lightMapMode;
        block->parts.resize(1);
        block->parts[0].indices = {0, 1, 2};
        rows.rows[2].emplace_back(block);
        CRowLists lists;
        rows.prepareRowLists(lists);
        rows.addVisiblePart(lists, 2, {0, 0});
        rows.renderRow(&ctx, 2, lists, nullptr, 0, false, nullptr);

        ASSERT_TRUE(block->shaders[0]) << "no lit shader built";
        EXPECT_EQ(texCoordInputs(driver), c.sets);
        EXPECT_EQ(driver.count("drawIndexedTriList"), 1);
        ctx.setDriver(nullptr);
    }
}

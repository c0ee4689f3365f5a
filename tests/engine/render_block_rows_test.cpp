// Render-block rows against the recording fake: the stored form, the draw
// lists and the pairs they refuse, the masked-shader choice of the base pass,
// the pass sequence of a lit shader with override and alternate passes, and
// the blocks that have nothing to draw with.
#include "driver3d/vertex_format.h"
#include "engine/material.h"
#include "engine/omni_light.h"
#include "engine/register_classes.h"
#include "engine/render_block_rows.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "sl/shader.h"
#include "sl/sl_util.h"
#include "util/memory_stream.h"

#include "log_capture.h"
#include "recording_driver.h"

#include "engine_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Engine;
using Driver3DTest::CRecordingDriver;

namespace
{
// Records what the rows ask of a shader.
class CFakeShader : public SL::CShader
{
public:
    std::vector<std::string>* log;
    bool overridePass = false, alternatePasses = false;
    // Indexed by the noFog argument of getStateBlock, so that argument must be 0 or 1.
    Driver3D::CStateBlock blocks[2], overrideBlock;

    explicit CFakeShader(std::vector<std::string>* sink) : log(sink) {}
    // Logs the device fog state at the moment of the call. That is how a test tells the override
    // pass, which runs with fog off, from the other set-ups of the same shader.
    void setup(Driver3D::IDriver* driver, SL::CShadingContext&) override
    {
        log->push_back(driver->isFogEnabled() ? "setup" : "setup without fog");
        // Binds a block on each set-up whatever the fog state, so the driver record holds one
        // setStateBlock per call.
        driver->setStateBlock(blocks[0]);
    }
    void prepare(Driver3D::IDriver*) override {}
    bool hasOverridePass() const override { return overridePass; }
    bool hasAlternatePasses() const override { return alternatePasses; }
    void enableOverridePass() override { log->push_back("override on"); }
    void disableOverridePass() override { log->push_back("override off"); }
    void enableAlternatePasses() override { log->push_back("alternate on"); }
    void disableAlternatePasses() override { log->push_back("alternate off"); }
    Driver3D::CStateBlock& getStateBlock(int noFog) override { return blocks[noFog]; }
    Driver3D::CStateBlock& getOverrideStateBlock() override { return overrideBlock; }
};

// Stands in for a light that hands out a ready shader, so the lit path of renderRow runs without
// building one. The shader pointer is raw: the test must keep the shader alive for as long as the
// light is used.
class CFakeOmniLight : public COmniLight
{
public:
    SL::CShader* shader = nullptr;
    CMaterialBase* askedFor = nullptr;
    void computeWorldBBox(Util::CAABBox& out) override { out = Util::CAABBox(); }
    SL::CShader* getLitShader(CMaterialBase* material, CSceneRenderContext*, uint32_t) override
    {
        // Remembered so that a test can check that the row passes the block's own material.
        askedFor = material;
        return shader;
    }
};

// Three position-only vertices and one triangle per part.
CRenderBlock* makeBlock(int partCount, CMaterialBase* material)
{
    // Allocated with new and returned raw. The callers put it straight into a row, which takes it
    // over.
    CRenderBlock* block = new CRenderBlock;
    block->vertexFormat = Driver3D::VF_POSITION;
    block->material = material;
    const float xyz[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    // Nine floats are 36 bytes, three vertices of 12 bytes, which is the size VF_POSITION asks
    // for. The buffer must have its size before the copy below.
    block->rawVertices.resize(sizeof xyz);
    std::memcpy(block->rawVertices.data(), xyz, sizeof xyz);
    block->parts.resize(partCount);
    for (int p = 0; p < partCount; ++p)
    {
        block->parts[p].attribute = p;
        // Even parts get {0, 1, 2} and odd parts {0, 2, 1}. The differing order lets a test see
        // from the drawn indices which part came first.
        block->parts[p].indices = {0, uint16_t(1 + p % 2), uint16_t(2 - p % 2)};
    }
    return block;
}

// The driver is declared first and is therefore destroyed last, after the context that points at
// it and the rows drawn through it.
struct RowsTest : ::testing::Test
{
    CRecordingDriver driver;
    CSceneRenderContext ctx;
    CRenderBlockRows rows;
    CRowLists lists;
    std::vector<std::string> shaderLog;

    static void SetUpTestSuite() { Engine::registerClasses(); }
    RowsTest() { ctx.setDriver(&driver); }

    // Appends blocks of two parts each. Without a material each block gets a new one of its own; a
    // given material is shared by all of them. The lists are prepared again at the end, so they
    // also cover blocks a test put into a row by hand before the call.
    void addBlocks(int row, int count, CMaterialBase* material = nullptr)
    {
        for (int i = 0; i < count; ++i)
            rows.rows[row].emplace_back(makeBlock(2, material ? material : new CMaterial));
        rows.prepareRowLists(lists);
    }
    // setStateBlock as "S", the setWorldMatrix of the row as "W", draws as "D".
    std::string sequence() const
    {
        // Calls with other names are left out, so the string shows just the order of matrix,
        // set-up and draw.
        std::string out;
        for (const std::string& name : driver.names())
            if (name == "setStateBlock")
                out += "S";
            else if (name == "drawIndexedTriList")
                out += "D";
            else if (name == "setWorldMatrix")
                out += "W";
        return out;
    }
};
} // namespace

TEST_F(RowsTest, RowsRoundTripAndReadBlocksNeverFillRawVertices)
{
    addBlocks(1, 2);
    addBlocks(4, 1);
    // The second block of row 1 is the one compared field by field after reading, so its settings
    // are written explicitly here.
    rows.rows[1][1]->useLightMap = 1;
    rows.rows[1][1]->perIndexShaders = 0;
    rows.rows[1][1]->requestFlag = 0;
    rows.rows[1][1]->lightMapMode = 1;
    const std::vector<uint8_t> bytes = [&]
    {
        Util::CMemoryStream out(true);
        out.setSequentialIds(true);
        // The same serial method writes here and reads below; the flag given to the stream's
        // constructor decides the direction.
        rows.serial(out);
        return out.getBuffer();
    }();
    EXPECT_TRUE(rows.rows[1][0]->rawVertices.empty()); // moved into the holder by writing
    EXPECT_EQ(rows.rows[1][0]->vertexBuffer.getNumVertices(), 3u);

    CRenderBlockRows back;
    Util::CMemoryStream in(false);
    in.setBuffer(bytes);
    // Reads into new rows, so whatever is compared below came from the bytes.
    back.serial(in);
    for (int r = 0; r < 5; ++r)
        EXPECT_EQ(back.rows[r].size(), rows.rows[r].size()) << "row " << r;
    const CRenderBlock& b = *back.rows[1][1];
    EXPECT_EQ(b.useLightMap, 1);
    EXPECT_EQ(b.perIndexShaders, 0);
    EXPECT_EQ(b.requestFlag, 0);
    EXPECT_EQ(b.lightMapMode, 1);
    EXPECT_EQ(b.vertexFormat, int32_t(Driver3D::VF_POSITION));
    // The block holds its material through the base class. The cast proves that reading made a
    // CMaterial again, not just some non-null object.
    EXPECT_NE(dynamic_cast<CMaterial*>(b.material.get()), nullptr);
    ASSERT_EQ(b.parts.size(), 2u);
    EXPECT_EQ(b.parts[1].attribute, 1);
    EXPECT_EQ(b.parts[1].indices, rows.rows[1][1]->parts[1].indices);
    EXPECT_TRUE(b.rawVertices.empty());
    // The read block has no raw bytes to compare, so the vertex data is checked through copies
    // taken from both holders.
    EXPECT_EQ(b.vertexBuffer.getCopy(), rows.rows[1][1]->vertexBuffer.getCopy());

    // Short records are refused.
    for (size_t cut : {size_t(2), bytes.size() / 2, bytes.size() - 1})
    {
        // New rows for each cut, so that whatever was read before one exception can't affect the
        // next. The last cut lacks a single byte, which proves that the final byte is needed too.
        CRenderBlockRows shortRows;
        Util::CMemoryStream shortIn(false);
        shortIn.setBuffer(std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut));
        EXPECT_THROW(shortRows.serial(shortIn), Util::EStreamEndOfData) << "cut at " << cut;
    }
}

// Fault 6: pairs outside the rows are ignored, with one log line.
TEST_F(RowsTest, VisiblePartsAndPairsOutsideTheRows)
{
    addBlocks(2, 2);
    rows.addVisiblePart(lists, 2, {1, 1});
    rows.addVisiblePart(lists, 2, {1, 0});
    // Parts stay in the order they were added; they are not sorted. The count is in indices: two
    // parts of three make 6.
    EXPECT_EQ(lists[2][1].parts, (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(lists[2][1].count, 6);
    LogCapture log;
    // A pair is block, then part. With two blocks of two parts, 2 is one past the last block in
    // the first pair and one past the last part in the third; the other two pairs try -1 in each
    // place.
    queueBlockPrimitives(&rows, lists, 2, {{2, 0}, {-1, 0}, {0, 2}, {0, -1}});
    rows.addVisiblePart(lists, 5, {0, 0});
    rows.addVisiblePart(lists, -1, {0, 0});
    rows.addVisiblePart(lists, 3, {0, 0}); // an empty row
    EXPECT_TRUE(lists[2][0].parts.empty());
    EXPECT_EQ(lists[2][1].count, 6);
    // Seven pairs were refused since the capture began, four queued and three added singly, yet
    // one line is expected. A message per pair would fail here.
    EXPECT_EQ(std::count(log.text().begin(), log.text().end(), '\n'), 1) << log.text();
}

TEST_F(RowsTest, RowWithoutBlocksDrawsNothingAndSetsNoWorldMatrix)
{
    // Row 1 exists but is empty, row 7 is past the last row. In both cases the call must return
    // before it touches the driver, as the check wants no calls at all.
    rows.renderRow(&ctx, 1, lists, nullptr, 0, false, nullptr);
    rows.renderRow(&ctx, 7, lists, nullptr, 0, false, nullptr);
    EXPECT_TRUE(driver.calls.empty());
}

TEST_F(RowsTest, BasePassSetsUpTheMaskedShaderForFirstMaskedAndFollowingBlocks)
{
    CMaterial* masked = new CMaterial;
    masked->desc.alphaTest = 1;
    masked->desc.diffuse = SL::buildNullShadeTree();
    addBlocks(0, 1);
    rows.rows[0].emplace_back(makeBlock(2, masked));
    // This call also prepares the list entry of the masked block put in by hand above, which
    // addVisiblePart needs.
    addBlocks(0, 2);
    for (int b = 0; b < 4; ++b)
        rows.addVisiblePart(lists, 0, {b, 0});
    CMaterial base;
    rows.renderRow(&ctx, 0, lists, nullptr, 0, false, &base);
    // Blocks: 0 first (set up), 1 masked (set up), 2 after a masked block
    // (set up), 3 keeps the previous set-up.
    EXPECT_EQ(sequence(), "WSDSDSDD");
    // Drawing uses up the entries, so the visible parts have to be added again before each
    // renderRow.
    for (const auto& entry : lists[0])
    {
        EXPECT_EQ(entry.count, 0);
        EXPECT_TRUE(entry.parts.empty());
    }
    // Entries are empty: drawing the row again draws nothing.
    driver.calls.clear();
    rows.renderRow(&ctx, 0, lists, nullptr, 0, false, &base);
    EXPECT_EQ(driver.count("drawIndexedTriList"), 0);
}

TEST_F(RowsTest, BlockDrawGathersTheEntrysPartsIntoOneDraw)
{
    addBlocks(4, 1);
    rows.addVisiblePart(lists, 4, {0, 1});
    rows.addVisiblePart(lists, 4, {0, 0});
    rows.renderRow(&ctx, 4, lists, nullptr, 0, false, nullptr);
    ASSERT_EQ(driver.draws.size(), 1u);
    EXPECT_EQ(driver.draws[0].count, 2u);
    // Part 1 was added first, so its {0, 2, 1} leads and part 0 follows. Six indices make the two
    // triangles counted above, in one draw call.
    EXPECT_EQ(driver.draws[0].indices, (std::vector<uint16_t>{0, 2, 1, 0, 1, 2}));
    EXPECT_EQ(driver.draws[0].format, uint32_t(Driver3D::VF_POSITION));
}

TEST_F(RowsTest, LitShaderWithOverrideAndAlternatePasses)
{
    addBlocks(2, 1);
    // Makes the row ask the light for the shader instead of using one of the block's own.
    rows.rows[2][0]->useLightShader = 1;
    // This pointer keeps the shader alive, since the light holds it raw.
    Util::CSmartPtr<CFakeShader> shader = new CFakeShader(&shaderLog);
    shader->overridePass = shader->alternatePasses = true;
    CFakeOmniLight light;
    light.shader = shader;
    // Fog has to be on beforehand, or the override pass would log the same text as the others and
    // the restored state could not be checked.
    driver.enableFog(true);
    rows.addVisiblePart(lists, 2, {0, 0});
    driver.calls.clear();
    rows.renderRow(&ctx, 2, lists, &light, 0, false, nullptr);
    EXPECT_EQ(light.askedFor, rows.rows[2][0]->material.get());
    // The override pass draws with the device fog off; the fog comes back.
    EXPECT_EQ(shaderLog, (std::vector<std::string>{"alternate on", "setup", "alternate off", "override on",
                                                   "setup without fog", "override off", "setup"}));
    // One draw for each set-up in the log: alternate, override, then the plain pass.
    EXPECT_EQ(driver.count("drawIndexedTriList"), 3);
    EXPECT_TRUE(driver.isFogEnabled());

    // Only an override pass: two draws.
    shaderLog.clear();
    shader->alternatePasses = false;
    // The first renderRow emptied the entry, so the part is added again.
    rows.addVisiblePart(lists, 2, {0, 0});
    rows.renderRow(&ctx, 2, lists, &light, 0, false, nullptr);
    EXPECT_EQ(shaderLog,
              (std::vector<std::string>{"override on", "setup without fog", "override off", "setup"}));
}

TEST_F(RowsTest, PerIndexShadersOffUsesSlotZero)
{
    addBlocks(3, 1);
    Util::CSmartPtr<CFakeShader> shader = new CFakeShader(&shaderLog);
    rows.rows[3][0]->shaders[0] = shader.get();
    rows.rows[3][0]->perIndexShaders = 0;
    rows.addVisiblePart(lists, 3, {0, 0});
    // Shader index 5 is passed on purpose. With perIndexShaders at 0 it must be ignored and the
    // shader in slot 0 used.
    rows.renderRow(&ctx, 3, lists, nullptr, 5, false, nullptr);
    // Fog was never turned on in this test, so the text doesn't mean an override pass here.
    EXPECT_EQ(shaderLog, std::vector<std::string>{"setup without fog"});
    EXPECT_EQ(driver.count("drawIndexedTriList"), 1);
}

// Fault 7: blocks that have no shader to draw with are skipped, their
// entries emptied.
TEST_F(RowsTest, BlocksWithoutLightOrMaterialAreSkipped)
{
    addBlocks(2, 1);
    rows.rows[2][0]->useLightShader = 1;
    rows.rows[1].emplace_back(makeBlock(1, nullptr));
    rows.rows[1][0]->material = nullptr;
    // The block of row 1 was added without addBlocks, so its list entry is made here.
    rows.prepareRowLists(lists);
    rows.addVisiblePart(lists, 2, {0, 0});
    rows.addVisiblePart(lists, 1, {0, 0});
    rows.renderRow(&ctx, 2, lists, nullptr, 0, false, nullptr);
    rows.renderRow(&ctx, 1, lists, nullptr, 0, false, nullptr);
    EXPECT_EQ(driver.count("drawIndexedTriList"), 0);
    // A skipped block's entry is emptied like a drawn one, so its parts don't pile up until a
    // later draw.
    EXPECT_EQ(lists[2][0].count, 0);
    EXPECT_TRUE(lists[2][0].parts.empty());
    EXPECT_EQ(lists[1][0].count, 0);
}

// A static light's batched blocks carry the light position (w = 1 / radius)
// in their last coordinate set: the program must read it from that set, four
// floats, not from a set past the vertex.
TEST_F(RowsTest, BatchedLightIsReadFromTheLastCoordinateSet)
{
    // Position, normal, second colour, sets of 3, 2, 2 and 4 floats.
    const uint32_t format = 0x02006B51;
    ASSERT_EQ(Driver3D::getNumTexCoordSets(format), 4u);
    ASSERT_EQ(Driver3D::getTexCoordDim(3, format), 4u);
    Util::CSmartPtr<CMaterial> material = new CMaterial;
    material->desc.diffuse = SL::constant(0.5f, 0.5f, 0.5f, 1.f);
    addBlocks(2, 1, material.get());
    CRenderBlock& block = *rows.rows[2][0];
    block.vertexFormat = int32_t(format);
    // The vertex size changed with the format, so the bytes from makeBlock no longer fit. Zeros
    // will do, because only the program text is examined.
    block.rawVertices.assign(3 * Driver3D::getVertexSize(format), 0);
    ctx.pixelShaderLevel = 1;
    rows.addVisiblePart(lists, 2, {0, 0});
    rows.renderRow(&ctx, 2, lists, nullptr, 0, false, nullptr);

    std::string vertexProgram;
    // Vertex programs are recognised by VS_INPUT in their source; if several are compiled, the
    // last is kept.
    for (const std::string& call : driver.calls)
        if (call.rfind("compileShader(", 0) == 0 && call.find("VS_INPUT") != std::string::npos)
            vertexProgram = call;
    ASSERT_FALSE(vertexProgram.empty());
    // The attenuation reads "<scale> * vertex.TexCoord<k>.w": set k of the
    // program must be stream set 3 with four floats.
    const size_t at = vertexProgram.find(" * vertex.TexCoord");
    ASSERT_NE(at, std::string::npos) << vertexProgram;
    // The searched text is 18 characters long, so this takes the one digit behind it.
    const std::string k = vertexProgram.substr(at + 18, 1);
    // The program numbers its inputs by itself, so k may differ from 3. For k = 1 the text must
    // hold "float4 texCoord1 : TEXCOORD3 ".
    EXPECT_NE(vertexProgram.find("float4 texCoord" + k + " : TEXCOORD3 "), std::string::npos)
        << vertexProgram;
}

TEST(SceneRows, TheSceneOwnsItsRows)
{
    CScene scene;
    ASSERT_NE(scene.renderBlockRows, nullptr);
    // The scene is destroyed with a block still in row 0, so its destructor runs over a filled
    // row.
    scene.renderBlockRows->rows[0].emplace_back(makeBlock(1, new CMaterial));
}

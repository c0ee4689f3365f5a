/*
 * Runs shader descriptions, cache keys and register uploads against a recording driver, so no
 * device is needed. A shader starts as a description; the driver then attaches a device record
 * with constant and sampler tables, and from that point names can be turned into registers.
 * Constants travel to the driver, which logs them on its pixel or vertex side, while sampler
 * textures go into a state block. The fixture's shader and driver share one scripted table, which
 * gives the register numbers expected below.
 */
#include "driver3d/pixel_shader.h"
#include "driver3d/shader_desc.h"
#include "driver3d/state_block.h"
#include "driver3d/vertex_shader.h"
#include "recording_driver.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Driver3D;
using Driver3DTest::CRecordingDriver;

// Pairs come out in name order, and a repeated name keeps its last value: A=1, B=2, A=3 gives
// A@3@B@2. Empty names and values keep their separator, so {"X", ""} becomes "X@" and can still be
// split back into two fields.
TEST(ShaderDefines, EncodeSortsByNameAndKeepsTheLaterDuplicate)
{
    const struct
    {
        TDefineList defines;
        const char* encoded;
    } cases[] = {
        {{}, ""},
        {{{"B", "2"}, {"A", "1"}}, "A@1@B@2"},
        {{{"A", "1"}, {"B", "2"}, {"A", "3"}}, "A@3@B@2"},
        {{{"X", ""}}, "X@"},
        {{{"", "v"}, {"N", "1"}}, "@v@N@1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.encoded, encodeDefines(c.defines));
    EXPECT_EQ("@", defineSeparator);
}

// Decoding does not sort: "B@2@A@1" comes back with B first. The trailing separator in "X@" yields
// an empty value, while a wholly empty string means no pairs, not one empty field.
TEST(ShaderDefines, DecodeSplitsPairsInOrder)
{
    const struct
    {
        const char* encoded;
        TDefineList defines;
    } cases[] = {
        {"", {}},
        {"A@1@B@2", {{"A", "1"}, {"B", "2"}}},
        {"X@", {{"X", ""}}},
        {"@v@N@1", {{"", "v"}, {"N", "1"}}},
        {"B@2@A@1", {{"B", "2"}, {"A", "1"}}},
    };
    for (const auto& c : cases)
    {
        // The stale entry shows that the output list is replaced, not appended to.
        TDefineList decoded = {{"stale", "x"}};
        decodeDefines(c.encoded, decoded);
        EXPECT_EQ(c.defines, decoded) << c.encoded;
    }
}

// Fields must pair up as name and value, so 1, 3 and 5 fields are refused. The output is emptied
// even when the call throws, so a caller that catches the exception is not left with old or
// half-read pairs.
TEST(ShaderDefines, DecodeRejectsAnOddFieldCount)
{
    for (const char* bad : {"A", "A@1@B", "A@1@2@B@3"})
    {
        TDefineList decoded = {{"stale", "x"}};
        EXPECT_THROW(decodeDefines(bad, decoded), std::invalid_argument) << bad;
        EXPECT_TRUE(decoded.empty()) << bad;
    }
}

// A key is the source, a text or file mark and a language mark; HLSL source then adds the defines,
// "@%@%" and the profile. Leaving out either part would give two different compilations one key.
// Language 7 gets the ASM mark, as 0 does.
TEST(ShaderDesc, CacheKeys)
{
    auto desc = [](const char* source, bool isFile, int language, const char* profile, const char* defines)
    {
        CShaderDesc d;
        d.source = source;
        d.isFile = isFile;
        d.language = language;
        d.profile = profile;
        d.defines = defines;
        return d;
    };
    const struct
    {
        CShaderDesc desc;
        const char* key;
    } cases[] = {
        {CShaderDesc(), "%%IsText%%ASM%%"},
        {desc("main(){}", false, 1, "ps_2_0", ""), "main(){}%%IsText%%HLSL%%@%@%ps_2_0"},
        {desc("main(){}", false, 1, "vs_1_1", "A@1"), "main(){}%%IsText%%HLSL%%A@1@%@%vs_1_1"},
        // Assembly never carries profile or defines.
        {desc("ps.1.4", false, 0, "ps_1_4", "A@1"), "ps.1.4%%IsText%%ASM%%"},
        {desc("ps.1.4", false, 7, "ps_1_4", "A@1"), "ps.1.4%%IsText%%ASM%%"},
        {desc("light.hlsl", true, 1, "ps_2_0", "A@1"), "light.hlsl%%IsFile%%HLSL%%A@1@%@%ps_2_0"},
        // Compiled objects, in any letter case, whatever the language.
        {desc("shaders\\BLOOM.PSO", true, 1, "ps_2_0", "A@1"), "shaders\\BLOOM.PSO%%IsFile%%HLSL%%"},
        {desc("skin.Vso", true, 1, "vs_1_1", ""), "skin.Vso%%IsFile%%HLSL%%"},
        {desc("skin.vso", true, 0, "", ""), "skin.vso%%IsFile%%ASM%%"},
        // No extension, or a dot in a folder name only: an ordinary file.
        {desc("pso", true, 1, "ps_2_0", ""), "pso%%IsFile%%HLSL%%@%@%ps_2_0"},
        {desc("dir.pso/light", true, 1, "ps_2_0", ""), "dir.pso/light%%IsFile%%HLSL%%@%@%ps_2_0"},
        // A text that merely ends like a file name is still text.
        {desc("x.pso", false, 1, "ps_2_0", ""), "x.pso%%IsText%%HLSL%%@%@%ps_2_0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.key, c.desc.getCacheKey());
}

namespace
{
// Each constant is {first register, register count}: color is register 3, matrix 4 to 7, pair 10
// and 11. A sampler's register is its place in the list, so the unnamed slot 1 puts bump at 2.
CShaderCacheEntry entryWith()
{
    CShaderCacheEntry entry;
    entry.constants["color"] = {3, 1};
    entry.constants["matrix"] = {4, 4};
    entry.constants["pair"] = {10, 2};
    entry.samplerNames = {"base", "", "bump"};
    // The name lookup is built from samplerNames, so this call has to follow the last change to
    // the list.
    entry.buildSamplerIndex();
    return entry;
}

class CShaderTest : public ::testing::Test
{
protected:
    CShaderTest() : shader(new CPixelShader("ps_source", false))
    {
        driver.shaderInfos["ps_source"] = entryWith();
    }

    // Declared before the shader so that it is destroyed after it: members go in reverse order,
    // and the shader may still hold a device record made by this driver.
    CRecordingDriver driver;
    Util::CSmartPtr<CPixelShader> shader;
};
} // namespace

TEST_F(CShaderTest, ConstructionResetAndDeviceRecord)
{
    EXPECT_EQ("ps_source", shader->getDesc().source);
    EXPECT_FALSE(shader->getDesc().isFile);
    EXPECT_EQ(SHADER_LANGUAGE_ASM, shader->getDesc().language);
    EXPECT_TRUE(shader->isPixelShader());
    EXPECT_FALSE(shader->isCreated());
    EXPECT_EQ(nullptr, shader->getShaderInfo());

    shader->setProfile("PS_2_0");
    EXPECT_EQ("ps_2_0", shader->getDesc().profile);
    shader->setDefines({{"Z", "1"}, {"A", "2"}});
    EXPECT_EQ("A@2@Z@1", shader->getDesc().defines);

    driver.createPixelShaderDrvInfo(shader);
    ASSERT_TRUE(shader->isCreated());
    EXPECT_EQ(1u, shader->getShaderInfo()->samplerIndex.count("bump"));

    shader->reset();
    EXPECT_FALSE(shader->isCreated());
    EXPECT_EQ("", shader->getDesc().source);
    EXPECT_EQ("", shader->getDesc().profile);
    EXPECT_EQ("", shader->getDesc().defines);
    EXPECT_TRUE(shader->getDefines().empty());
    EXPECT_EQ(0, shader->getDesc().language);

    CPixelShader file("bloom.pso", true);
    EXPECT_TRUE(file.getDesc().isFile);
}

// Scripted shaders ask for their records on every draw: the record made first
// stays, as on the device, and each call is still in the log.
TEST(RecordingDriverShaders, RepeatedCreationKeepsTheRecord)
{
    CRecordingDriver driver;
    CPixelShader pixel("ps_source", false);
    driver.createPixelShaderDrvInfo(&pixel);
    // Observed, so a replaced-and-freed record cannot pass for the same one.
    const Util::CObsPtr<CPixelShaderDrvInfo> pixelRecord = pixel.getDrvInfo();
    ASSERT_NE(nullptr, pixelRecord.get());
    driver.createPixelShaderDrvInfo(&pixel);
    EXPECT_EQ(pixelRecord.get(), pixel.getDrvInfo());
    EXPECT_EQ(2, driver.count("createPixelShaderDrvInfo"));

    CVertexShader vertex("vs_source", false);
    driver.createVertexShaderDrvInfo(&vertex);
    const Util::CObsPtr<CVertexShaderDrvInfo> vertexRecord = vertex.getDrvInfo();
    ASSERT_NE(nullptr, vertexRecord.get());
    driver.createVertexShaderDrvInfo(&vertex);
    EXPECT_EQ(vertexRecord.get(), vertex.getDrvInfo());
    EXPECT_EQ(2, driver.count("createVertexShaderDrvInfo"));

    // A shader whose record was dropped gets a new one.
    pixel.reset();
    // Reset emptied the source too, so it is given again before the new request.
    pixel.setSource("ps_source");
    driver.createPixelShaderDrvInfo(&pixel);
    EXPECT_TRUE(pixel.isCreated());
    EXPECT_EQ(3, driver.count("createPixelShaderDrvInfo"));
}

// The float form sends one register with absent components as 0, so it suits color but not pair. A
// wrong count or an unknown name is ignored here without an error; within a setup, endSetup is
// what reports the constant left unset.
TEST_F(CShaderTest, ConstantsGoToTheirRegistersOnlyWhenTheCountMatches)
{
    // Without a device record nothing is sent.
    shader->setConstant(&driver, "color", 1.0f);
    EXPECT_TRUE(driver.pixelConstants.empty());

    driver.createPixelShaderDrvInfo(shader);
    shader->setConstant(&driver, "color", 1.0f, 2.0f, 3.0f);
    EXPECT_EQ(Util::CVector4(1, 2, 3, 0), driver.pixelConstants[3]);
    shader->setConstant(&driver, "color", 5.0f, 6.0f);
    EXPECT_EQ(Util::CVector4(5, 6, 0, 0), driver.pixelConstants[3]);

    const Util::CVector4 two[2] = {{1, 1, 1, 1}, {2, 2, 2, 2}};
    shader->setConstant(&driver, "pair", two, 2);
    EXPECT_EQ(two[0], driver.pixelConstants[10]);
    EXPECT_EQ(two[1], driver.pixelConstants[11]);

    driver.pixelConstants.clear();
    shader->setConstant(&driver, "color", two, 2); // one-register constant
    shader->setConstant(&driver, "pair", 1.0f);    // two-register constant
    shader->setConstant(&driver, "missing", 1.0f);
    EXPECT_TRUE(driver.pixelConstants.empty());
    EXPECT_TRUE(driver.vertexConstants.empty());
}

// The world matrix is set first because the product uses what the driver holds at the time of the
// call. The translation 5, 6, 7 lands in the fourth component of registers 4, 5 and 6, and
// register 7 gets the last row.
TEST_F(CShaderTest, WorldViewProjectionFillsFourRegisters)
{
    driver.createPixelShaderDrvInfo(shader);
    Util::CMatrix34 world = Util::CMatrix34::Identity;
    world.setTrans(Util::CVector(5, 6, 7));
    driver.setWorldMatrix(world);
    shader->setWorldViewProjConstant(&driver, "matrix");
    // Identity view and projection: rows of the column-vector form.
    EXPECT_EQ(Util::CVector4(1, 0, 0, 5), driver.pixelConstants[4]);
    EXPECT_EQ(Util::CVector4(0, 1, 0, 6), driver.pixelConstants[5]);
    EXPECT_EQ(Util::CVector4(0, 0, 1, 7), driver.pixelConstants[6]);
    EXPECT_EQ(Util::CVector4(0, 0, 0, 1), driver.pixelConstants[7]);
}

// A sampler's register is also its slot in the state block: bump is third in the list, so slot 2.
// Without a record, or with an unknown name, the block is left as it was.
TEST_F(CShaderTest, SamplerTexturesBindByRegister)
{
    CStateBlock block;
    Util::CSmartPtr<CTexture> texture = new Driver3DTest::CFakeRenderTarget2D(1, 4, 4, "t");
    shader->setSamplerTexture("bump", texture, block); // no info yet
    EXPECT_EQ(nullptr, block.textures[2].get());

    driver.createPixelShaderDrvInfo(shader);
    shader->setSamplerTexture("bump", texture, block);
    shader->setSamplerTexture("nothing", texture, block);
    for (int i = 0; i < MAX_TEXTURE_SAMPLERS; ++i)
        EXPECT_EQ(i == 2 ? texture.get() : nullptr, block.textures[i].get()) << i;
}

// Between beginSetup and endSetup the shader collects the names that are set; endSetup throws a
// list of the constants and named samplers absent from that collection.
TEST_F(CShaderTest, EndSetupReportsWhatWasNotSet)
{
    driver.createPixelShaderDrvInfo(shader);
    CStateBlock block;

    // Everything set: no report, and the records start empty next time.
    ASSERT_NE(nullptr, shader->beginSetup());
    shader->setConstant(&driver, "color", 1.0f);
    const Util::CVector4 four[4] = {};
    shader->setConstant(&driver, "matrix", four, 4);
    const Util::CVector4 two[2] = {};
    shader->setConstant(&driver, "pair", two, 2);
    // A null texture counts as set: the check asks whether the name was handled, not whether
    // something is bound.
    shader->setSamplerTexture("base", nullptr, block);
    shader->setSamplerTexture("bump", nullptr, block);
    // The unnamed sampler in slot 1 must not be reported, or no setup of this shader could pass.
    EXPECT_NO_THROW(shader->endSetup());

    shader->beginSetup();
    shader->setConstant(&driver, "matrix", four, 4);
    shader->setConstant(&driver, "pair", four, 4); // wrong count: not set
    shader->setSamplerTexture("bump", nullptr, block);
    try
    {
        shader->endSetup();
        FAIL() << "expected a setup exception";
    }
    catch (const CShaderSetupException& e)
    {
        // In this round color was not given and pair got 4 vectors for 2 registers, so both are
        // listed. Color was set in the round before, which shows that the collection starts
        // afresh.
        EXPECT_STREQ("The following shader constant were not set :\n"
                     "==============================================\n"
                     "color\n"
                     "pair\n"
                     "The following shader samplers were not set :\n"
                     "==============================================\n"
                     "base\n",
                     e.what());
    }

    // Names set outside a setup are not recorded.
    shader->setConstant(&driver, "color", 1.0f);
    shader->beginSetup();
    try
    {
        shader->endSetup();
        FAIL() << "expected a setup exception";
    }
    catch (const CShaderSetupException& e)
    {
        EXPECT_NE(std::string::npos, std::string(e.what()).find("color\n"));
    }
}

TEST(PixelShader, DeletingTheShaderDeletesItsDeviceRecord)
{
    struct CCounted : Driver3DTest::CFakePixelShaderDrvInfo
    {
        explicit CCounted(int* deaths) : CFakePixelShaderDrvInfo(CShaderCacheEntry()), deaths(deaths) {}
        ~CCounted() override { ++*deaths; }
        int* deaths;
    };
    int deaths = 0;
    {
        Util::CSmartPtr<CPixelShader> shader = new CPixelShader("x", false);
        // The shader takes ownership here: releasing its last reference deletes the record too.
        shader->setDrvInfo(new CCounted(&deaths));
    }
    EXPECT_EQ(1, deaths);

    // reset only drops the link: the device layer owns the record's fate.
    CCounted* record = new CCounted(&deaths);
    {
        Util::CSmartPtr<CPixelShader> shader = new CPixelShader("x", false);
        shader->setDrvInfo(record);
        shader->reset();
    }
    EXPECT_EQ(1, deaths);
    delete record;
}

// The base class picks the pixel or vertex side by what isPixelShader answers and takes registers
// from getShaderInfo, so a hand-filled table is enough to reach the vertex path.
TEST(ShaderBase, NonPixelShadersSetVertexConstants)
{
    // The smallest vertex-side shader: its compiled data is given directly.
    struct CVertexSide : CShaderBase
    {
        const CShaderCacheEntry* getShaderInfo() override { return &entry; }
        void reset() override {}
        bool isPixelShader() override { return false; }
        bool isCreated() override { return true; }
        CShaderCacheEntry entry;
    } shader;
    shader.entry.constants["offset"] = {7, 1};
    shader.entry.constants["wvp"] = {0, 4};
    CRecordingDriver driver;
    shader.setConstant(&driver, "offset", 1.0f, 2.0f, 3.0f);
    shader.setWorldViewProjConstant(&driver, "wvp");
    EXPECT_TRUE(driver.pixelConstants.empty());
    EXPECT_EQ(Util::CVector4(1, 2, 3, 0), driver.vertexConstants[7]);
    EXPECT_EQ(Util::CVector4(0, 0, 0, 1), driver.vertexConstants[3]);
    // One driver call per register: 1 for offset and 4 for wvp.
    EXPECT_EQ(5, driver.count("setVertexShaderConstant"));
}

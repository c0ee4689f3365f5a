// Shader compilation through the shader cache, the cache file, precompiled
// objects and assembly failures.
#include "kestrel_fixture.h"
#include "test_kinds.h"

#include "driver3d/pixel_shader.h"
#include "driver3d/vertex_shader.h"
#include "util/memory_stream.h"
#include "util/stream.h"
#include "util/smart_ptr.h"

#include <d3dx9shader.h>

#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <fstream>
#include <stdexcept>
#include <vector>

using namespace KestrelTest;

namespace
{
// The tests look up tint and base by name in the compiled entry, so renaming either here breaks
// the constant and sampler checks below.
const char* const PIXEL_HLSL = "float4 tint;\nsampler2D base;\n"
                               "float4 main(float2 uv : TEXCOORD0) : COLOR\n{\n"
                               "    return tex2D(base, uv) * tint;\n}\n";
// A float4x4 fills four constant registers, which is why the vs_1_1 cases below give mvp a row
// count of 4.
const char* const VERTEX_HLSL =
    "float4x4 mvp;\nstruct OUT { float4 pos : POSITION; float2 uv : TEXCOORD0; };\n"
    "OUT main(float4 p : POSITION, float2 uv : TEXCOORD0)\n{\n"
    "    OUT o;\n    o.pos = mul(p, mvp);\n    o.uv = uv;\n    return o;\n}\n";
const char* const PIXEL_ASM = "ps_2_0\nmov oC0, c0\n";

// Serializes the driver's cache into a memory stream opened for writing (true) and returns the
// bytes. The driver has one call for both directions, and the stream's mode decides which one
// happens.
std::vector<uint8_t> writeCache(Driver3D::IDriver* driver)
{
    Util::CMemoryStream stream(true);
    driver->serialShaderCache(stream);
    return stream.getBuffer();
}

// The counterpart of writeCache: the same serialShaderCache call, but the stream is opened for
// reading (false) and is given the bytes first.
void readCache(Driver3D::IDriver* driver, const std::vector<uint8_t>& bytes)
{
    Util::CMemoryStream stream(false);
    stream.setBuffer(bytes);
    driver->serialShaderCache(stream);
}

// The false passed to the constructor marks the string as program text rather than a file name.
// Language and profile are set before the shader is returned, because the driver needs both when
// it later makes the shader.
Util::CSmartPtr<Driver3D::CPixelShader> hlslPixelShader(const std::string& source)
{
    Util::CSmartPtr<Driver3D::CPixelShader> shader = new Driver3D::CPixelShader(source, false);
    shader->setLanguage(Driver3D::SHADER_LANGUAGE_HLSL);
    shader->setProfile("ps_2_0");
    return shader;
}

// A cache file whose section (profile number) holds one entry: key source
// with no macros, its text, sampler names by register and constants.
std::vector<uint8_t>
cacheFileWithEntry(int profile, std::string source, std::string text, std::vector<std::string> samplers,
                   const std::vector<std::pair<std::string, std::pair<int32_t, int32_t>>>& constants)
{
    // The file is built field by field rather than by a driver, so that it can hold entries no
    // compile would produce. Order and versions must stay in step with what serialShaderCache
    // reads, since a field out of place shifts everything after it.
    Util::CMemoryStream file(true);
    file.serialTag(0x73686361);
    file.serialVersion(0);
    for (int section = 0; section < 6; ++section)
    {
        file.serialTag(0x7368636D);
        file.serialVersion(1);
        // Sections are told apart only by position, so all six are written. With profile 4,
        // sections 0 to 3 and 5 get a count of 0 and section 4 gets a count of 1.
        uint32_t count = section == profile ? 1 : 0;
        file.serial(count);
        if (!count)
            continue;
        std::string macros;
        file.serialString(source);
        file.serialString(macros);
        file.serialTag(0x63736861);
        file.serialVersion(0);
        file.serialString(text);
        uint32_t numSamplers = uint32_t(samplers.size());
        file.serial(numSamplers);
        // Names carry no register number: the position in the list is the register, so unused
        // registers before a sampler need empty names.
        for (std::string& name : samplers)
            file.serialString(name);
        uint32_t numConstants = uint32_t(constants.size());
        file.serial(numConstants);
        for (auto constant : constants)
        {
            // Each constant is its name, a version byte, the first register and then the number of
            // registers it spans.
            file.serialString(constant.first);
            file.serialVersion(0);
            file.serial(constant.second.first);
            file.serial(constant.second.second);
        }
    }
    return file.getBuffer();
}

// Gives each test a driver with a counting listener attached. The counters are how the tests tell
// a program served from the cache from one that was compiled, as both return an entry.
class CShaderCacheTest : public CDriverTest
{
protected:
    void SetUp() override
    {
        // The base class must run first, because it provides the driver that the listener is
        // registered with.
        CDriverTest::SetUp();
        driver->registerObject(&listener);
    }
    CCountingListener listener;
};
} // namespace

TEST_F(CShaderCacheTest, ProfilesAreMatchedWithoutRegardToCase)
{
    std::string error;
    EXPECT_NE(driver->compileShader(PIXEL_HLSL, false, {}, "PS_2_0", error), nullptr) << error;
    EXPECT_EQ(listener.pixelCompiles, 1);
    // A second spelling of the profile must find the first one's entry, so the compile count stays
    // at 1 on the next line.
    EXPECT_NE(driver->compileShader(PIXEL_HLSL, false, {}, "ps_2_0", error), nullptr) << "the same map";
    EXPECT_EQ(listener.pixelCompiles, 1);
    // ps_2_a is a real Direct3D 9 profile, but it is not among those the driver handles. The test
    // pins both the null result and the exact message.
    EXPECT_EQ(driver->compileShader(PIXEL_HLSL, false, {}, "ps_2_a", error), nullptr);
    EXPECT_EQ(error, "Unknown / unhandled shader model : ps_2_a");
}

TEST_F(CShaderCacheTest, OneSourceAndMacroListCompilesOnce)
{
    std::string error;
    const Driver3D::TDefineList none, one = {{"LIGHTS", "1"}}, two = {{"LIGHTS", "2"}};
    // Two rounds over three macro lists make six requests. The first round compiles three programs
    // and the second must find all of them, giving a count of 3. A key that ignored the macro
    // values would give fewer.
    for (int round = 0; round < 2; ++round)
        for (const Driver3D::TDefineList* defines : {&none, &one, &two})
            ASSERT_NE(driver->compileShader(PIXEL_HLSL, false, *defines, "ps_2_0", error), nullptr) << error;
    EXPECT_EQ(listener.pixelCompiles, 3);
    EXPECT_EQ(listener.vertexCompiles, 0);

    const Driver3D::CShaderCacheEntry* entry = driver->compileShader(PIXEL_HLSL, false, one, "ps_2_0", error);
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry->constants.count("tint"), 1u);
    // The pair holds first register and register count, and a float4 takes one register. The first
    // register is left unchecked because the compiler chooses it.
    EXPECT_EQ(entry->constants.at("tint").second, 1);
    ASSERT_EQ(entry->samplerIndex.count("base"), 1u);
    // The two sampler tables must be inverses: samplerIndex maps a name to its register and
    // samplerNames maps that register back to the name.
    EXPECT_EQ(entry->samplerNames[entry->samplerIndex.at("base")], "base");

    EXPECT_EQ(
        driver->compileShader("float4 main() : COLOR { return undefined; }", false, none, "ps_2_0", error),
        nullptr);
    EXPECT_FALSE(error.empty()) << "the compiler's message";
}

TEST_F(CShaderCacheTest, AnEmptyCacheFileHoldsTheTagsAndSixEmptySections)
{
    const std::vector<uint8_t> bytes = writeCache(driver);
    // The file header is a 4-byte tag and a 1-byte version. Each of the six sections adds a tag, a
    // version and a 4-byte count, 9 bytes in all: 5 + 6 * 9 = 59.
    ASSERT_EQ(bytes.size(), 59u);
    // The tag 0x73686361 is stored low byte first, so the bytes 61 63 68 73 read as "achs". The
    // section tag at offset 5 follows the same rule.
    EXPECT_EQ(std::memcmp(bytes.data(), "achs", 4), 0);
    EXPECT_EQ(bytes[4], 0) << "file version";
    EXPECT_EQ(std::memcmp(bytes.data() + 5, "mchs", 4), 0);
    EXPECT_EQ(bytes[9], 1) << "section version";
}

TEST_F(CShaderCacheTest, AWrittenCacheReadsBackIntoAnotherRunWithoutCompiling)
{
    std::string error;
    const Driver3D::TDefineList macros = {{"B", "2"}, {"A", "1"}};
    ASSERT_NE(driver->compileShader(PIXEL_HLSL, false, macros, "ps_2_0", error), nullptr) << error;
    ASSERT_NE(driver->compileShader(VERTEX_HLSL, false, {}, "vs_1_1", error), nullptr) << error;
    const Driver3D::CShaderCacheEntry* vs3 = driver->compileShader(VERTEX_HLSL, false, {}, "vs_3_0", error);
    ASSERT_NE(vs3, nullptr) << error;
    // The vs_3_0 text is a real program text that assembles back.
    ID3DXBuffer* code = nullptr;
    // The cache stores assembly text, so the text must be accepted by the assembler for a later
    // run to use it.
    EXPECT_EQ(D3DXAssembleShader(vs3->assembly.c_str(), UINT(vs3->assembly.size()), nullptr, nullptr, 0,
                                 &code, nullptr),
              S_OK)
        << vs3->assembly;
    if (code)
        code->Release();
    const std::vector<uint8_t> written = writeCache(driver);

    Driver3D::IDriver* next = createDriver();
    CCountingListener nextListener;
    next->registerObject(&nextListener);
    // Compiled before the file is read and with no macros, so the file holds no entry under this
    // key. It shows what a read does to entries already present.
    const Driver3D::CShaderCacheEntry* early = next->compileShader(PIXEL_HLSL, false, {}, "ps_2_0", error);
    ASSERT_NE(early, nullptr);
    readCache(next, written);
    // Compares pointers, not contents: callers may still hold the entry, so a read must leave the
    // existing object in place.
    EXPECT_EQ(next->compileShader(PIXEL_HLSL, false, {}, "ps_2_0", error), early) << "kept across the read";
    const Driver3D::CShaderCacheEntry* read = next->compileShader(PIXEL_HLSL, false, macros, "ps_2_0", error);
    ASSERT_NE(read, nullptr);
    EXPECT_NE(next->compileShader(VERTEX_HLSL, false, {}, "vs_1_1", error), nullptr);
    EXPECT_NE(next->compileShader(VERTEX_HLSL, false, {}, "vs_3_0", error), nullptr);
    // The one compile is the early one. The request with macros and both vertex programs must come
    // from the file.
    EXPECT_EQ(nextListener.pixelCompiles, 1) << "only the program compiled before the read";
    EXPECT_EQ(nextListener.vertexCompiles, 0);

    // The first driver still holds its compiled entry, which serves as the reference for every
    // field that went through the file.
    const Driver3D::CShaderCacheEntry* original =
        driver->compileShader(PIXEL_HLSL, false, macros, "ps_2_0", error);
    EXPECT_EQ(read->assembly, original->assembly);
    EXPECT_EQ(read->constants, original->constants);
    EXPECT_EQ(read->samplerNames, original->samplerNames);
    EXPECT_EQ(read->samplerIndex, original->samplerIndex);
    // The listener is a local object, so it is detached before the driver it was registered with
    // is deleted.
    next->unregisterObject(&nextListener);
    deleteDriver(next);
}

TEST_F(CShaderCacheTest, AShaderFromTheCacheFileIsAssembledNotCompiled)
{
    std::string error;
    ASSERT_NE(driver->compileShader(PIXEL_HLSL, false, {}, "ps_2_0", error), nullptr) << error;
    const std::vector<uint8_t> written = writeCache(driver);
    deleteDriver(driver);
    // The fixture's own driver is replaced, so the rest of the test and the teardown work on the
    // new one. Its cache starts without the program compiled above.
    driver = createDriver();
    init();
    // The fixture's listener was registered with the deleted driver and would count nothing here,
    // so the new driver needs its own.
    CCountingListener fresh;
    driver->registerObject(&fresh);
    readCache(driver, written);

    Util::CSmartPtr<Driver3D::CPixelShader> shader = hlslPixelShader(PIXEL_HLSL);
    driver->createPixelShaderDrvInfo(shader);
    EXPECT_EQ(fresh.pixelCompiles, 0);
    EXPECT_EQ(fresh.pixelShadersCreated, 1);
    ASSERT_NE(shader->getShaderInfo(), nullptr);
    EXPECT_EQ(shader->getShaderInfo()->constants.count("tint"), 1u);
    driver->unregisterObject(&fresh);
}

TEST_F(CShaderCacheTest, ACachedTextThatDoesNotAssembleIsCompiledAgain)
{
    // A cache file of an earlier build: its ps_2_0 entry holds a placeholder text.
    init();
    // Section 4 is ps_2_0. The entry has the right key but no samplers or constants, so finding
    // tint below proves that the shader's info came from the new compile and not from the file.
    readCache(driver, cacheFileWithEntry(4, PIXEL_HLSL, "???? can't retrieve disassembly", {}, {}));
    Util::CSmartPtr<Driver3D::CPixelShader> shader = hlslPixelShader(PIXEL_HLSL);
    driver->createPixelShaderDrvInfo(shader);
    EXPECT_EQ(listener.pixelCompiles, 1);
    ASSERT_NE(shader->getShaderInfo(), nullptr);
    EXPECT_EQ(shader->getShaderInfo()->constants.count("tint"), 1u);
}

// An entry whose registers no compile could have given (a sampler register
// beyond the 16 samplers, constants outside the profile's registers) is
// dropped when the file is read, and the program is compiled again when it is
// asked for; entries at the limits are kept.
TEST_F(CShaderCacheTest, EntriesBeyondTheProfilesRegistersAreDroppedAndCompiledAgain)
{
    std::string error;
    const Driver3D::CShaderCacheEntry* pixel = driver->compileShader(PIXEL_HLSL, false, {}, "ps_2_0", error);
    ASSERT_NE(pixel, nullptr) << error;
    // The forged entries use text that really came from the compiler, so a case is dropped for its
    // register numbers and not for a bad program.
    const std::string pixelText = pixel->assembly;
    const Driver3D::CShaderCacheEntry* vertex =
        driver->compileShader(VERTEX_HLSL, false, {}, "vs_1_1", error);
    ASSERT_NE(vertex, nullptr) << error;
    const std::string vertexText = vertex->assembly;

    // Builds a name list with base at the given register and empty names before it. Register 15
    // gives 16 names, the largest list allowed, and register 16 gives 17.
    auto samplersWithBaseAt = [](size_t reg)
    {
        std::vector<std::string> names(reg + 1);
        names[reg] = "base";
        return names;
    };
    // Adding this start to an equal count in signed 32-bit arithmetic overflows. A wrapped sum
    // would be -2 and would pass a plain upper-limit check.
    const int32_t maxInt = 0x7FFFFFFF;
    // Each constant is {first register, count}, and the last register used is first + count - 1.
    // For ps_2_0, {31, 1} ends at c31 and is kept, while {31, 2} reaches c32 and is dropped. For
    // vs_1_1, {252, 4} ends at c255 and is kept, while {253, 4} reaches c256.
    const struct
    {
        const char* what;
        bool pixel;
        std::vector<std::string> samplers;
        std::vector<std::pair<std::string, std::pair<int32_t, int32_t>>> constants;
        bool kept;
    } cases[] = {
        {"sampler register s15", true, samplersWithBaseAt(15), {{"tint", {31, 1}}}, true},
        {"sampler register s16", true, samplersWithBaseAt(16), {{"tint", {0, 1}}}, false},
        {"sampler register s17", true, samplersWithBaseAt(17), {{"tint", {0, 1}}}, false},
        {"an unnamed sampler register s16", true, std::vector<std::string>(17), {{"tint", {0, 1}}}, false},
        {"ps_2_0 constant c32", true, {"base"}, {{"tint", {32, 1}}}, false},
        {"ps_2_0 constant c31 of two rows", true, {"base"}, {{"tint", {31, 2}}}, false},
        {"a negative register", true, {"base"}, {{"tint", {-1, 1}}}, false},
        {"a negative row count", true, {"base"}, {{"tint", {0, -1}}}, false},
        {"a register that overflows", true, {"base"}, {{"tint", {maxInt, maxInt}}}, false},
        {"vs_1_1 constants c252 to c255", false, {}, {{"mvp", {252, 4}}}, true},
        {"vs_1_1 constants c253 to c256", false, {}, {{"mvp", {253, 4}}}, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Section numbers in the file: 4 for ps_2_0 and 0 for vs_1_1. They must agree with
        // profileName, or the entry would sit under another profile and be compiled whatever its
        // registers.
        const int profile = c.pixel ? 4 : 0;
        const char* source = c.pixel ? PIXEL_HLSL : VERTEX_HLSL;
        const char* profileName = c.pixel ? "ps_2_0" : "vs_1_1";
        // A new driver for each case, since an entry left by an earlier case would have the same
        // key and hide the result.
        Driver3D::IDriver* next = createDriver();
        CCountingListener counts;
        next->registerObject(&counts);
        readCache(next, cacheFileWithEntry(profile, source, c.pixel ? pixelText : vertexText, c.samplers,
                                           c.constants));
        const Driver3D::CShaderCacheEntry* entry = next->compileShader(source, false, {}, profileName, error);
        ASSERT_NE(entry, nullptr) << error;
        // A dropped entry shows up as exactly one compile and a kept one as none. The counters are
        // added because each case uses only one kind of shader.
        EXPECT_EQ(counts.pixelCompiles + counts.vertexCompiles, c.kept ? 0 : 1);
        EXPECT_LE(entry->samplerNames.size(), 16u);
        const char* constant = c.pixel ? "tint" : "mvp";
        ASSERT_EQ(entry->constants.count(constant), 1u);
        if (c.kept)
        {
            EXPECT_EQ(entry->constants.at(constant), c.constants[0].second) << "the file's entry";
        }
        else
        {
            EXPECT_EQ(entry->constants.at(constant), (c.pixel ? pixel : vertex)->constants.at(constant))
                << "the compiled entry";
        }
        if (c.pixel)
        {
            EXPECT_EQ(entry->samplerIndex.count("base"), 1u);
        }
        next->unregisterObject(&counts);
        deleteDriver(next);
    }
}

TEST_F(CShaderCacheTest, PrecompiledObjectsAndAssemblyFailures)
{
    init();
    ID3DXBuffer* code = nullptr;
    // Assembling gives the binary tokens that a shader object file consists of, so the test needs
    // no prebuilt file.
    ASSERT_EQ(
        D3DXAssembleShader(PIXEL_ASM, UINT(std::strlen(PIXEL_ASM)), nullptr, nullptr, 0, &code, nullptr),
        S_OK);
    const std::string object = ::testing::TempDir() + "kestrel_tint.PSO";
    {
        // The inner scope closes the stream, so the whole object is on disk before the driver
        // opens it.
        std::ofstream out(object, std::ios::binary);
        out.write(static_cast<const char*>(code->GetBufferPointer()), code->GetBufferSize());
    }
    code->Release();
    Util::CSmartPtr<Driver3D::CPixelShader> precompiled = new Driver3D::CPixelShader(object, true);
    driver->createPixelShaderDrvInfo(precompiled);
    EXPECT_TRUE(precompiled->isCreated());
    EXPECT_EQ(listener.pixelCompiles, 0);
    std::remove(object.c_str());

    struct Case
    {
        std::string source;
        bool isFile;
        std::string message; // the start of the exception text
    };
    const std::string missing = ::testing::TempDir() + "no_such_program.VSO";
    const Case cases[] = {
        {missing, true, "Couldn't read shader object file " + missing},
        {"ps_2_0\nfrobnicate oC0, c0\n", false, "Can't compile shader : "},
    };
    for (const Case& c : cases)
    {
        Util::CSmartPtr<Driver3D::CPixelShader> shader = new Driver3D::CPixelShader(c.source, c.isFile);
        try
        {
            driver->createPixelShaderDrvInfo(shader);
            // Reached only if no exception was thrown. It records a failure without leaving the
            // loop, so the remaining cases still run.
            ADD_FAILURE() << "accepted " << c.source;
        }
        catch (const std::exception& e)
        {
            // Compares only the start of the text, as the assembler's own message may follow the
            // driver's prefix.
            EXPECT_EQ(std::string(e.what()).compare(0, c.message.size(), c.message), 0) << e.what();
        }
    }
}

// A vertex program that the device refuses (a shader object that never
// writes oPos) names its file.
TEST_F(CShaderCacheTest, VertexProgramTheDeviceRefusesIsNamed)
{
    init();
    // A vs_1_1 version token, one mov with its destination and source, and the end token. The
    // stream is well formed, so it gets past the reading of the file and is refused only when the
    // device creates the shader.
    const uint32_t words[] = {0xFFFE0101u, 0x00000001u, 0x800F0000u, 0xA0E40000u, 0x0000FFFFu}; // mov r0, c0
    const std::string file = ::testing::TempDir() + "kestrel_no_position.vso";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the shader is made from it.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(words), sizeof words);
    Driver3D::CVertexShader shader(file, true);
    try
    {
        driver->createVertexShaderDrvInfo(&shader);
        ADD_FAILURE() << "accepted";
    }
    catch (const std::exception& e)
    {
        EXPECT_EQ(e.what(), "FATAL : Unable to create vertex shader : " + file);
    }
    std::remove(file.c_str());
}

namespace
{
// Returns the object's tokens as a copy, so the buffer can be released here. A failed assembly is
// recorded and gives an empty vector, which callers must check before indexing.
std::vector<DWORD> assembled(const char* text)
{
    ID3DXBuffer* code = nullptr;
    EXPECT_EQ(D3DXAssembleShader(text, UINT(std::strlen(text)), nullptr, nullptr, 0, &code, nullptr), S_OK)
        << text;
    if (!code)
        return {};
    const DWORD* words = static_cast<const DWORD*>(code->GetBufferPointer());
    std::vector<DWORD> result(words, words + code->GetBufferSize() / sizeof(DWORD));
    code->Release();
    return result;
}
} // namespace

// The device and the disassembler read an object to its end token: a cut or
// damaged file must be refused before either sees it.
TEST_F(CShaderCacheTest, DamagedShaderObjectsAreRefused)
{
    init();
    const char* const VERTEX_ASM = "vs_1_1\ndcl_position v0\ndef c5, 1, 0, 0, 1\nmov oPos, v0\nmov oD0, c5\n";
    const std::vector<DWORD> pixel = assembled(PIXEL_ASM), vertex = assembled(VERTEX_ASM);
    // Guards the cases below: with at least four words, cutting 8 bytes still leaves a version
    // token and something after it, and the size arithmetic cannot go below zero.
    ASSERT_GE(pixel.size(), 4u);
    ASSERT_GE(vertex.size(), 4u);
    std::vector<DWORD> longInstruction = pixel;
    // The first instruction of the ps_2_0 program claims 15 operand words.
    size_t first = 1;
    // Skips comment blocks, which the assembler may put before the code. Their low 16 bits are
    // 0xFFFE and bits 16 to 30 hold the length in words, so a block of 5 words moves first on by
    // 6.
    while ((longInstruction[first] & 0xFFFF) == 0xFFFE)
        first += 1 + ((longInstruction[first] >> 16) & 0x7FFF);
    // Bits 24 to 27 of a shader model 2 instruction hold its operand count. Setting all four turns
    // the 2 of this mov into 15, which runs past the end of the program.
    longInstruction[first] |= 0x0F000000u;
    struct Case
    {
        const char* name;
        std::vector<DWORD> words;
        size_t cutBytes;
        bool isPixel;
    };
    // Cutting 4 bytes removes just the end token, and 8 bytes also removes the last operand.
    // Cutting 1 byte leaves a size that is not a multiple of 4, and tiny.vso keeps only its
    // version token. The intact rows show that the checks do not refuse good files.
    const Case cases[] = {
        {"cut.pso", pixel, 8, true},       {"cut.vso", vertex, 8, false},
        {"cut_end.vso", vertex, 4, false}, {"long.pso", longInstruction, 0, true},
        {"odd.pso", pixel, 1, true},       {"tiny.vso", vertex, vertex.size() * 4 - 4, false},
        {"intact.pso", pixel, 0, true},    {"intact.vso", vertex, 0, false},
    };
    for (const Case& c : cases)
    {
        const std::string file = ::testing::TempDir() + "kestrel_" + c.name;
        {
            std::ofstream out(file, std::ios::binary);
            out.write(reinterpret_cast<const char*>(c.words.data()),
                      std::streamsize(c.words.size() * sizeof(DWORD) - c.cutBytes));
        }
        const bool intact = std::string(c.name).rfind("intact", 0) == 0;
        try
        {
            if (c.isPixel)
            {
                Util::CSmartPtr<Driver3D::CPixelShader> shader = new Driver3D::CPixelShader(file, true);
                driver->createPixelShaderDrvInfo(shader);
                EXPECT_TRUE(shader->isCreated()) << c.name;
            }
            else
            {
                Driver3D::CVertexShader shader(file, true);
                driver->createVertexShaderDrvInfo(&shader);
                EXPECT_TRUE(shader.isCreated()) << c.name;
            }
            // Getting here means that nothing was thrown, which is right only for the intact
            // files. The catch block checks the opposite.
            EXPECT_TRUE(intact) << "accepted " << c.name;
        }
        catch (const std::exception& e)
        {
            EXPECT_FALSE(intact) << e.what();
            // Damage gives the same message as a file that cannot be read, with the file's name,
            // whichever check refused it.
            EXPECT_EQ(std::string(e.what()), "Couldn't read shader object file " + file);
        }
        std::remove(file.c_str());
    }
}

namespace
{
// Peak resident size of the process, bytes.
uint64_t peakResidentBytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux reports ru_maxrss in units of 1024 bytes. It is a high-water mark that does not fall
    // when memory is freed, so even a short-lived large allocation shows.
    return uint64_t(usage.ru_maxrss) * 1024;
}

// A cache file whose ps_2_0 section holds one entry, with the given counts
// (entries of the section, samplers and constants of the entry) and nothing
// after them.
std::vector<uint8_t> cacheFileWithCounts(uint32_t entries, uint32_t samplers, uint32_t constants)
{
    Util::CMemoryStream file(true);
    file.serialTag(0x73686361);
    file.serialVersion(0);
    for (int section = 0; section < 6; ++section)
    {
        file.serialTag(0x7368636D);
        file.serialVersion(1);
        // Sections before ps_2_0 are written as empty. The entry count is written as given,
        // although just one entry follows: a count of 2 makes the reader run out of data at the
        // second.
        uint32_t count = section == 4 ? entries : 0;
        file.serial(count);
        if (section != 4)
            continue;
        std::string source = PIXEL_HLSL, macros, text = PIXEL_ASM;
        file.serialString(source);
        file.serialString(macros);
        file.serialTag(0x63736861);
        file.serialVersion(0);
        file.serialString(text);
        file.serial(samplers);
        // These two counts are the corrupt ones, so no names are written for them. Writing them
        // out would need the very amount of memory that the test says must not be used.
        if (samplers != 0xFFFFFFF0u && samplers != 0x04000000u)
        {
            for (uint32_t i = 0; i < samplers; ++i)
            {
                std::string name = "s";
                file.serialString(name);
            }
        }
        file.serial(constants);
        break; // the file ends here
    }
    return file.getBuffer();
}
} // namespace

// Counts read from a cache file are checked against the bytes left before
// anything is sized by them.
TEST_F(CShaderCacheTest, CorruptCountsEndTheReadWithoutAllocating)
{
    // A count of 0x04000000 is 67,108,864 names. At 32 bytes for each string object, sizing a
    // vector by it would take 2 GiB, from a file that is tiny.
    const struct
    {
        const char* what;
        uint32_t entries, samplers, constants;
    } cases[] = {
        {"sampler count 0xFFFFFFF0", 1, 0xFFFFFFF0u, 0},
        {"sampler count 0x04000000", 1, 0x04000000u, 0},
        {"constant count beyond the file", 1, 0, 0x10000000u},
        {"entry count beyond the file", 0x08000000u, 0, 0},
        {"entry count one too many", 2, 0, 0},
    };
    for (const auto& c : cases)
    {
        const std::vector<uint8_t> bytes = cacheFileWithCounts(c.entries, c.samplers, c.constants);
        // Taken after the file's bytes are built, so the later comparison covers only what the
        // read itself adds.
        const uint64_t peakBefore = peakResidentBytes();
        Util::CMemoryStream stream(false);
        stream.setBuffer(bytes);
        // The exact exception type matters: a failed huge allocation would throw something else,
        // such as std::bad_alloc, and fail the test.
        EXPECT_THROW(driver->serialShaderCache(stream), Util::EStreamEndOfData) << c.what;
        // Well under what one of these counts would have allocated.
        EXPECT_LT(peakResidentBytes(), peakBefore + (uint64_t(256) << 20)) << c.what;
    }
}

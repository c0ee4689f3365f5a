// Shader compilation through the shader cache, the cache file, precompiled
// objects and assembly failures.
#include "kestrel_fixture.h"
#include "test_kinds.h"

#include "driver3d/pixel_shader.h"
#include "util/memory_stream.h"
#include "util/smart_ptr.h"

#include <d3dx9shader.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

using namespace KestrelTest;

namespace
{
const char* const PIXEL_HLSL = "float4 tint;\nsampler2D base;\n"
                               "float4 main(float2 uv : TEXCOORD0) : COLOR\n{\n"
                               "    return tex2D(base, uv) * tint;\n}\n";
const char* const VERTEX_HLSL =
    "float4x4 mvp;\nstruct OUT { float4 pos : POSITION; float2 uv : TEXCOORD0; };\n"
    "OUT main(float4 p : POSITION, float2 uv : TEXCOORD0)\n{\n"
    "    OUT o;\n    o.pos = mul(p, mvp);\n    o.uv = uv;\n    return o;\n}\n";
const char* const PIXEL_ASM = "ps_2_0\nmov oC0, c0\n";

std::vector<uint8_t> writeCache(Driver3D::IDriver* driver)
{
    Util::CMemoryStream stream(true);
    driver->serialShaderCache(stream);
    return stream.getBuffer();
}

void readCache(Driver3D::IDriver* driver, const std::vector<uint8_t>& bytes)
{
    Util::CMemoryStream stream(false);
    stream.setBuffer(bytes);
    driver->serialShaderCache(stream);
}

Util::CSmartPtr<Driver3D::CPixelShader> hlslPixelShader(const std::string& source)
{
    Util::CSmartPtr<Driver3D::CPixelShader> shader = new Driver3D::CPixelShader(source, false);
    shader->setLanguage(Driver3D::SHADER_LANGUAGE_HLSL);
    shader->setProfile("ps_2_0");
    return shader;
}

class CShaderCacheTest : public CDriverTest
{
protected:
    void SetUp() override
    {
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
    EXPECT_NE(driver->compileShader(PIXEL_HLSL, false, {}, "ps_2_0", error), nullptr) << "the same map";
    EXPECT_EQ(listener.pixelCompiles, 1);
    EXPECT_EQ(driver->compileShader(PIXEL_HLSL, false, {}, "ps_2_a", error), nullptr);
    EXPECT_EQ(error, "Unknown / unhandled shader model : ps_2_a");
}

TEST_F(CShaderCacheTest, OneSourceAndMacroListCompilesOnce)
{
    std::string error;
    const Driver3D::TDefineList none, one = {{"LIGHTS", "1"}}, two = {{"LIGHTS", "2"}};
    for (int round = 0; round < 2; ++round)
        for (const Driver3D::TDefineList* defines : {&none, &one, &two})
            ASSERT_NE(driver->compileShader(PIXEL_HLSL, false, *defines, "ps_2_0", error), nullptr) << error;
    EXPECT_EQ(listener.pixelCompiles, 3);
    EXPECT_EQ(listener.vertexCompiles, 0);

    const Driver3D::CShaderCacheEntry* entry = driver->compileShader(PIXEL_HLSL, false, one, "ps_2_0", error);
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry->constants.count("tint"), 1u);
    EXPECT_EQ(entry->constants.at("tint").second, 1);
    ASSERT_EQ(entry->samplerIndex.count("base"), 1u);
    EXPECT_EQ(entry->samplerNames[entry->samplerIndex.at("base")], "base");

    EXPECT_EQ(
        driver->compileShader("float4 main() : COLOR { return undefined; }", false, none, "ps_2_0", error),
        nullptr);
    EXPECT_FALSE(error.empty()) << "the compiler's message";
}

TEST_F(CShaderCacheTest, AnEmptyCacheFileHoldsTheTagsAndSixEmptySections)
{
    const std::vector<uint8_t> bytes = writeCache(driver);
    ASSERT_EQ(bytes.size(), 59u);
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
    const Driver3D::CShaderCacheEntry* early = next->compileShader(PIXEL_HLSL, false, {}, "ps_2_0", error);
    ASSERT_NE(early, nullptr);
    readCache(next, written);
    EXPECT_EQ(next->compileShader(PIXEL_HLSL, false, {}, "ps_2_0", error), early) << "kept across the read";
    const Driver3D::CShaderCacheEntry* read = next->compileShader(PIXEL_HLSL, false, macros, "ps_2_0", error);
    ASSERT_NE(read, nullptr);
    EXPECT_NE(next->compileShader(VERTEX_HLSL, false, {}, "vs_1_1", error), nullptr);
    EXPECT_NE(next->compileShader(VERTEX_HLSL, false, {}, "vs_3_0", error), nullptr);
    EXPECT_EQ(nextListener.pixelCompiles, 1) << "only the program compiled before the read";
    EXPECT_EQ(nextListener.vertexCompiles, 0);

    const Driver3D::CShaderCacheEntry* original =
        driver->compileShader(PIXEL_HLSL, false, macros, "ps_2_0", error);
    EXPECT_EQ(read->assembly, original->assembly);
    EXPECT_EQ(read->constants, original->constants);
    EXPECT_EQ(read->samplerNames, original->samplerNames);
    EXPECT_EQ(read->samplerIndex, original->samplerIndex);
    next->unregisterObject(&nextListener);
    deleteDriver(next);
}

TEST_F(CShaderCacheTest, AShaderFromTheCacheFileIsAssembledNotCompiled)
{
    std::string error;
    ASSERT_NE(driver->compileShader(PIXEL_HLSL, false, {}, "ps_2_0", error), nullptr) << error;
    const std::vector<uint8_t> written = writeCache(driver);
    deleteDriver(driver);
    driver = createDriver();
    init();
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
    Util::CMemoryStream file(true);
    file.serialTag(0x73686361);
    file.serialVersion(0);
    for (int section = 0; section < 6; ++section)
    {
        file.serialTag(0x7368636D);
        file.serialVersion(1);
        uint32_t count = section == 4 ? 1 : 0;
        file.serial(count);
        if (!count)
            continue;
        std::string source = PIXEL_HLSL, macros, text = "???? can't retrieve disassembly";
        file.serialString(source);
        file.serialString(macros);
        file.serialTag(0x63736861);
        file.serialVersion(0);
        file.serialString(text);
        uint32_t none = 0;
        file.serial(none);
        file.serial(none);
    }
    init();
    readCache(driver, file.getBuffer());
    Util::CSmartPtr<Driver3D::CPixelShader> shader = hlslPixelShader(PIXEL_HLSL);
    driver->createPixelShaderDrvInfo(shader);
    EXPECT_EQ(listener.pixelCompiles, 1);
    ASSERT_NE(shader->getShaderInfo(), nullptr);
    EXPECT_EQ(shader->getShaderInfo()->constants.count("tint"), 1u);
}

TEST_F(CShaderCacheTest, PrecompiledObjectsAndAssemblyFailures)
{
    init();
    ID3DXBuffer* code = nullptr;
    ASSERT_EQ(
        D3DXAssembleShader(PIXEL_ASM, UINT(std::strlen(PIXEL_ASM)), nullptr, nullptr, 0, &code, nullptr),
        S_OK);
    const std::string object = ::testing::TempDir() + "kestrel_tint.PSO";
    {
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
            ADD_FAILURE() << "accepted " << c.source;
        }
        catch (const std::exception& e)
        {
            EXPECT_EQ(std::string(e.what()).compare(0, c.message.size(), c.message), 0) << e.what();
        }
    }
}

// D3DX's shader entry points: compile, constant tables, assembly, disassembly,
// and the round trip the device's shader cache relies on.
#include "d3dx9shader.h"

#include "../shadertrans/generated_hlsl.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>
#include <string>

namespace
{

// Reads the buffer as a NUL-terminated string and ignores its size, so it suits messages and
// disassembly but not shader code. A null buffer gives an empty string, which lets failure
// messages stream it unconditionally.
std::string text(ID3DXBuffer* b)
{
    return b ? std::string(static_cast<const char*>(b->GetBufferPointer())) : std::string();
}

// The pair of null pointers ends the list; D3DX finds the end of the macros by it.
const D3DXMACRO generatorMacros[] = {{"DIRECT3D", "1"}, {"VS_1_1", "1"}, {"PS_2_0", "1"}, {nullptr, nullptr}};

// Owns the results of one compilation and releases whichever interfaces were filled in, also when
// an ASSERT leaves the test early. Pass it by reference: a copy would release the same pointers
// twice.
struct Compiled
{
    HRESULT hr = E_FAIL;
    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* errors = nullptr;
    ID3DXConstantTable* table = nullptr;
    ~Compiled()
    {
        // The three pointers have different types, so each is cast to IUnknown to share one list.
        for (IUnknown* u :
             {static_cast<IUnknown*>(code), static_cast<IUnknown*>(errors), static_cast<IUnknown*>(table)})
            if (u)
                u->Release();
    }
};

// Stores the result code without checking it, so tests for failure can use it as well. The output
// pointers are overwritten, so each call needs a fresh Compiled.
void compile(const std::string& src, const char* profile, Compiled& c)
{
    c.hr = D3DXCompileShader(src.c_str(), UINT(src.size()), generatorMacros, nullptr, "main", profile, 0,
                             &c.code, &c.errors, &c.table);
}

} // namespace

TEST(D3DXShader, CompiledWorkedExampleHasItsConstantTables)
{
    Compiled vs, ps;
    compile(GeneratedHlsl::vertexProgram(), "vs_1_1", vs);
    // Must be fatal, because the lines below dereference the table.
    ASSERT_EQ(vs.hr, S_OK) << text(vs.errors);
    compile(GeneratedHlsl::workedExamplePixelProgram(), "ps_2_0", ps);
    ASSERT_EQ(ps.hr, S_OK) << text(ps.errors);

    D3DXCONSTANTTABLE_DESC desc;
    ASSERT_EQ(vs.table->GetDesc(&desc), S_OK);
    EXPECT_EQ(desc.Version, D3DVS_VERSION(1, 1));
    ASSERT_EQ(desc.Constants, 1u);
    D3DXHANDLE mvp = vs.table->GetConstant(nullptr, 0);
    ASSERT_NE(mvp, nullptr);
    D3DXCONSTANT_DESC cd;
    // On input count is the number of descriptions the array can hold, here one. The call writes a
    // count back, so it is set to 1 again before the next query.
    UINT count = 1;
    ASSERT_EQ(vs.table->GetConstantDesc(mvp, &cd, &count), S_OK);
    EXPECT_STREQ(cd.Name, "MVP");
    EXPECT_EQ(cd.RegisterSet, D3DXRS_FLOAT4);
    EXPECT_EQ(cd.RegisterIndex, 0u);
    // A 4x4 matrix takes four registers, c0 to c3.
    EXPECT_EQ(cd.RegisterCount, 4u);
    EXPECT_EQ(cd.Rows, 4u);
    EXPECT_EQ(cd.Elements, 1u);
    // The only constant has index 0, so index 1 is past the end and yields null.
    EXPECT_EQ(vs.table->GetConstant(nullptr, 1), nullptr);

    ASSERT_EQ(ps.table->GetDesc(&desc), S_OK);
    ASSERT_EQ(desc.Constants, 2u);
    D3DXHANDLE sampler = ps.table->GetConstantByName(nullptr, "Sampler0");
    ASSERT_NE(sampler, nullptr);
    EXPECT_EQ(ps.table->GetSamplerIndex(sampler), 0u);
    count = 1;
    ASSERT_EQ(ps.table->GetConstantDesc("Param0", &cd, &count), S_OK) << "names work as handles";
    EXPECT_EQ(cd.RegisterSet, D3DXRS_FLOAT4);
    EXPECT_EQ(cd.Class, D3DXPC_VECTOR);
    // Param0 is a float vector, not a sampler, and UINT(-1) is the answer for a constant without a
    // sampler index.
    EXPECT_EQ(ps.table->GetSamplerIndex("Param0"), UINT(-1));
    EXPECT_EQ(ps.table->GetConstantByName(nullptr, "Unknown"), nullptr);
    EXPECT_GT(ps.table->GetBufferSize(), 28u);

    // The code is our container; its version is the profile's.
    EXPECT_EQ(D3DXGetShaderVersion(static_cast<const DWORD*>(ps.code->GetBufferPointer())),
              D3DPS_VERSION(2, 0));
    // The size is worked out from the code alone, so equality shows that the buffer has no bytes
    // beyond the end of the program.
    EXPECT_EQ(D3DXGetShaderSize(static_cast<const DWORD*>(ps.code->GetBufferPointer())),
              ps.code->GetBufferSize());
}

TEST(D3DXShader, ArrayElementsHaveTheirOwnRegisters)
{
    Compiled vs;
    // Each row_major float3x4 has three rows and so fills three registers. Element 2 therefore
    // starts at 2 * 3 = 6 and covers c6 to c8.
    compile(
        "row_major float3x4 Bones[40];\nfloat4 main(float4 p : POSITION, int4 i : BLENDINDICES) : POSITION\n"
        "{\n    return float4(mul(Bones[i.x], p), 1);\n}\n",
        "vs_1_1", vs);
    ASSERT_EQ(vs.hr, S_OK) << text(vs.errors);
    D3DXHANDLE bones = vs.table->GetConstantByName(nullptr, "Bones");
    ASSERT_NE(bones, nullptr);
    D3DXHANDLE third = vs.table->GetConstantElement(bones, 2);
    ASSERT_NE(third, nullptr);
    D3DXCONSTANT_DESC cd;
    UINT count = 1;
    ASSERT_EQ(vs.table->GetConstantDesc(third, &cd, &count), S_OK);
    EXPECT_STREQ(cd.Name, "Bones[2]");
    EXPECT_EQ(cd.RegisterIndex, 6u);
    EXPECT_EQ(cd.RegisterCount, 3u);
    EXPECT_EQ(cd.Elements, 1u);
    // Valid indices run from 0 to 39, so 40 is the first one out of range.
    EXPECT_EQ(vs.table->GetConstantElement(bones, 40), nullptr);
}

TEST(D3DXShader, FailuresReportTheirMessages)
{
    Compiled bad;
    std::string src = "float4 main() : POSITION { return nothing; }\n";
    compile(src, "vs_1_1", bad);
    EXPECT_TRUE(FAILED(bad.hr));
    EXPECT_EQ(bad.code, nullptr);
    // rfind with position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(text(bad.errors).rfind("memory(1,", 0), 0u) << text(bad.errors);

    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* errors = nullptr;
    EXPECT_TRUE(FAILED(D3DXCompileShaderFromFileA("no/such/file.psh", nullptr, nullptr, "main", "ps_2_0",
                                                  D3DXSHADER_DEBUG, &code, &errors, nullptr)));
    EXPECT_NE(text(errors).find("no/such/file.psh"), std::string::npos);
    if (errors)
        errors->Release();
    // Cleared because the old buffer is gone; otherwise the check and release below could touch it
    // if the next call wrote nothing.
    errors = nullptr;
    // q0 names no shader register, so the assembler has to reject the second line.
    const char asmText[] = "vs.1.1\nmov oPos, q0\n";
    // The length leaves out the terminating NUL, here and in the other assembly calls from an
    // array.
    EXPECT_TRUE(FAILED(
        D3DXAssembleShader(asmText, sizeof asmText - 1, nullptr, nullptr, D3DXSHADER_DEBUG, &code, &errors)));
    EXPECT_NE(text(errors).find("error X"), std::string::npos);
    if (errors)
        errors->Release();
}

TEST(D3DXShader, DisassemblyAssemblesBackToTheSameProgram)
{
    Compiled ps;
    compile(GeneratedHlsl::workedExamplePixelProgram(), "ps_2_0", ps);
    ASSERT_EQ(ps.hr, S_OK);
    // Adds what the compiled ps_2_0 program cannot contain: a ps.1.4 program with a result
    // multiplier (_x4) and an alpha instruction paired with the one before it by the plus sign.
    const char bloom[] = "ps.1.4\ntexld r0, t0\nmad_x4 r0.rgb, r0, c0.x, c0.y\n+mov r0.a, c0.z\n";
    ID3DXBuffer* assembled = nullptr;
    ASSERT_EQ(
        D3DXAssembleShader(bloom, sizeof bloom - 1, nullptr, nullptr, D3DXSHADER_DEBUG, &assembled, nullptr),
        S_OK);
    // Each program goes from code to text, back to code and to text again. The two buffers still
    // belong to ps and to the release after the loop, so the body releases only what it creates.
    for (ID3DXBuffer* code : {ps.code, assembled})
    {
        ID3DXBuffer* dis = nullptr;
        ASSERT_EQ(
            D3DXDisassembleShader(static_cast<const DWORD*>(code->GetBufferPointer()), FALSE, nullptr, &dis),
            S_OK);
        std::string t = text(dis);
        ID3DXBuffer* again = nullptr;
        ASSERT_EQ(D3DXAssembleShader(t.c_str(), UINT(t.size()), nullptr, nullptr, D3DXSHADER_DEBUG, &again,
                                     nullptr),
                  S_OK)
            << t;
        ID3DXBuffer* dis2 = nullptr;
        ASSERT_EQ(D3DXDisassembleShader(static_cast<const DWORD*>(again->GetBufferPointer()), FALSE, nullptr,
                                        &dis2),
                  S_OK);
        // Compares the two texts rather than the code bytes, so the check is that disassembly is
        // stable over a round trip.
        EXPECT_EQ(text(dis2), t);
        // The constant table survives too.
        ID3DXConstantTable* t1 = nullptr;
        ID3DXConstantTable* t2 = nullptr;
        ASSERT_EQ(D3DXGetShaderConstantTable(static_cast<const DWORD*>(code->GetBufferPointer()), &t1), S_OK);
        ASSERT_EQ(D3DXGetShaderConstantTable(static_cast<const DWORD*>(again->GetBufferPointer()), &t2),
                  S_OK);
        D3DXCONSTANTTABLE_DESC d1, d2;
        t1->GetDesc(&d1);
        t2->GetDesc(&d2);
        EXPECT_EQ(d1.Constants, d2.Constants);
        EXPECT_EQ(d1.Version, d2.Version);
        // No null checks are needed: the asserts above have confirmed that each call producing
        // these succeeded.
        for (IUnknown* u :
             {static_cast<IUnknown*>(dis), static_cast<IUnknown*>(again), static_cast<IUnknown*>(dis2),
              static_cast<IUnknown*>(t1), static_cast<IUnknown*>(t2)})
            u->Release();
    }
    assembled->Release();
}

TEST(D3DXShader, FilesAreReadFromDisk)
{
    std::string path = testing::TempDir() + "d3dx_shader_test.vsh";
    {
        std::ofstream f(path);
        f << "float4x4 M;\nfloat4 main(float4 p : POSITION) : POSITION\n{\n    return mul(p, M);\n}\n";
    }
    Compiled c;
    // Calls D3DX directly because the helper only takes source from memory. Storing the outputs in
    // c still leaves their release to its destructor.
    c.hr = D3DXCompileShaderFromFileA(path.c_str(), nullptr, nullptr, "main", "vs_2_0", D3DXSHADER_DEBUG,
                                      &c.code, &c.errors, &c.table);
    EXPECT_EQ(c.hr, S_OK) << text(c.errors);
    std::string asmPath = testing::TempDir() + "d3dx_shader_test.vsa";
    {
        std::ofstream f(asmPath);
        // m4x4 is a macro instruction that reads four consecutive registers, here c0 to c3.
        f << "vs.1.1\ndcl_position v0\nm4x4 oPos, v0, c[0]\n";
    }
    ID3DXBuffer* code = nullptr;
    EXPECT_EQ(
        D3DXAssembleShaderFromFileA(asmPath.c_str(), nullptr, nullptr, D3DXSHADER_DEBUG, &code, nullptr),
        S_OK);
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(D3DXGetShaderVersion(static_cast<const DWORD*>(code->GetBufferPointer())), D3DVS_VERSION(1, 1));
    code->Release();
    std::remove(path.c_str());
    std::remove(asmPath.c_str());
}

TEST(D3DXShader, PrecompiledObjectsCarryTheirConstantTables)
{
    struct Case
    {
        const char* file;
        DWORD version;
        UINT constants;
    };
    // The file names begin with a slash because they are appended directly to the directory. The
    // second object expects 0 constants, yet fetching its table must still succeed.
    const Case cases[] = {{"/tint.pso", D3DPS_VERSION(2, 0), 2}, {"/position.vso", D3DVS_VERSION(1, 1), 0}};
    for (const Case& c : cases)
    {
        // Binary mode keeps the bytes unchanged on platforms that translate line endings in text
        // files.
        std::ifstream f(std::string(LF_TEST_OBJECTS) + c.file, std::ios::binary);
        ASSERT_TRUE(f) << c.file;
        std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        // Copying into DWORDs gives the token reader properly aligned data. The division drops a
        // trailing partial word, but the size check at the end compares with the full byte count,
        // so such a file would fail there.
        std::vector<DWORD> words(bytes.size() / 4);
        std::memcpy(words.data(), bytes.data(), words.size() * 4);
        ID3DXConstantTable* table = nullptr;
        ASSERT_EQ(D3DXGetShaderConstantTable(words.data(), &table), S_OK) << c.file;
        D3DXCONSTANTTABLE_DESC desc;
        table->GetDesc(&desc);
        EXPECT_EQ(desc.Version, c.version) << c.file;
        EXPECT_EQ(desc.Constants, c.constants) << c.file;
        // Only the first object has constants to look up. Its count of 2 is made up of Tint and
        // the sampler Tex, so looking up Unused must give null.
        if (c.constants)
        {
            D3DXCONSTANT_DESC cd;
            UINT n = 1;
            ASSERT_EQ(table->GetConstantDesc("Tint", &cd, &n), S_OK);
            EXPECT_EQ(cd.RegisterIndex, 2u) << "register(c2) honoured";
            EXPECT_EQ(table->GetSamplerIndex("Tex"), 0u);
            EXPECT_EQ(table->GetConstantByName(nullptr, "Unused"), nullptr);
        }
        EXPECT_EQ(D3DXGetShaderSize(words.data()), UINT(bytes.size()));
        table->Release();
    }
}

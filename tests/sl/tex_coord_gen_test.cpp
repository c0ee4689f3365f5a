// Texture-coordinate generators: the table of bodies, the vertex inputs they
// read, generator equality, copies and the stored form (with bad input).
#include "sl/light_params.h"
#include "sl/register_classes.h"
#include "sl/shader_params.h"
#include "sl/shader_textures.h"
#include "sl/tex_coord_gen.h"
#include "util/memory_stream.h"
#include "util/stream.h"

#include "sl_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace SL;

namespace
{
// Registration runs once, before the first test of the suite. The stored-form tests depend on it,
// since reading a polymorphic pointer finds the class by its stored name.
class TexCoordGens : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { registerClasses(); }
};

// The string is seeded with `before`, so a caller can tell a generator that writes nothing from
// one that writes a body: the seed then comes back unchanged.
std::string codeOf(const CTexCoordGen& gen, const std::string& before = std::string())
{
    std::string code = before;
    gen.getCode(code);
    return code;
}

// The constructor takes just the kind and the index, so the rest is set field by field. `params`
// and `matrix` come in as fresh objects from `new`, and the generator's counted pointers then own
// them.
Util::CSmartPtr<CTexCoordGenStd> generator(int kind, int index, TParamList params = {},
                                           CShaderParam* matrix = nullptr, bool projective = false)
{
    Util::CSmartPtr<CTexCoordGenStd> gen(new CTexCoordGenStd(kind, index));
    gen->params = params;
    gen->matrixParam = matrix;
    gen->projective = projective;
    return gen;
}

} // namespace

// The bodies as written into the vertex program, byte for byte.
TEST_F(TexCoordGens, GoldenBodies)
{
    // The tabs, blanks and line ends inside these literals are part of the expected text, so
    // reformatting them makes the test fail.
    struct
    {
        int kind;
        const char* code;
    } const golden[] = {
        // clang-format off
    {2, "float4 delta =  vertex.Position - Param0; \n\t\t\t\t   delta = delta * float4(Param1.x, Param1.x, Param1.x, Param1.z)\n\t\t\t\t          +       float4(Param1.y, Param1.y, Param1.y, Param1.z);\n\t\t\t\t   return delta; \n"},
    {20, "float3 I = normalize(vertex.Position - toVector3(Param1)); \n\t\t\t\t    float3 IdotN = dot(I, vertex.Normal); \n\t\t\t\t\tfloat neta = Param0.y; \n\t\t\t\t\tfloat T = IdotN * IdotN; \n\t\t\t\t\tT = - Param0.z * T + Param0.w; \n\t\t\t\t\tT = sqrt(T); \n\t\t\t\t\tfloat3 k = neta * IdotN + T; \n\t\t\t\t\tfloat3 R = normalize(neta * I - k * vertex.Normal); \n\t\t\t\t\treturn float4(dot(R, toVector3(Param2)), dot(R, toVector3(Param3)), dot(R, toVector3(Param4)), 0.f); "},
    {24, "float4 v = float4(dot(vertex.Position, Param0), \n\t\t\t\t\t\t\t\t     dot(vertex.Position, Param1), \n\t\t\t\t\t\t\t\t\t dot(vertex.Position, Param2), \n\t\t\t\t\t\t\t\t\t dot(vertex.Position, Param3)); \n\t\t\t\t  return float4(Param4.y * v.x + v.w * Param4.z,\n\t\t\t\t\t            Param4.y * - v.y + v.w  * Param4.w, \n\t\t\t\t\t\t\t\tv.w * Param4.x, \n\t\t\t\t\t\t\t\tv.w * Param4.x);"},
    {30, "float4 v = float4(dot(vertex.Position, Param0), \n\t\t\t\t\t\t\t\t     dot(vertex.Position, Param1), \n\t\t\t\t\t\t\t\t\t dot(vertex.Position, Param2), \n\t\t\t\t\t\t\t\t\t dot(vertex.Position, Param3)); \n\t\t\t\t    float4 proj = float4(Param4.y * v.x + v.w * Param4.z,\n\t\t\t\t\t            Param4.y * - v.y + v.w  * Param4.w, \n\t\t\t\t\t\t\t\tv.w * Param4.x, \n\t\t\t\t\t\t\t\tv.w * Param4.x); \n\t\t\t\t\tproj.x = proj.x - dot(vertex.Normal, Param5) * proj.w; \n\t\t\t\t\tproj.y = proj.y + dot(vertex.Normal, Param6) * proj.w; \n\t\t\t\t\treturn proj; \n\t\t\t\t  "},
        // clang-format on
    };
    for (const auto& g : golden)
        EXPECT_EQ(g.code, codeOf(CTexCoordGenStd(g.kind, 0))) << "kind " << g.kind;

    // The index goes into the text as it stands, two digits included. That a body can name a set
    // which is no vertex input shows up only in the mask test below.
    EXPECT_EQ("return toVector4(vertex.TexCoord3);", codeOf(CTexCoordGenStd(1, 3)));
    EXPECT_EQ("return toVector4(vertex.TexCoord12) + Param0;\n", codeOf(CTexCoordGenStd(11, 12)));
    EXPECT_EQ(codeOf(CTexCoordGenStd(3, 0)), codeOf(CTexCoordGenStd(25, 0)));
    EXPECT_EQ(codeOf(CTexCoordGenStd(4, 0)), codeOf(CTexCoordGenStd(28, 0)));
    EXPECT_NE(codeOf(CTexCoordGenStd(3, 0)), codeOf(CTexCoordGenStd(4, 0)));
    // Kinds on both sides of the table, 36 and -1, must leave the caller's string untouched,
    // neither clearing it nor adding to it.
    EXPECT_EQ("kept", codeOf(CTexCoordGenStd(36, 0), "kept")) << "beyond the table";
    EXPECT_EQ("kept", codeOf(CTexCoordGenStd(-1, 0), "kept"));
    // Every body of the table is a distinct text but for the two shared ones.
    for (int k = 0; k < CTexCoordGenStd::KIND_COUNT; ++k)
    {
        EXPECT_FALSE(codeOf(CTexCoordGenStd(k, 0)).empty()) << "kind " << k;
        for (int j = 0; j < k; ++j)
        {
            // As j stays below k, each pair is compared once and the larger kind is always k. A
            // new kind that reuses an existing body needs its pair added here, or the comparison
            // below fails.
            const bool shared = (k == 25 && j == 3) || (k == 28 && j == 4);
            EXPECT_EQ(shared, codeOf(CTexCoordGenStd(k, 0)) == codeOf(CTexCoordGenStd(j, 0)))
                << k << " vs " << j;
        }
    }
}

TEST_F(TexCoordGens, VertexInputsOfTheBodyAndOfStreamParameters)
{
    CVertexStreamSetup stream;
    stream.enabled = 1;
    stream.lightPosSet = 5;
    // With the default setup the light position parameter adds no input of its own. The same
    // generator of kind 7 gives 1 here and 1 | 128 with `stream`.
    const CVertexStreamSetup off;
    struct
    {
        const char* what;
        Util::CSmartPtr<CTexCoordGenStd> gen;
        // A reference, so `stream` and `off` have to be declared before the table and outlive it.
        const CVertexStreamSetup& setup;
        // Position is 1, normal 2, tangent 4 and texture set n is 8 << n: set 3 gives 64, set 6
        // gives 512. A binormal has no bit of its own and counts as normal plus tangent, 6.
        // TexCoord12 begins with TexCoord1, hence 8 << 1 = 16 for set 12, while TexCoord9 matches
        // nothing and gives 0.
        uint32_t mask;
    } const cases[] = {
        {"position", generator(0, 0), off, 1},
        {"set 3", generator(1, 3), off, 64},
        {"set 6", generator(1, 6), off, 512},
        {"set 9 is no input", generator(1, 9), off, 0},
        {"set 12 reads as set 1 (first match)", generator(1, 12), off, 16},
        {"position, normal, tangent", generator(3, 0, {new CShaderParamLightPos}), off, 7},
        {"normal", generator(9, 0), off, 2},
        {"tangent", generator(10, 0), off, 4},
        {"binormal", generator(35, 0), off, 6},
        {"set 0 plus an offset", generator(11, 0, {new CShaderParamConstant}), off, 8},
        {"stream light position", generator(7, 0, {new CShaderParamLightPos}), stream, 1 | 128},
        {"stream attenuation", generator(2, 0, {new CShaderParamLocalViewer, new CShaderParamLightAtten}),
         stream, 1 | 128},
        {"stream off", generator(7, 0, {new CShaderParamLightPos}), off, 1},
        {"no body", generator(40, 0), off, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.mask, c.gen->getVertexInputs(c.setup, 1)) << c.what;
}

TEST_F(TexCoordGens, EqualityUnderEachPixelProfile)
{
    // Each call makes a new object, so two generators built with the same row hold different
    // pointers and can be equal only by the value of their parameters.
    auto row = [](int i) -> CShaderParam* { return new CShaderParamMVPRow(i); };
    Util::CSmartPtr<CTexCoordGenStd> shared = generator(3, 0, {row(0)});
    struct
    {
        const char* what;
        Util::CSmartPtr<CTexCoordGenStd> a, b;
        // The expected results with true and with false as the second argument of isEqual. They
        // part in one case: generators that differ only in the projective flag are equal under
        // ps_2_0 but not under ps_1_4. Kinds 3 and 25 are equal under both, as they share a body.
        bool ps20, ps14;
    } const cases[] = {
        {"same object", shared, shared, true, true},
        {"set 0 twice", generator(1, 0), generator(1, 0), true, true},
        {"sets 0 and 1", generator(1, 0), generator(1, 1), false, false},
        {"projective or not", generator(24, 0, {}, nullptr, true), generator(24, 0), true, false},
        {"both projective", generator(24, 0, {}, nullptr, true), generator(24, 0, {}, nullptr, true), true,
         true},
        {"one body, two kinds", generator(3, 0, {row(0)}), generator(25, 0, {row(0)}), true, true},
        {"parameter counts", generator(3, 0, {row(0)}), generator(3, 0, {row(0), row(1)}), false, false},
        {"equal parameters", generator(14, 0, {row(0), row(1)}), generator(14, 0, {row(0), row(1)}), true,
         true},
        {"parameters differ", generator(14, 0, {row(0), row(1)}), generator(14, 0, {row(0), row(2)}), false,
         false},
        {"matrix on one side", generator(0, 0, {}, row(0)), generator(0, 0), false, false},
        {"equal matrices", generator(0, 0, {}, row(0)), generator(0, 0, {}, row(0)), true, true},
        {"matrices differ", generator(0, 0, {}, row(0)), generator(0, 0, {}, row(3)), false, false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.ps20, c.a->isEqual(*c.b, true)) << c.what << " (ps_2_0)";
        // The reversed call matters for the lopsided cases, such as one parameter against two or a
        // matrix on one side. A comparison that walked only its own list would accept the shorter
        // one and pass in one direction.
        EXPECT_EQ(c.ps20, c.b->isEqual(*c.a, true)) << c.what << " (ps_2_0, reversed)";
        EXPECT_EQ(c.ps14, c.a->isEqual(*c.b, false)) << c.what << " (ps_1_4)";
    }
}

TEST_F(TexCoordGens, CloneCopiesKindIndexAndParametersButNotTheProjectiveFlag)
{
    // The flag is set to true here so that the false expected of the copy can be told from a
    // copied value.
    Util::CSmartPtr<CTexCoordGenStd> original =
        generator(5, 2, {new CShaderParamLightPos, new CShaderParamLightAtten(1.f, 0.f)},
                  new CShaderParamConstant({1, 2, 3, 4}), true);
    // `copy` owns the clone and `copied` is only a typed view of it, so it may be used while
    // `copy` lives.
    Util::CSmartPtr<CTexCoordGen> copy(original->clone());
    auto* copied = dynamic_cast<CTexCoordGenStd*>(copy.get());
    ASSERT_NE(nullptr, copied);
    EXPECT_EQ(5, copied->kind);
    EXPECT_EQ(2, copied->index);
    EXPECT_FALSE(copied->projective);
    ASSERT_EQ(2u, copied->params.size());
    EXPECT_NE(original->params[0].get(), copied->params[0].get());
    EXPECT_TRUE(copied->params[0]->isEqual(*original->params[0]));
    EXPECT_FALSE(copied->params[1]->isEqual(*original->params[1])) << "the attenuation copy is (0.5, 0.5)";
    ASSERT_TRUE(copied->matrixParam);
    EXPECT_NE(original->matrixParam.get(), copied->matrixParam.get());
    EXPECT_TRUE(copied->matrixParam->isEqual(*original->matrixParam));
    // A clone that shared its parameters would raise this count to 2.
    EXPECT_EQ(1, original->params[0]->getRefCount());
}

TEST_F(TexCoordGens, AddConstantRowsAppendsTheFourRows)
{
    Util::CMatrix4 m;
    for (int i = 0; i < 16; ++i)
        m.m[i] = float(i);
    // One parameter is there beforehand, so the test sees that the rows are appended and not put
    // in its place. The rows are then found at positions 1 to 4.
    Util::CSmartPtr<CTexCoordGenStd> gen = generator(16, 0, {new CShaderParamLocalViewer});
    gen->addConstantRows(m);
    ASSERT_EQ(5u, gen->params.size());
    for (int r = 0; r < 4; ++r)
    {
        auto* row = dynamic_cast<CShaderParamConstant*>(gen->params[size_t(r) + 1].get());
        ASSERT_NE(nullptr, row);
        // Rows are runs of four consecutive elements: r = 2 expects (8, 9, 10, 11).
        EXPECT_EQ(Util::CVector4(float(4 * r), float(4 * r + 1), float(4 * r + 2), float(4 * r + 3)),
                  row->value);
    }
}

TEST_F(TexCoordGens, StoredForm)
{
    // Nothing but the tag, an empty list, a null matrix and the flag.
    Util::CSmartPtr<CTexCoordGenStd> bare = generator(7, 3, {}, nullptr, true);
    // Seventeen bytes: 4 of tag, 4 of parameter count, 8 of null matrix id and 1 of flag. Kind 7
    // and index 3 leave no trace.
    const std::vector<uint8_t> expected = {0x6E, 0x67, 0x63, 0x74, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(expected, SLTest::serialBytes(*bare));

    Util::CSmartPtr<CTexCoordGenStd> full =
        generator(20, 4, {new CShaderParamMVPRow(2)}, new CShaderParamConstant({1, 2, 3, 4}));
    // The reader keeps a reference to this vector, so the bytes need a name that outlives it;
    // passing the call's result straight in would leave it dangling.
    const std::vector<uint8_t> bytes = SLTest::serialBytes(*full);
    SLTest::CByteReader reader(bytes);
    EXPECT_EQ(CTexCoordGen::SERIAL_TAG, reader.read<uint32_t>());
    EXPECT_EQ(1u, reader.read<uint32_t>());
    // A pointer is stored as an id, the class name and then the object's own data. Only the id
    // being other than 0 is checked, since 0 stands for null.
    EXPECT_NE(0, reader.read<int64_t>());
    EXPECT_EQ("CShaderParamMVPRow", reader.readString());
    EXPECT_EQ(2, reader.read<int32_t>());
    EXPECT_NE(0, reader.read<int64_t>());
    EXPECT_EQ("CShaderParamConstant", reader.readString());
    for (float f : {1.f, 2.f, 3.f, 4.f})
        EXPECT_EQ(f, reader.read<float>());
    EXPECT_EQ(0, reader.read<uint8_t>());
    EXPECT_EQ(0u, reader.left());
    // left() gives 0 both at the exact end and beyond it, so this check is needed to rule out a
    // form that was too short.
    EXPECT_FALSE(reader.overrun());

    // Read back: parameters, matrix and flag; kind and index are not stored.
    Util::CSmartPtr<CTexCoordGen> copy = SLTest::streamedCopy<CTexCoordGen>(full.get());
    auto* copied = dynamic_cast<CTexCoordGenStd*>(copy.get());
    ASSERT_NE(nullptr, copied);
    // The values of a freshly created generator, not the 20 and 4 of `full`. Whoever loads a
    // generator has to set both again before asking for its code.
    EXPECT_EQ(1, copied->kind);
    EXPECT_EQ(0, copied->index);
    ASSERT_EQ(1u, copied->params.size());
    EXPECT_TRUE(copied->params[0]->isEqual(*full->params[0]));
    ASSERT_TRUE(copied->matrixParam);
    EXPECT_TRUE(copied->matrixParam->isEqual(*full->matrixParam));
    EXPECT_FALSE(copied->projective);
}

// Generators come from scene files: bad records fail with the stream's and
// the class registry's errors, and leave nothing behind.
TEST_F(TexCoordGens, BadStoredFormsFailCleanly)
{
    auto write = [](const std::function<void(Util::CMemoryStream&)>& fill)
    {
        Util::CMemoryStream out(true);
        fill(out);
        return out.getBuffer();
    };
    // Writes by hand what precedes the parameters: id, class name, tag and count. The values sit
    // in local variables because serial() takes them by reference, for reading as well as writing.
    auto generatorHead = [](Util::CMemoryStream& out, uint32_t count)
    {
        int64_t id = 1;
        out.serial(id);
        std::string name = "CTexCoordGenStd";
        out.serialString(name);
        out.serialTag(CTexCoordGen::SERIAL_TAG);
        out.serial(count);
    };
    auto paramNamed = [](Util::CMemoryStream& out, const char* className)
    {
        int64_t id = 2;
        out.serial(id);
        std::string name = className;
        out.serialString(name);
    };

    Util::CSmartPtr<CTexCoordGenStd> full =
        generator(20, 4, {new CShaderParamMVPRow(2)}, new CShaderParamConstant({1, 2, 3, 4}), true);
    std::vector<uint8_t> whole = SLTest::pointerBytes(full.get());
    // Cut at every length: never a crash, always the end-of-data error.
    for (size_t length = 1; length < whole.size(); ++length)
    {
        const std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(length));
        EXPECT_THROW(SLTest::readPointer<CTexCoordGen>(cut), Util::EStreamEndOfData) << length << " bytes";
    }

    const std::vector<uint8_t> unknown = write(
        [&](Util::CMemoryStream& out)
        {
            generatorHead(out, 1);
            paramNamed(out, "CNoSuchParam");
        });
    // Caught by hand instead of with EXPECT_THROW because the message is compared too, with its
    // exact spelling and spacing.
    try
    {
        SLTest::readPointer<CTexCoordGen>(unknown);
        ADD_FAILURE() << "an unknown class was accepted";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ(std::string("Unknow class :CNoSuchParam"), e.what());
    }

    // A shader texture where a parameter must be.
    const std::vector<uint8_t> wrongClass = write(
        [&](Util::CMemoryStream& out)
        {
            generatorHead(out, 1);
            paramNamed(out, "CShaderTextureSpot");
            int64_t none = 0;
            out.serial(none);
            uint8_t flag = 0;
            out.serial(flag);
        });
    EXPECT_THROW(SLTest::readPointer<CTexCoordGen>(wrongClass), Util::EStreamFormat);

    // A parameter where a generator must be.
    const std::vector<uint8_t> notAGenerator = SLTest::pointerBytes(full->params[0].get());
    EXPECT_THROW(SLTest::readPointer<CTexCoordGen>(notAGenerator), Util::EStreamFormat);

    // A count far beyond the data.
    const std::vector<uint8_t> hugeCount =
        write([&](Util::CMemoryStream& out) { generatorHead(out, 0x40000000); });
    EXPECT_THROW(SLTest::readPointer<CTexCoordGen>(hugeCount), Util::EStreamEndOfData);
}

/*
 * Drives CMeshBuilder past its limits and checks that it throws std::invalid_argument with a
 * message that names the mesh and the cause. The cases in REFUSALS are run by one loop, which
 * makes the builder with a part "p", lets the case add its geometry, and finishes it in the case's
 * vertex format, so a refusal may come from either step. Two further tests cover the other side: a
 * builder stays usable after a refused primitive, and accepted index lists come back unchanged
 * from a serialised primitive set.
 */
#include "content/geom/mesh_builder.h"
#include "content/geom/conventions.h"
#include "util/memory_stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace Content;

namespace
{
struct CRefusalCase
{
    const char* name;
    std::function<void(CMeshBuilder&)> build; // runs on a builder with a part "p"
    const char* expected;                     // a piece of the message
    Driver3D::TVertexFormat format;
};

const float NaN = std::numeric_limits<float>::quiet_NaN();

// Corner 0 keeps its defaults, and the corner order makes the face look toward -Z. The arguments
// (0, 1, 1, 0) run v up and u to the right, as the conventions want; (1, 0, 0, 1) swaps the two
// axes.
CRawTriangle triangle(float u1, float v1, float u2, float v2)
{
    CRawTriangle t;
    t.corners[1].position = Util::CVector(0.f, 1.f, 0.f);
    t.corners[2].position = Util::CVector(1.f, 0.f, 0.f);
    t.corners[1].u = u1;
    t.corners[1].v = v1;
    t.corners[2].u = u2;
    t.corners[2].v = v2;
    return t;
}

const CRefusalCase REFUSALS[] = {
    {"more than 65535 vertices",
     [](CMeshBuilder& b) { b.addSphere(Util::CMatrix34::Identity, 1.f, 400, 200); }, "65535",
     FORMAT_MOVING_RIGID},
    {"more than 65535 silhouette edges",
     [](CMeshBuilder& b)
     {
         // The limit concerns silhouette edges, so the mesh must be a caster. With 300 segments
         // around and 80 from pole to pole there are 2 x 300 x 79 = 47400 triangles and 3/2 as
         // many edges, 71100. The vertices, about 24000, stay below their own limit, so they can't
         // cause the refusal.
         b.setCastsShadows(true);
         b.addSphere(Util::CMatrix34::Identity, 1.f, 300, 80);
     },
     "edges, above the 16-bit limit", FORMAT_MOVING_RIGID},
    {"NaN coordinate",
     [](CMeshBuilder& b)
     {
         // The UVs are proper ones, which leaves the NaN as the single reason to refuse.
         CRawTriangle t = triangle(0.f, 1.f, 1.f, 0.f);
         t.corners[2].position.y = NaN;
         b.addTriangles(Util::CMatrix34::Identity, {t});
     },
     "not finite", FORMAT_MOVING_RIGID},
    {"infinite placement",
     [](CMeshBuilder& b)
     {
         Util::CMatrix34 m = Util::CMatrix34::Identity;
         // The box itself is finite, so the check has to cover positions after placement.
         m.t.x = std::numeric_limits<float>::infinity();
         b.addBox(m, Util::CVector(1.f, 1.f, 1.f));
     },
     "not finite", FORMAT_MOVING_RIGID},
    {"box of size 0",
     [](CMeshBuilder& b) { b.addBox(Util::CMatrix34::Identity, Util::CVector(1.f, 0.f, 1.f)); }, "above 0",
     FORMAT_MOVING_RIGID},
    {"negative radius", [](CMeshBuilder& b) { b.addSphere(Util::CMatrix34::Identity, -1.f, 8, 4); },
     "above 0", FORMAT_MOVING_RIGID},
    {"two segments", [](CMeshBuilder& b) { b.addCylinder(Util::CMatrix34::Identity, 1.f, 1.f, 2, true); },
     "at least 3 segments", FORMAT_MOVING_RIGID},
    {"hole outside its rectangle",
     [](CMeshBuilder& b) {
         // The hole runs from x = 1.5 to 2.5 in a rectangle 2 wide.
         b.addHoledRectangle(Util::CMatrix34::Identity, 2.f, 2.f, {{1.5f, 0.5f, 2.5f, 1.f}});
     },
     "outside its rectangle", FORMAT_MOVING_RIGID},
    {"overlapping holes",
     [](CMeshBuilder& b)
     {
         // Both holes lie inside the rectangle and share the area from x = 1.5 to 2 and y = 1 to
         // 1.5, so this reaches the overlap check and not the one before.
         b.addHoledRectangle(Util::CMatrix34::Identity, 4.f, 2.f,
                             {{0.5f, 0.5f, 2.f, 1.5f}, {1.5f, 1.f, 3.f, 1.8f}});
     },
     "overlap", FORMAT_MOVING_RIGID},
    {"41 bones",
     [](CMeshBuilder& b)
     {
         for (int i = 0; i < 41; ++i)
             b.addBone("bone" + std::to_string(i), Util::CMatrix34::Identity);
     },
     "more than 40 bones", FORMAT_SKINNED},
    {"tube of 41 spans",
     [](CMeshBuilder& b)
     {
         std::vector<Util::CVector> path;
         // 42 points make 41 spans, and a named tube gets one bone per span, one more than the
         // limit of 40.
         for (int i = 0; i < 42; ++i)
             path.emplace_back(0.f, 0.f, float(i));
         b.addTube(Util::CMatrix34::Identity, path, 0.1f, 4, 1, "seg");
     },
     "more than 40 bones", FORMAT_SKINNED},
    {"swapped UVs in a normal-mapped part",
     [](CMeshBuilder& b)
     {
         b.addPart("bumpy",
                   []
                   {
                       CPartFlags f;
                       f.normalMapped = true;
                       return f;
                   }());
         // Here u runs along +Y and v along +X, so dP/du x dP/dv is -Z, the same side as the
         // normal, where the convention wants the opposite side.
         b.addTriangles(Util::CMatrix34::Identity, {triangle(1.f, 0.f, 0.f, 1.f)});
     },
     "part 'bumpy': mirrored or swapped UVs", FORMAT_MOVING_RIGID},
    {"mirrored placement in a normal-mapped part",
     [](CMeshBuilder& b)
     {
         b.addPart("bumpy",
                   []
                   {
                       CPartFlags f;
                       f.normalMapped = true;
                       return f;
                   }());
         Util::CMatrix34 mirror = Util::CMatrix34::Identity;
         // Negating one axis makes the placement a reflection, which turns the handedness of the
         // UVs. The normal map is what makes this an error: the silhouette tests accept a mirrored
         // box in a plain part.
         mirror.m(0, 0) = -1.f;
         b.addCylinder(mirror, 1.f, 1.f, 8, true);
     },
     "part 'bumpy': mirrored or swapped UVs", FORMAT_MOVING_RIGID},
    {"open caster",
     [](CMeshBuilder& b)
     {
         // The two triangles share the diagonal, and the quad's four outer edges have one face
         // each, hence 4 open edges.
         b.setCastsShadows(true);
         b.addQuad(Util::CMatrix34::Identity, 1.f, 1.f);
     },
     "4 open and 0 non-manifold edges", FORMAT_MOVING_RIGID},
    {"skinned vertex without a bone", [](CMeshBuilder& b) { b.addQuad(Util::CMatrix34::Identity, 1.f, 1.f); },
     "has no bone", FORMAT_SKINNED},
};
} // namespace

TEST(GeometryRefusals, EachLimitIsRefusedNamingTheMeshAndPart)
{
    for (const CRefusalCase& c : REFUSALS)
    {
        SCOPED_TRACE(c.name);
        CMeshBuilder builder("refused");
        builder.addPart("p", CPartFlags());
        // Both calls belong inside: some limits show up while geometry is added, others when the
        // whole mesh is known. An exception of another type isn't caught here and fails the test.
        try
        {
            c.build(builder);
            builder.finish(c.format);
            ADD_FAILURE() << "accepted";
        }
        catch (const std::invalid_argument& e)
        {
            const std::string text = e.what();
            // Position 0 means that the message begins with the mesh's name.
            EXPECT_EQ(0u, text.find("mesh 'refused'")) << text;
            EXPECT_NE(std::string::npos, text.find(c.expected)) << text;
        }
    }
}

TEST(GeometryRefusals, ARefusedPrimitiveLeavesTheBuilderAsItWas)
{
    CMeshBuilder builder("kept");
    builder.addPart("p", CPartFlags());
    builder.addBox(Util::CMatrix34::Identity, Util::CVector(1.f, 1.f, 1.f));
    std::vector<Util::CVector> path = {{0.f, 0.f, 0.f}, {0.f, 0.f, 1.f}};
    // The tube names a bone and has radius 0. Had the bone been added before the radius was
    // checked, getBoneCount below would give 1.
    EXPECT_THROW(builder.addTube(Util::CMatrix34::Identity, path, 0.f, 8, 1, "bone"), std::invalid_argument);
    EXPECT_THROW(builder.addHoledRectangle(Util::CMatrix34::Identity, 1.f, 1.f, {{0.5f, 0.5f, 2.f, 0.8f}}),
                 std::invalid_argument);
    EXPECT_EQ(12u, builder.getTriangleCount());
    EXPECT_EQ(0u, builder.getBoneCount());
    // Finishing after two refusals shows that the box is still complete: 6 sides of 4 vertices.
    EXPECT_EQ(24u, builder.finish(FORMAT_MOVING_RIGID).vertexCount);
}

TEST(GeometryRefusals, SubMeshIndexListsSurviveAPrimitiveSetRoundTrip)
{
    CMeshBuilder builder("two parts");
    builder.addPart("a", CPartFlags());
    builder.addBox(Util::CMatrix34::Identity, Util::CVector(1.f, 1.f, 1.f));
    builder.addPart("b", CPartFlags());
    builder.addSphere(Util::CMatrix34::Identity, 2.f, 10, 5);
    const CMeshData mesh = builder.finish(FORMAT_MOVING_RIGID);
    ASSERT_EQ(2u, mesh.parts.size());
    for (const CPartData& part : mesh.parts)
    {
        SCOPED_TRACE(part.name);
        ASSERT_EQ(1u, part.primitives.triLists.size());
        EXPECT_EQ(0, part.primitives.triLists[0].first);
        EXPECT_EQ(int32_t(part.primitives.indices.size() / 3), part.primitives.triLists[0].count);
        // The same serial function writes or reads depending on the stream, so it needs an object
        // it may change, and part is const.
        Driver3D::CPrimitiveSet copy = part.primitives;
        Util::CMemoryStream out(true);
        copy.serial(out);
        Util::CMemoryStream in(false);
        // Reading starts from the very bytes that were written.
        in.setBuffer(out.getBuffer());
        Driver3D::CPrimitiveSet back;
        back.serial(in);
        EXPECT_EQ(part.primitives.indices, back.indices);
        ASSERT_EQ(1u, back.triLists.size());
        EXPECT_EQ(part.primitives.triLists[0].count, back.triLists[0].count);
        EXPECT_TRUE(back.strips.empty());
        // The bound is the vertex count of the whole mesh, because the parts index one shared
        // vertex list.
        for (uint16_t index : back.indices)
            EXPECT_LT(index, mesh.vertexCount);
    }
}

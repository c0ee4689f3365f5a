/*
 * Checks how skinned meshes are laid out: vertices are reordered into runs that share a set of up
 * to four bones, and the run's bones and weights are repeated in the vertices. The worm, a tube
 * with bones, shows that runs, vertices and index lists still agree after the reordering. Raw
 * triangles with chosen influences then test the arithmetic: dropping the smallest influence,
 * rescaling the rest, and making the weights add up to exactly 1 in the order a shader sums them.
 */
#include "content/geom/mesh_builder.h"
#include "mesh_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

using namespace Content;
using ContentTest::CReadVertex;

namespace
{
// Five path points make four spans, and so four bones, named from the prefix and the span's
// number.
CMeshData worm()
{
    CMeshBuilder builder("worm");
    builder.addPart("body", CPartFlags());
    builder.addTube(Util::CMatrix34::Identity,
                    {{0.f, 0.f, 0.f}, {0.f, 0.f, 1.f}, {0.3f, 0.f, 2.f}, {0.3f, 0.5f, 3.f}, {0.f, 0.5f, 4.f}},
                    0.2f, 8, 4, "worm_");
    return builder.finish(FORMAT_SKINNED);
}
} // namespace

TEST(GeometrySkin, GroupsAreConsecutiveAndVerticesRepeatTheirGroupsBonesAndWeights)
{
    const CMeshData mesh = worm();
    ASSERT_TRUE(mesh.skinned);
    ASSERT_EQ(4u, mesh.boneNames.size());
    EXPECT_EQ("worm_0", mesh.boneNames[0]);
    EXPECT_EQ("worm_3", mesh.boneNames[3]);
    ASSERT_EQ(4u, mesh.bindPose.size());
    // Bone i sits at path point i, the start of its span.
    EXPECT_EQ(Util::CVector(0.3f, 0.f, 2.f), mesh.bindPose[2].t);

    const std::vector<CReadVertex> v = ContentTest::readVertices(mesh);
    std::set<std::vector<uint16_t>> seen;
    // Counts on from group to group: a group doesn't store its first vertex, so its place follows
    // from the runs before it.
    uint32_t vertex = 0;
    for (const CBoneGroup& g : mesh.boneGroups)
    {
        // These stop the test because count is a divisor below and the limit for reading bones.
        ASSERT_GE(g.count, 1u);
        ASSERT_LE(g.count, 4u);
        EXPECT_EQ(0, g.spare);
        std::vector<uint16_t> bones(g.bones, g.bones + g.count);
        // Bones in rising order give each set a single spelling, so the lookup in seen can't miss
        // a repeat listed in another order.
        for (uint32_t k = 1; k < g.count; ++k)
            EXPECT_LT(g.bones[k - 1], g.bones[k]);
        EXPECT_TRUE(seen.insert(bones).second) << "a bone set in two runs";
        // Weights are stored vertex by vertex, count for each. A group of 2 bones with 6 weights
        // covers 3 vertices.
        ASSERT_EQ(0u, g.weights.size() % g.count);
        const uint32_t run = uint32_t(g.weights.size() / g.count);
        for (uint32_t i = 0; i < run; ++i, ++vertex)
        {
            ASSERT_LT(vertex, mesh.vertexCount);
            const CReadVertex& x = v[vertex];
            const float* w = &g.weights[i * g.count];
            float sum = 0.f;
            for (uint32_t k = 0; k < 4; ++k)
            {
                // Unused palette slots repeat the group's first bone. Their weight is 0, so the
                // choice has no effect on the position, but the index stays valid.
                EXPECT_EQ(k < g.count ? g.bones[k] : g.bones[0], x.palette[k]) << "vertex " << vertex;
                if (k < 3)
                {
                    EXPECT_EQ(k < g.count ? w[k] : 0.f, x.weights[k]) << "vertex " << vertex;
                }
                if (k < g.count)
                    sum += w[k];
            }
            EXPECT_NEAR(1.f, sum, 1e-6f);
            // The shader forms w0, w1, w2 and 1 - their sum: the same floats as
            // the group's weights (the fourth is 0 for smaller groups).
            const float shaderFourth = 1.f - ((x.weights[0] + x.weights[1]) + x.weights[2]);
            // Compared exactly: a rounding remainder in a smaller group would give its unused
            // fourth slot a little weight.
            EXPECT_EQ(g.count == 4 ? w[3] : 0.f, shaderFourth) << "vertex " << vertex;
        }
    }
    EXPECT_EQ(mesh.vertexCount, vertex);
    EXPECT_GE(mesh.boneGroups.size(), 4u);
}

TEST(GeometrySkin, IndexListsFollowTheReorderedVertices)
{
    // Every triangle still joins three corners at ring spacing or on a cap:
    // no edge longer than the widest step of the worm's rings and caps.
    const CMeshData mesh = worm();
    const std::vector<CReadVertex> v = ContentTest::readVertices(mesh);
    const std::vector<uint16_t>& indices = mesh.parts[0].primitives.indices;
    for (size_t t = 0; t < indices.size(); t += 3)
    {
        const Util::CVector e1 = v[indices[t + 1]].position - v[indices[t]].position;
        const Util::CVector e2 = v[indices[t + 2]].position - v[indices[t]].position;
        // Reordering the vertices without renumbering the indices would break this agreement of
        // winding and normal.
        EXPECT_GT(Util::dot(Util::cross(e1, e2), v[indices[t]].normal), 0.f);
        // The longest span, from z = 2 to 3, is about 1.12, or 0.28 per step at 4 steps, and a cap
        // is at most 0.4 across. An index that points into a different span would mostly exceed
        // 0.5.
        EXPECT_LT(e1.norm(), 0.5f);
        EXPECT_LT(e2.norm(), 0.5f);
    }
}

TEST(GeometrySkin, FiveInfluencesKeepTheFourLargestRenormalised)
{
    CMeshBuilder builder("blob");
    builder.addPart("blob", CPartFlags());
    for (int b = 0; b < 5; ++b)
        builder.addBone("b" + std::to_string(b), Util::CMatrix34::Identity);
    CRawTriangle tri;
    tri.corners[1].position = Util::CVector(0.f, 1.f, 0.f);
    tri.corners[2].position = Util::CVector(1.f, 0.f, 0.f);
    // The five weights add up to 1. Bone 2 has the smallest, 0.05, and is the one to go.
    for (CRawVertex& c : tri.corners)
        c.influences = {{0, 0.1f}, {1, 0.3f}, {2, 0.05f}, {3, 0.25f}, {4, 0.3f}};
    builder.addTriangles(Util::CMatrix34::Identity, {tri});
    const CMeshData mesh = builder.finish(FORMAT_SKINNED);
    ASSERT_EQ(1u, mesh.boneGroups.size());
    const CBoneGroup& g = mesh.boneGroups[0];
    ASSERT_EQ(4u, g.count);
    // The kept bones are listed by index and not by weight: bone 0 comes first with the smallest
    // share.
    EXPECT_EQ(0, g.bones[0]);
    EXPECT_EQ(1, g.bones[1]);
    EXPECT_EQ(3, g.bones[2]);
    EXPECT_EQ(4, g.bones[3]);
    ASSERT_EQ(12u, g.weights.size());
    // 0.1, 0.3, 0.25, 0.3 out of 0.95.
    EXPECT_NEAR(0.1f / 0.95f, g.weights[0], 1e-6f);
    EXPECT_NEAR(0.3f / 0.95f, g.weights[1], 1e-6f);
    EXPECT_NEAR(0.25f / 0.95f, g.weights[2], 1e-6f);
    EXPECT_NEAR(0.3f / 0.95f, g.weights[3], 1e-6f);
    // Exact, unlike the checks above: the fourth weight has to be what the shader computes as the
    // remainder, not a share rounded on its own.
    EXPECT_EQ(g.weights[3], 1.f - ((g.weights[0] + g.weights[1]) + g.weights[2]));
}

TEST(GeometrySkin, SmallerGroupsSumToExactlyOneAsTheShaderSums)
{
    // Weights whose single-precision shares do not add up to 1 as they come
    // ((1, 10, 1) / 12 sums to 1 - 2^-24).
    const std::vector<std::vector<std::pair<uint32_t, float>>> sets = {
        {{0, 1.f}, {1, 10.f}, {2, 1.f}},
        {{0, 1.f}, {1, 12.f}, {3, 6.f}},
        {{1, 1.f}, {2, 17.f}, {3, 1.f}},
        {{0, 1.f}, {1, 2.f}},
    };
    CMeshBuilder builder("thirds");
    builder.addPart("p", CPartFlags());
    for (int b = 0; b < 4; ++b)
        builder.addBone("b" + std::to_string(b), Util::CMatrix34::Identity);
    std::vector<CRawTriangle> triangles;
    // Neighbouring triangles touch at a corner but have different influences. The four bone sets
    // differ, so one group per set is expected.
    for (size_t i = 0; i < sets.size(); ++i)
    {
        CRawTriangle tri;
        tri.corners[0].position = Util::CVector(float(i), 0.f, 0.f);
        tri.corners[1].position = Util::CVector(float(i), 1.f, 0.f);
        tri.corners[2].position = Util::CVector(float(i) + 1.f, 0.f, 0.f);
        for (CRawVertex& c : tri.corners)
            c.influences = sets[i];
        triangles.push_back(tri);
    }
    builder.addTriangles(Util::CMatrix34::Identity, triangles);
    const CMeshData mesh = builder.finish(FORMAT_SKINNED);
    ASSERT_EQ(sets.size(), mesh.boneGroups.size());
    for (const CReadVertex& x : ContentTest::readVertices(mesh))
    {
        // With three bones or fewer the remainder must be exactly 0, or the vertex would be pulled
        // by the bone in its unused slot. The looser check after it confirms that the weights
        // themselves are near 1.
        EXPECT_EQ(0.f, 1.f - ((x.weights[0] + x.weights[1]) + x.weights[2]));
        EXPECT_NEAR(1.f, x.weights[0] + x.weights[1] + x.weights[2], 1e-6f);
    }
}

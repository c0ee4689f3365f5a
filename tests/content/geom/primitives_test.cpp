/*
 * Builds primitives through CMeshBuilder, finishes them into mesh data and reads vertices and
 * indices back to check winding, normals, UVs and tangents against one set of conventions. The
 * PRIMITIVES table feeds the general test, and uvDerivatives recovers the UV directions from
 * finished triangles, so the check rests on the output and not on the builder's own reckoning. The
 * bump test goes a step further and combines a generated normal map with the mesh's normal and
 * tangent as a shader would. A part is added before any geometry, and finish comes last.
 */
#include "content/geom/mesh_builder.h"
#include "mesh_reader.h"
#include "util/bitmap.h"
#include "util/matrix3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace Content;
using ContentTest::CReadVertex;

namespace
{
const float PI = 3.14159265f;

// A placement that turns and moves, so no primitive passes by sitting on the axes.
Util::CMatrix34 tilted()
{
    return Util::CMatrix34(Util::yRotation3(0.3f) * Util::xRotation3(0.2f), Util::CVector(1.f, 2.f, 3.f));
}

struct CPrimitiveCase
{
    const char* name;
    std::function<void(CMeshBuilder&)> add;
    int facing; // +1: normals point away from the centre, -1: toward it, 0: open surface
};

// The facing sign is tested against the centre of the mesh's bounding box. That suits a convex
// shape seen from outside or inside. A bent tube has normals pointing both toward and away from
// that centre, so it takes 0 and skips the test.
const CPrimitiveCase PRIMITIVES[] = {
    {"quad", [](CMeshBuilder& b) { b.addQuad(tilted(), 2.f, 1.f, 3, 2); }, 0},
    {"box", [](CMeshBuilder& b) { b.addBox(tilted(), Util::CVector(1.f, 2.f, 3.f)); }, 1},
    {"room", [](CMeshBuilder& b) { b.addRoom(tilted(), Util::CVector(4.f, 3.f, 5.f)); }, -1},
    {"holed rectangle",
     [](CMeshBuilder& b) {
         // A hole is x0, y0, x1, y1, measured from the rectangle's corner. These two are apart in
         // x (0.5 to 1.5 and 2 to 3.5), and the second reaches y = 3, the rectangle's top edge, so
         // a hole flush with the border is covered too.
         b.addHoledRectangle(tilted(), 4.f, 3.f, {{0.5f, 0.5f, 1.5f, 2.f}, {2.f, 1.f, 3.5f, 3.f}});
     },
     0},
    {"capped cylinder", [](CMeshBuilder& b) { b.addCylinder(tilted(), 0.5f, 2.f, 12, true); }, 1},
    {"capped frustum", [](CMeshBuilder& b) { b.addFrustum(tilted(), 0.8f, 0.3f, 1.5f, 9, true); }, 1},
    {"sphere", [](CMeshBuilder& b) { b.addSphere(tilted(), 0.7f, 16, 8); }, 1},
    {"tube",
     [](CMeshBuilder& b) {
         b.addTube(tilted(), {{0.f, 0.f, 0.f}, {1.f, 0.2f, 0.f}, {1.5f, 1.f, 0.5f}, {1.f, 2.f, 1.f}}, 0.2f, 8,
                   3);
     },
     0},
};

Util::CVector toVector(const double d[3])
{
    return Util::CVector(float(d[0]), float(d[1]), float(d[2]));
}

// dP/du and dP/dv of a triangle, from its positions and texture UVs.
void uvDerivatives(const CReadVertex& a, const CReadVertex& b, const CReadVertex& c, double dPdu[3],
                   double dPdv[3])
{
    const double e1[3] = {b.position.x - a.position.x, b.position.y - a.position.y,
                          b.position.z - a.position.z};
    const double e2[3] = {c.position.x - a.position.x, c.position.y - a.position.y,
                          c.position.z - a.position.z};
    const double du1 = b.uv[0] - a.uv[0], dv1 = b.uv[1] - a.uv[1];
    const double du2 = c.uv[0] - a.uv[0], dv2 = c.uv[1] - a.uv[1];
    // The edges satisfy e1 = du1 dP/du + dv1 dP/dv and e2 = du2 dP/du + dv2 dP/dv, solved here by
    // Cramer's rule. With UVs (0,0), (0,1), (1,0) det is -1, which gives dP/du = e2 and dP/dv =
    // e1. A triangle without UV area has det 0 and no solution, so callers must pass one with
    // area.
    const double det = du1 * dv2 - du2 * dv1;
    for (int k = 0; k < 3; ++k)
    {
        dPdu[k] = (e1[k] * dv2 - e2[k] * dv1) / det;
        dPdv[k] = (e2[k] * du1 - e1[k] * du2) / det;
    }
}
} // namespace

TEST(GeometryPrimitives, FacesNormalsUVsAndTangentsFollowTheConventions)
{
    for (const CPrimitiveCase& c : PRIMITIVES)
    {
        SCOPED_TRACE(c.name);
        CMeshBuilder builder(c.name);
        CPartFlags flags;
        flags.normalMapped = true;
        flags.lightMapped = true;
        builder.addPart("surface", flags, 0.5f);
        c.add(builder);
        const CMeshData mesh = builder.finish(FORMAT_STATIC_LIGHTMAPPED);
        EXPECT_EQ(0u, mesh.droppedTriangles);
        const std::vector<CReadVertex> v = ContentTest::readVertices(mesh);
        const std::vector<uint32_t> indices = ContentTest::allIndices(mesh);
        // An empty mesh would skip the loops below and pass without checking anything.
        ASSERT_FALSE(indices.empty());
        const Util::CVector centre = (mesh.box.min + mesh.box.max) * 0.5f;
        for (size_t t = 0; t < indices.size(); t += 3)
        {
            const CReadVertex &a = v[indices[t]], &b = v[indices[t + 1]], &cc = v[indices[t + 2]];
            // Left unnormalised because the checks use its sign alone. Its direction comes from
            // the corner order, so the first check ties winding to the stored normals.
            const Util::CVector face = Util::cross(b.position - a.position, cc.position - a.position);
            double dPdu[3], dPdv[3];
            uvDerivatives(a, b, cc, dPdu, dPdv);
            const Util::CVector uvNormal = Util::cross(toVector(dPdu), toVector(dPdv));
            for (const CReadVertex* corner : {&a, &b, &cc})
            {
                EXPECT_GT(Util::dot(face, corner->normal), 0.f) << "triangle " << t / 3;
                // Less than 0 is the convention: dP/du x dP/dv points against the normal. On a
                // wall facing -Z with u along +X and v along +Y the cross product is +Z, and its
                // dot with the normal is -1. Mirrored or swapped UVs would turn the sign.
                EXPECT_LT(Util::dot(uvNormal, corner->normal), 0.f) << "triangle " << t / 3;
                if (c.facing != 0)
                {
                    EXPECT_GT(c.facing * Util::dot(corner->normal, corner->position - centre), 0.f);
                }
            }
        }
        for (const CReadVertex& x : v)
        {
            // A shader frame built from N, T and N x T, as in shaderNormal below, is square and
            // unscaled only if the tangent has length 1 and is perpendicular to the normal.
            EXPECT_NEAR(1.0, std::sqrt(double(Util::dot(x.tangent, x.tangent))), 1e-6);
            EXPECT_LE(std::fabs(Util::dot(x.tangent, x.normal)), 1e-6f);
        }
    }
}

TEST(GeometryPrimitives, PlanarUVsAreMetresTimesThePartScaleAndWallsStandUpright)
{
    // A 2 m x 1 m wall facing -Z: u runs along +X, v up, both in metres x 0.5.
    CMeshBuilder builder("wall");
    builder.addPart("wall", CPartFlags(), 0.5f);
    builder.addQuad(Util::CMatrix34::Identity, 2.f, 1.f);
    const CMeshData mesh = builder.finish(FORMAT_MOVING_RIGID);
    for (const CReadVertex& x : ContentTest::readVertices(mesh))
    {
        // This fixes the UV origin as well as the scale: position 0 must map to 0, and the far
        // edge at x = 2 to u = 1.
        EXPECT_FLOAT_EQ(0.5f * x.position.x, x.uv[0]);
        EXPECT_FLOAT_EQ(0.5f * x.position.y, x.uv[1]);
        EXPECT_EQ(Util::CVector(0.f, 0.f, -1.f), x.normal);
        EXPECT_EQ(Util::CVector(1.f, 0.f, 0.f), x.tangent);
    }
    // The two triangles share the corners on their diagonal, so 4 vertices remain of 6 corners.
    EXPECT_EQ(4u, mesh.vertexCount);
}

namespace
{
// Height bump (red channel) peaking at the centre of a size x size image.
Util::CBitmap gaussianBump(uint32_t size)
{
    Util::CBitmap height;
    height.create(size, size, Util::CBitmap::PixelRGBA);
    uint8_t* pixels = height.getPixels();
    // For size 64 the peak is at texel (32, 32) and sigma is 6.4. Five texels away the height is
    // 255 exp(-25 / 81.92), about 188.
    const float centre = size / 2.f, sigma = size / 10.f;
    for (uint32_t y = 0; y < size; ++y)
        for (uint32_t x = 0; x < size; ++x)
        {
            // The coordinates are unsigned but centre is a float, so the difference is taken in
            // float and can go below 0 without wrapping.
            const float r2 = (x - centre) * (x - centre) + (y - centre) * (y - centre);
            const uint8_t h = uint8_t(std::lround(255.f * std::exp(-r2 / (2.f * sigma * sigma))));
            uint8_t* p = pixels + (y * size + x) * 4; // B, G, R, A
            p[0] = p[1] = p[2] = h;
            p[3] = 255;
        }
    return height;
}

// The shader's normal for one texel: r T + g (N x T) + b N, unpacked from bytes.
Util::CVector shaderNormal(const Util::CBitmap& map, uint32_t x, uint32_t y, const Util::CVector& t,
                           const Util::CVector& n)
{
    const uint32_t p = map.getPixel(x, y);
    // Maps bytes 0 to 255 onto -1 to 1. No byte gives exactly 0 (127 and 128 lie about 0.004 to
    // either side), and rounding also changes the length, hence the normalising at the end.
    const float r = ((p >> 16) & 255) / 127.5f - 1.f, g = ((p >> 8) & 255) / 127.5f - 1.f,
                b = (p & 255) / 127.5f - 1.f;
    return (t * r + Util::cross(n, t) * g + n * b).normed();
}
} // namespace

TEST(GeometryPrimitives, BumpsLookRaisedOnFloorWallAndCeiling)
{
    // An offset of 5 texels is close to sigma, where the bump's slope is steepest, so the two
    // sides differ clearly in brightness.
    const uint32_t size = 64, c = size / 2, off = 5;
    Util::CBitmap height = gaussianBump(size);
    Util::CBitmap normalMap;
    normalMap.toNormalMap(height, false);

    struct CSurface
    {
        const char* name;
        Util::CMatrix3 turn;
        Util::CVector facing;
    };
    const CSurface surfaces[] = {
        {"floor", Util::xRotation3(0.5f * PI), Util::CVector(0.f, 1.f, 0.f)},
        {"wall facing -Z", Util::yRotation3(0.f), Util::CVector(0.f, 0.f, -1.f)},
        {"ceiling", Util::xRotation3(-0.5f * PI), Util::CVector(0.f, -1.f, 0.f)},
    };
    for (const CSurface& s : surfaces)
    {
        SCOPED_TRACE(s.name);
        CMeshBuilder builder(s.name);
        CPartFlags flags;
        flags.normalMapped = true;
        builder.addPart("surface", flags);
        builder.addQuad(Util::CMatrix34(s.turn, Util::CVector()), 1.f, 1.f);
        const CMeshData mesh = builder.finish(FORMAT_MOVING_RIGID);
        const std::vector<CReadVertex> v = ContentTest::readVertices(mesh);
        const std::vector<uint32_t> i = ContentTest::allIndices(mesh);
        // The quad is flat, so the first vertex's normal and tangent stand for the whole surface.
        const Util::CVector n = v[i[0]].normal, t = v[i[0]].tangent;
        ASSERT_NEAR(1.f, Util::dot(n, s.facing), 1e-6f);
        double dPdu[3], dPdv[3];
        uvDerivatives(v[i[0]], v[i[1]], v[i[2]], dPdu, dPdv);
        // Lit from the +u side, then from the +v side: texels of the peak's side
        // toward the light are brighter than those on the far side.
        const Util::CVector fromU = (toVector(dPdu).normed() + n).normed();
        // Adding two perpendicular unit vectors and normalising puts the light 45 degrees above
        // the surface.
        const Util::CVector fromV = (toVector(dPdv).normed() + n).normed();
        EXPECT_GT(Util::dot(shaderNormal(normalMap, c + off, c, t, n), fromU),
                  Util::dot(shaderNormal(normalMap, c - off, c, t, n), fromU) + 0.1f);
        // Row y of the image runs along v, so c + off is the side toward this light. A green
        // channel of the wrong sign would make the bump look sunken in this check while the u
        // check still passed.
        EXPECT_GT(Util::dot(shaderNormal(normalMap, c, c + off, t, n), fromV),
                  Util::dot(shaderNormal(normalMap, c, c - off, t, n), fromV) + 0.1f);
    }
}

TEST(GeometryPrimitives, ZeroAreaTrianglesAreDroppedAndCounted)
{
    CMeshBuilder builder("raw");
    builder.addPart("raw", CPartFlags());
    CRawTriangle flat, line;
    flat.corners[0].position = Util::CVector(0.f, 0.f, 0.f);
    flat.corners[1].position = Util::CVector(0.f, 1.f, 0.f);
    flat.corners[2].position = Util::CVector(1.f, 0.f, 0.f);
    line.corners[0].position = Util::CVector(0.f, 0.f, 0.f);
    // Three different corners on one line: the area is 0 although no two corners coincide.
    line.corners[1].position = Util::CVector(1.f, 1.f, 1.f);
    line.corners[2].position = Util::CVector(2.f, 2.f, 2.f);
    // The bad triangle sits between two good ones, so the one after it must survive. The repeated
    // flat is kept as well: duplicates are not counted as dropped.
    builder.addTriangles(Util::CMatrix34::Identity, {flat, line, flat});
    EXPECT_EQ(1u, builder.getDroppedTriangles());
    EXPECT_EQ(2u, builder.getTriangleCount());
    EXPECT_EQ(1u, builder.finish(FORMAT_MOVING_RIGID).droppedTriangles);
}

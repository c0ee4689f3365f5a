/*
 * Checks the baker's three basis directions and its ray caster. The caster is compared with
 * bruteForce(), which tries each triangle in turn in double precision and so needs no search
 * structure. Both get the same random triangles and rays, and must agree on hit or miss, distance
 * and triangle. The side that was hit and the answers of occluded() just before and just beyond
 * the hit are then checked against that distance.
 */
#include "content/bake/baker.h"
#include "content/bake/ray_caster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

using namespace Content;

TEST(BakeBasis, TheBasisIsTheEnginesUnitOrthogonalTriple)
{
    const Util::CVector* b = radiosityBasis();
    const Util::CVector expected[3] = {
        Util::CVector(-1.f / std::sqrt(6.f), 1.f / std::sqrt(2.f), 1.f / std::sqrt(3.f)),
        Util::CVector(-1.f / std::sqrt(6.f), -1.f / std::sqrt(2.f), 1.f / std::sqrt(3.f)),
        Util::CVector(std::sqrt(2.f / 3.f), 0.f, 1.f / std::sqrt(3.f)),
    };
    // The comparison with the expected vectors is exact, so even a last-bit change in the basis
    // fails. The squares of the first vector add up to 1/6 + 1/2 + 1/3 = 1, and its product with
    // the second is 1/6 - 1/2 + 1/3 = 0.
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(expected[i], b[i]) << i;
        EXPECT_NEAR(1.f, Util::dot(b[i], b[i]), 1e-6f);
        for (int j = 0; j < i; ++j)
            EXPECT_NEAR(0.f, Util::dot(b[i], b[j]), 1e-6f);
    }
}

namespace
{
// Nearest hit by testing every triangle, in double precision.
bool bruteForce(const std::vector<Util::CVector>& c, const Util::CVector& o, const Util::CVector& d,
                double& best, uint32_t& triangle)
{
    // On a miss best stays at this huge value and triangle is left untouched, so callers must look
    // at the result first.
    best = 1e300;
    bool found = false;
    for (size_t t = 0; t < c.size() / 3; ++t)
    {
        const double p0[3] = {c[t * 3].x, c[t * 3].y, c[t * 3].z};
        const double e1[3] = {c[t * 3 + 1].x - p0[0], c[t * 3 + 1].y - p0[1], c[t * 3 + 1].z - p0[2]};
        const double e2[3] = {c[t * 3 + 2].x - p0[0], c[t * 3 + 2].y - p0[1], c[t * 3 + 2].z - p0[2]};
        const double dd[3] = {d.x, d.y, d.z};
        // This is the Möller-Trumbore test: u and v are the hit's weights along the two edges, and
        // tt is its distance in lengths of d. For corners (0,0,0), (1,0,0), (0,1,0) and a ray from
        // (0.25, 0.25, -1) along +Z, pv is (-1, 0, 0), det is -1, u and v are 0.25 and tt is 1.
        const double pv[3] = {dd[1] * e2[2] - dd[2] * e2[1], dd[2] * e2[0] - dd[0] * e2[2],
                              dd[0] * e2[1] - dd[1] * e2[0]};
        const double det = e1[0] * pv[0] + e1[1] * pv[1] + e1[2] * pv[2];
        // A determinant near zero means the ray runs parallel to the triangle or the triangle has
        // no area, and the divisions below would blow up. Taking the absolute value keeps both
        // faces hittable.
        if (std::fabs(det) < 1e-15)
            continue;
        const double tv[3] = {o.x - p0[0], o.y - p0[1], o.z - p0[2]};
        const double u = (tv[0] * pv[0] + tv[1] * pv[1] + tv[2] * pv[2]) / det;
        const double qv[3] = {tv[1] * e1[2] - tv[2] * e1[1], tv[2] * e1[0] - tv[0] * e1[2],
                              tv[0] * e1[1] - tv[1] * e1[0]};
        const double v = (dd[0] * qv[0] + dd[1] * qv[1] + dd[2] * qv[2]) / det;
        const double tt = (e2[0] * qv[0] + e2[1] * qv[1] + e2[2] * qv[2]) / det;
        // Drops points outside the triangle, at or behind the origin, or no nearer than the best
        // so far. On a tie the earlier triangle stays.
        if (u < 0 || v < 0 || u + v > 1 || tt <= 0 || tt >= best)
            continue;
        best = tt;
        triangle = uint32_t(t);
        found = true;
    }
    return found;
}
} // namespace

TEST(BakeRayCaster, AgreesWithABruteForceLoopOnTenThousandRays)
{
    // A few hundred random triangles in a 4 m box, and a closed cube around them.
    std::mt19937 random(7);
    // The seed is fixed, so a ray number in a failure message leads to the same ray when the same
    // build runs again.
    std::uniform_real_distribution<float> at(-2.f, 2.f), small(-0.5f, 0.5f);
    std::vector<Util::CVector> corners;
    for (int t = 0; t < 300; ++t)
    {
        const Util::CVector c(at(random), at(random), at(random));
        for (int k = 0; k < 3; ++k)
            corners.push_back(c + Util::CVector(small(random), small(random), small(random)));
    }
    const CRayCaster caster(corners);
    int hits = 0;
    for (int r = 0; r < 10000; ++r)
    {
        const Util::CVector o(at(random), at(random), at(random));
        // With a unit direction, t is a distance in metres, which the tolerances below depend on.
        const Util::CVector d = Util::CVector(small(random), small(random), small(random)).normed();
        double t = 0;
        uint32_t triangle = 0;
        const bool expected = bruteForce(corners, o, d, t, triangle);
        const CRayHit hit = caster.intersect(o, d);
        ASSERT_EQ(expected, hit.hit) << "ray " << r;
        if (!expected)
            continue;
        ++hits;
        // Relative to the larger of t and the scene's 1 m scale: single-precision
        // origins near a triangle carry about 1e-7 m of error.
        const double tolerance = 1e-5 * std::max(t, 1.0);
        EXPECT_NEAR(t, hit.t, tolerance) << "ray " << r;
        if (hit.triangle != triangle)
        {
            // Either triangle of a shared edge: the same distance.
            double other = 0;
            uint32_t ignored = 0;
            // The caster must number triangles in the order of the corners it was given, as its
            // answer indexes that array here.
            std::vector<Util::CVector> one(corners.begin() + hit.triangle * 3,
                                           corners.begin() + hit.triangle * 3 + 3);
            ASSERT_TRUE(bruteForce(one, o, d, other, ignored)) << "ray " << r;
            EXPECT_NEAR(t, other, tolerance) << "ray " << r;
        }
        const Util::CVector n = Util::cross(corners[hit.triangle * 3 + 1] - corners[hit.triangle * 3],
                                            corners[hit.triangle * 3 + 2] - corners[hit.triangle * 3]);
        EXPECT_EQ(Util::dot(n, d) > 0.f, hit.backFace);
        // The interval is moved 1 mm past the hit and then 1 mm short of it: a hit at 2 m must
        // block a ray up to 2.001 and leave it free up to 1.999. Hits within 2 mm skip the second
        // check, where the shortened interval would nearly vanish.
        EXPECT_TRUE(caster.occluded(o, d, 0.f, float(t) + 1e-3f));
        if (t > 2e-3)
        {
            EXPECT_FALSE(caster.occluded(o, d, 0.f, float(t) - 1e-3f));
        }
    }
    // Guards against an empty success: if nearly all rays missed, agreement would prove little
    // about distances and triangles.
    EXPECT_GT(hits, 1000);
}

// Ray caster of the light-map baker: one static scene of world-space
// triangles, answering nearest hits and occlusion. Embree does the work; no
// caller sees it. Safe to query from many threads at once once built.
//
// Triangles are numbered in the order they were added. A hit's barycentrics
// (u, v) place it at (1 - u - v) p0 + u p1 + v p2; it is a back-face hit when
// the ray travels along (p1 - p0) x (p2 - p0), the kit's outward side.
#pragma once

#include "util/vector.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Content
{
struct CRayHit
{
    bool hit = false;
    float t = 0.f;
    uint32_t triangle = 0;
    float u = 0.f, v = 0.f;
    bool backFace = false;
};

class CRayCaster
{
public:
    // Builds the scene (robust mode) from triangles given as 3 positions
    // each (`count` positions in all; the caller keeps them, the caster
    // copies). Embree's errors become std::runtime_error carrying its text.
    CRayCaster(const Util::CVector* corners, size_t count);
    explicit CRayCaster(const std::vector<Util::CVector>& corners)
        : CRayCaster(corners.data(), corners.size())
    {
    }
    ~CRayCaster();
    CRayCaster(const CRayCaster&) = delete;
    CRayCaster& operator=(const CRayCaster&) = delete;

    // Nearest hit with t in [tNear, tFar]; direction need not be unit (t is
    // in its units).
    CRayHit intersect(const Util::CVector& origin, const Util::CVector& direction, float tNear = 0.f,
                      float tFar = 1e30f) const;
    // As intersect, without the back-face flag (left false) and so without
    // reading the triangle's normal: for callers that keep their own record
    // per triangle, holding getNormal(triangle).
    CRayHit nearest(const Util::CVector& origin, const Util::CVector& direction) const;
    // True when something lies between tNear and tFar.
    bool occluded(const Util::CVector& origin, const Util::CVector& direction, float tNear, float tFar) const;

    uint32_t getTriangleCount() const { return static_cast<uint32_t>(m_normals.size()); }
    // (p1 - p0) x (p2 - p0) of a triangle: a hit is on its back face when the
    // ray's direction has a positive dot product with it.
    const Util::CVector& getNormal(uint32_t triangle) const { return m_normals[triangle]; }

private:
    struct CImpl;
    std::unique_ptr<CImpl> m_impl;
    std::vector<Util::CVector> m_normals; // (p1 - p0) x (p2 - p0) per triangle
};
} // namespace Content

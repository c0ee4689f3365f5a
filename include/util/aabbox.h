// Axis-aligned box [min, max]. Every test includes the boundary, so boxes that
// only touch intersect. min <= max component-wise is the caller's business.
#pragma once

#include "util/vector.h"

namespace Util
{
class CMatrix34;
class IMStream;
class CRay;

class CAABBox
{
public:
    CVector min;
    CVector max;

    constexpr CAABBox() = default;
    constexpr CAABBox(const CVector& min_, const CVector& max_) : min(min_), max(max_) {}

    bool intersects(const CAABBox& other) const;
    // Tries the faces min.x, max.x, min.y, max.y, min.z, max.z in that order; the
    // first face whose plane the ray hits inside the face (bounds included) gives
    // the result, even when a later face is nearer. hit is written only on success.
    bool intersect(const CRay& ray, CVector& hit) const;
    bool intersect(const CRay& ray) const;
    void computeUnion(const CAABBox& other, CAABBox& out) const;
    // False (out untouched) when disjoint; touching boxes give a flat box.
    bool computeIntersection(const CAABBox& other, CAABBox& out) const;
    // The smallest box holding the eight transformed corners.
    CAABBox transformed(const CMatrix34& m) const;

    bool operator==(const CAABBox& b) const { return min == b.min && max == b.max; }
    bool operator!=(const CAABBox& b) const { return !(*this == b); }

    // min, then max: six floats.
    void serial(IMStream& stream);
};
} // namespace Util

/*
 * Builds orthonormal frames around a normal; a plane basis keeps the first two axes, X and Y. A
 * zero normal is not rejected and gives all-zero axes.
 */
#include "fxlib/ps_plane_basis.h"

#include <cmath>

namespace FXLIB
{
namespace
{
// v / |v|, v unchanged when its length is 0.
Util::CVector normedOrSame(const Util::CVector& v)
{
    const float length = std::sqrt(Util::dot(v, v));
    if (length == 0.f)
        return v;
    return v / length;
}
} // namespace

CPlaneBasis::CPlaneBasis(const Util::CVector& normal)
{
    const Util::CMatrix3 frame = makeBasisFromNormal(normal);
    X = frame.getI();
    Y = frame.getJ();
}

// Compares X then Y, component by component; the first difference decides, and equal bases give
// false.
bool CPlaneBasis::operator<(const CPlaneBasis& b) const
{
    const float mine[6] = {X.x, X.y, X.z, Y.x, Y.y, Y.z};
    const float theirs[6] = {b.X.x, b.X.y, b.X.z, b.Y.x, b.Y.y, b.Y.z};
    for (int i = 0; i < 6; ++i)
    {
        if (mine[i] != theirs[i])
            return mine[i] < theirs[i];
    }
    return false;
}

Util::CMatrix3 makeBasisFromNormal(const Util::CVector& normal)
{
    const Util::CVector k = normedOrSame(normal);

    Util::CVector reference(0.f, 0.f, 1.f);
    // The reference must not be parallel to k, or the cross product vanishes. For k = (0, 0, 1) it
    // is (1, 0, 0), giving i = (0, 1, 0) and j = (-1, 0, 0).
    if (1.f - std::fabs(k.x) > 0.001f)
        reference = Util::CVector(1.f, 0.f, 0.f);
    else if (1.f - std::fabs(k.y) > 0.001f)
        reference = Util::CVector(0.f, 1.f, 0.f);

    Util::CVector p = Util::cross(k, reference);
    // Removes any part along k left by rounding.
    p -= k * Util::dot(k, p);
    const Util::CVector i = normedOrSame(p);
    const Util::CVector j = Util::cross(k, i);
    return Util::CMatrix3(i, j, k);
}

Util::CMatrix34 makeBasisMatrix(const Util::CVector& normal)
{
    return Util::CMatrix34(makeBasisFromNormal(normal), Util::CVector());
}

void makeBasisMatrix(const Util::CVector& normal, Util::CMatrix34& out)
{
    out = makeBasisMatrix(normal);
}
} // namespace FXLIB

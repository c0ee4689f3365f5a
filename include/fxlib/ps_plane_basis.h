// Plane bases of the particle library: the two orthonormal axes X and Y that
// orient one particle's plane (its normal is X x Y), and the orthonormal frame
// built from a normal.
//
// Frame from a normal n (makeBasisFromNormal / makeBasisMatrix):
//   K = n / |n| (n itself when its length is 0);
//   reference R = (1,0,0) when 1 - |K.x| > 0.001, else (0,1,0) when
//   1 - |K.y| > 0.001, else (0,0,1);
//   I = normalised (K x R - K (K . (K x R))), J = K x I; columns I, J, K.
// So n = (1,0,0) gives I = (0,0,1), J = (0,-1,0); a zero normal gives I = J = 0.
#pragma once

#include "util/matrix3.h"
#include "util/matrix34.h"
#include "util/vector.h"

namespace FXLIB
{
class CPlaneBasis
{
public:
    Util::CVector X;
    Util::CVector Y;

    // Both axes zero.
    constexpr CPlaneBasis() = default;
    constexpr CPlaneBasis(const Util::CVector& x, const Util::CVector& y) : X(x), Y(y) {}
    // The basis of the plane with that normal: X = I, Y = J of makeBasisFromNormal.
    explicit CPlaneBasis(const Util::CVector& normal);

    Util::CVector getNormal() const { return Util::cross(X, Y); }

    bool operator==(const CPlaneBasis& b) const { return X == b.X && Y == b.Y; }
    bool operator!=(const CPlaneBasis& b) const { return !(*this == b); }
    // Strict lexicographic order on X.x, X.y, X.z, Y.x, Y.y, Y.z.
    bool operator<(const CPlaneBasis& b) const;
};

// Orthonormal frame (columns I, J, K) whose K is the normalised normal.
Util::CMatrix3 makeBasisFromNormal(const Util::CVector& normal);
// The same rotation with a zero translation.
Util::CMatrix34 makeBasisMatrix(const Util::CVector& normal);
void makeBasisMatrix(const Util::CVector& normal, Util::CMatrix34& out);

// The bases of the normals (1,0,0) and (0,1,0), constants from before any
// code runs (the gradients' default keys read them).
inline constexpr CPlaneBasis planeBasisOfX{Util::CVector(0.f, 0.f, 1.f), Util::CVector(0.f, -1.f, 0.f)};
inline constexpr CPlaneBasis planeBasisOfY{Util::CVector(0.f, 0.f, -1.f), Util::CVector(-1.f, 0.f, 0.f)};
} // namespace FXLIB

// Stream forms of the maths value types: their floats in storage order as
// 4-byte values, except the colour, which travels R, G, B, A.
#include "util/aabbox.h"
#include "util/matrix3.h"
#include "util/matrix34.h"
#include "util/quat.h"
#include "util/rgba.h"
#include "util/stream.h"
#include "util/vector.h"
#include "util/vector4.h"

namespace Util
{
void CVector::serial(IMStream& stream)
{
    stream.serial(x);
    stream.serial(y);
    stream.serial(z);
}

void CVector4::serial(IMStream& stream)
{
    stream.serial(x);
    stream.serial(y);
    stream.serial(z);
    stream.serial(w);
}

void CQuat::serial(IMStream& stream)
{
    stream.serial(w);
    stream.serial(x);
    stream.serial(y);
    stream.serial(z);
}

void CMatrix3::serial(IMStream& stream)
{
    for (float& e : m)
        stream.serial(e);
}

void CMatrix34::serial(IMStream& stream)
{
    m.serial(stream);
    t.serial(stream);
}

void CRGBA::serial(IMStream& stream)
{
    stream.serial(R);
    stream.serial(G);
    stream.serial(B);
    stream.serial(A);
}

void CAABBox::serial(IMStream& stream)
{
    min.serial(stream);
    max.serial(stream);
}

void IMStream::serialRGBA(CRGBA& colour)
{
    colour.serial(*this);
}
void IMStream::serialMatrix3(CMatrix3& matrix)
{
    matrix.serial(*this);
}
} // namespace Util

/*
 * Combines two arrays element by element with a product, sum or difference, and writes each result
 * one or more times at the caller's stride. Floats, integers and plane bases go through
 * combineValues, which picks the operator once and takes its arithmetic from CBinOpRules; colours
 * go to array routines of Util instead. On both paths an operator outside those three writes
 * nothing. The factories of the operator makers and the colour-order handling of the colour one
 * are here too.
 */
#include "fxlib/ps_bin_op_makers.h"

#include "util/vector.h"

#include <algorithm>

namespace FXLIB
{
// Caps each channel at 255, alpha included: 200 + 100 gives 255 instead of wrapping to 44. The
// bytes are promoted to int before they are added, so min sees the true sum.
Util::CRGBA addColorSaturated(Util::CRGBA a, Util::CRGBA b)
{
    auto add = [](uint8_t x, uint8_t y) { return static_cast<uint8_t>(std::min(x + y, 255)); };
    Util::CRGBA r;
    r.R = add(a.R, b.R);
    r.G = add(a.G, b.G);
    r.B = add(a.B, b.B);
    r.A = add(a.A, b.A);
    return r;
}

// Stops each channel at 0, alpha included: 50 - 80 gives 0, where a wrapped byte would hold 226.
Util::CRGBA subtractColorSaturated(Util::CRGBA a, Util::CRGBA b)
{
    auto sub = [](uint8_t x, uint8_t y) { return static_cast<uint8_t>(x > y ? x - y : 0); };
    Util::CRGBA r;
    r.R = sub(a.R, b.R);
    r.G = sub(a.G, b.G);
    r.B = sub(a.B, b.B);
    r.A = sub(a.A, b.A);
    return r;
}

namespace
{
// c.x A.X + c.y A.Y + c.z N, component by component in double.
Util::CVector inFrame(const Util::CVector& c, const Util::CVector& ax, const Util::CVector& ay,
                      const Util::CVector& n)
{
    auto component = [&](float x, float y, float z)
    {
        return static_cast<float>(static_cast<double>(c.x) * x + static_cast<double>(c.y) * y +
                                  static_cast<double>(c.z) * z);
    };
    return Util::CVector(component(ax.x, ay.x, n.x), component(ax.y, ay.y, n.y), component(ax.z, ay.z, n.z));
}

// Writes v `repeat` times at consecutive strides from dest; returns the slot
// after the last.
template <class T> uint8_t* writeRepeated(uint8_t* dest, const T& v, uint32_t stride, uint32_t repeat)
{
    // memcpy asks for no alignment, so a value may land at any byte offset. A repeat of 0 returns
    // dest unchanged.
    for (uint32_t m = 0; m < repeat; ++m, dest += stride)
        std::memcpy(dest, &v, sizeof(T));
    return dest;
}

// The generic combining loop: one loop per operator, chosen once.
template <class T>
void combineValues(void* dest, const T* a, const T* b, uint32_t count, uint32_t stride, uint32_t repeat,
                   int32_t op)
{
    // Other operators must be turned away here, since the default case of the switch below would
    // treat them as a difference.
    if (op != Product && op != Sum && op != Difference)
        return;
    if (repeat == 0)
        return;
    uint8_t* out = static_cast<uint8_t*>(dest);
    auto run = [&](auto combine)
    {
        // out carries over from one element to the next, so with a repeat of 4 element i starts at
        // byte 4 * i * stride.
        for (uint32_t i = 0; i < count; ++i)
            out = writeRepeated(out, combine(a[i], b[i]), stride, repeat);
    };
    using Rules = CBinOpRules<T>;
    switch (op)
    {
    case Product:
        run([](const T& x, const T& y) { return Rules::product(x, y); });
        break;
    case Sum:
        run([](const T& x, const T& y) { return Rules::sum(x, y); });
        break;
    default:
        run([](const T& x, const T& y) { return Rules::difference(x, y); });
        break;
    }
}

using ColorArrayOp = void (*)(Util::CRGBA*, const Util::CRGBA*, const Util::CRGBA*, uint32_t, uint32_t,
                              uint32_t, uint32_t);
// A null result marks an unsupported operator; combineColorsRepeated tests for it and then leaves
// dest untouched.
ColorArrayOp colorArrayOp(int32_t op)
{
    switch (op)
    {
    case Product:
        return &Util::modulateColorArrays;
    case Sum:
        return &Util::addColorArrays;
    case Difference:
        return &Util::subtractColorArrays;
    default:
        return nullptr;
    }
}

void combineColorsRepeated(void* dest, const Util::CRGBA* a, const Util::CRGBA* b, uint32_t count,
                           uint32_t stride, uint32_t repeat, int32_t op)
{
    if (ColorArrayOp apply = colorArrayOp(op))
        apply(static_cast<Util::CRGBA*>(dest), a, b, count, sizeof(Util::CRGBA), stride, repeat);
}
} // namespace

// Takes X and Y of b as coordinates along a.X, a.Y and their cross product. With a.X = (0, 1, 0),
// a b.X of (1, 0, 0) comes out as (0, 1, 0). The order of the operands matters, as with rotations.
CPlaneBasis& composePlaneBases(CPlaneBasis& out, const CPlaneBasis& a, const CPlaneBasis& b)
{
    const Util::CVector n = Util::cross(a.X, a.Y);
    const CPlaneBasis result(inFrame(b.X, a.X, a.Y, n), inFrame(b.Y, a.X, a.Y, n));
    // The result is complete before out is written, so out may be the same object as a or b.
    out = result;
    return out;
}

// The float forms differ in the repeat alone. dest needs room for count * repeat slots spaced by
// stride.
void combineFloats(void* dest, const float* first, const float* second, uint32_t count, uint32_t stride,
                   int32_t op)
{
    combineValues(dest, first, second, count, stride, 1, op);
}
void combineFloats4(void* dest, const float* first, const float* second, uint32_t count, uint32_t stride,
                    int32_t op)
{
    combineValues(dest, first, second, count, stride, 4, op);
}
void combineFloatsN(void* dest, const float* first, const float* second, uint32_t count, uint32_t stride,
                    uint32_t numCopies, int32_t op)
{
    combineValues(dest, first, second, count, stride, numCopies, op);
}

void combineColors(void* dest, const Util::CRGBA* first, const Util::CRGBA* second, uint32_t count,
                   uint32_t stride, int32_t op)
{
    combineColorsRepeated(dest, first, second, count, stride, 1, op);
}
void combineColors4(void* dest, const Util::CRGBA* first, const Util::CRGBA* second, uint32_t count,
                    uint32_t stride, int32_t op)
{
    combineColorsRepeated(dest, first, second, count, stride, 4, op);
}
void combineColorsN(void* dest, const Util::CRGBA* first, const Util::CRGBA* second, uint32_t count,
                    uint32_t stride, uint32_t numCopies, int32_t op)
{
    combineColorsRepeated(dest, first, second, count, stride, numCopies, op);
}

void combinePlaneBases(void* dest, const CPlaneBasis* first, const CPlaneBasis* second, uint32_t count,
                       uint32_t stride, int32_t op)
{
    combineValues(dest, first, second, count, stride, 1, op);
}
void combinePlaneBases4(void* dest, const CPlaneBasis* first, const CPlaneBasis* second, uint32_t count,
                        uint32_t stride, int32_t op)
{
    combineValues(dest, first, second, count, stride, 4, op);
}
void combinePlaneBasesN(void* dest, const CPlaneBasis* first, const CPlaneBasis* second, uint32_t count,
                        uint32_t stride, uint32_t numCopies, int32_t op)
{
    combineValues(dest, first, second, count, stride, numCopies, op);
}

void combineInts(void* dest, const int32_t* first, const int32_t* second, uint32_t count, uint32_t stride,
                 uint32_t repeat, int32_t op)
{
    combineValues(dest, first, second, count, stride, repeat, op);
}
void combineUInts(void* dest, const uint32_t* first, const uint32_t* second, uint32_t count, uint32_t stride,
                  uint32_t repeat, int32_t op)
{
    combineValues(dest, first, second, count, stride, repeat, op);
}

// ---- Concrete classes ----------------------------------------------------------

Util::IStreamable* CPSFloatBinOp::createInstance()
{
    return new CPSFloatBinOp;
}
Util::IStreamable* CPSIntBinOp::createInstance()
{
    return new CPSIntBinOp;
}
Util::IStreamable* CPSUIntBinOp::createInstance()
{
    return new CPSUIntBinOp;
}
Util::IStreamable* CPSPlaneBasisBinOp::createInstance()
{
    return new CPSPlaneBasisBinOp;
}
Util::IStreamable* CPSColorBinOp::createInstance()
{
    return new CPSColorBinOp;
}

void CPSColorBinOp::serial(Util::IMStream& f)
{
    // The operands are put in colour order 0 before they are streamed and are not switched back,
    // so a caller that needs another order sets it again.
    setColorOrder(0);
    CPSAttribMakerBinOp<Util::CRGBA>::serial(f);
}

void CPSColorBinOp::setColorOrder(uint32_t order)
{
    // An operand may be unset, hence the test. The operands must share one order, or red would be
    // combined with blue.
    for (CPSAttribMaker<Util::CRGBA>* operand : m_operands)
        if (operand)
            operand->setColorOrder(order);
}
} // namespace FXLIB

// The functor maker: an attribute maker that evaluates a function object F
// (a blend, a gradient table, a curve, ...) at an input taken from each
// particle, run through numCycles cycles and then clamped at 1 or wrapped to
// its fractional part.
//
// What F supplies:
//   T operator()(float t) const   its value at t (meant for [0, 1]); called
//                                 inside a CRoundDownScope, once per value;
//   void serial(Util::IMStream&)  its own record inside the envelope below;
//   optionally T atDoubleInput(double r) const: the value for the random input
//                                 of the single-value operations, for functors
//                                 that keep that input in double precision.
//
// Single values (valueFromInput): p = x * numCycles as a float; clamping gives
// F(1) for p >= 1 (no lower clamp: a negative p reaches F); wrapping gives
// F(1) for p exactly 1, else F(frac p). The per-particle operations take the
// input by kind: random gives F(r) untreated; view-depth kinds 8 and 9 give
// F(1) at once behind the viewer; kind 7 is min(d^2, 1) everywhere.
//
// Fills choose, once per call, the input source, the walk (every particle or
// 16.16 sub-sampled), and one of six treatments (direct, clamp, wrap; each
// with numCycles bit-equal to 1.0 or not); a wrapped 1 gives F(0). One loop
// template (input iterator, treatment, writer) makes all of them.
//
// Rounding: valueAt, valueForNewParticle, valueForParticle and the three fills
// each open a CRoundDownScope; valueFromInput runs in its caller's mode.
// An input kind outside 0..9: single values answer T() and fills write nothing.
//
// Serial envelope: version byte (2 written, up to 2 read), the maker-base
// record, F's record, the input (version 2: the CPSMakerInput record;
// version 1: the kind alone; version 0: nothing), the clamp byte (non-zero
// clamps).
#pragma once

#include "fxlib/ps_attrib_maker.h"
#include "fxlib/ps_located.h"
#include "fxlib/ps_maker_numeric.h"
#include "fxlib/round_down_scope.h"
#include "util/vector.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace FXLIB
{
// The pieces the fill loops are assembled from.
namespace MakerLoops
{
// Walks: the particle index of each produced value.
struct CDirectWalk
{
    uint32_t index;
    uint32_t next() { return index++; }
};
struct CStepWalk
{
    uint32_t position; // 16.16
    uint32_t step;
    uint32_t next()
    {
        const uint32_t index = position >> 16;
        position += step;
        return index;
    }
};

// Input iterators: get() gives the raw input of the next value.
template <class Walk> struct CFloatArrayInput
{
    const float* values;
    Walk walk;
    float get() { return values[walk.next()]; }
};
template <class Walk> struct CVectorLengthInput
{
    const Util::CVector* vectors;
    Walk walk;
    float get()
    {
        const Util::CVector& v = vectors[walk.next()];
        return std::sqrt(Util::dot(v, v));
    }
};
struct CRandomInput
{
    float get() { return randomInput(); }
};
struct CConstantInput
{
    float value;
    float get() const { return value; }
};

// View-depth forms of the depth d (kinds 6 to 9).
struct CDepthAbs
{
    static float map(float d) { return std::min(std::fabs(d), 1.f); }
};
struct CDepthSquared
{
    static float map(float d) { return std::min(d * d, 1.f); }
};
struct CDepthClamped
{
    static float map(float d) { return d < 0.f ? 1.f : std::min(d, 1.f); }
};
struct CDepthSquaredClamped
{
    static float map(float d) { return d < 0.f ? 1.f : std::min(d * d, 1.f); }
};
template <class Depth, class Walk> struct CViewDepthInput
{
    const Util::CVector* positions;
    Util::CVector plane;
    float offset;
    Walk walk;
    float get() { return Depth::map(Util::dot(positions[walk.next()], plane) + offset); }
};

// Treatments of the raw input.
struct CDirect1
{
    float operator()(float x) const { return x; }
};
struct CDirect
{
    float cycles;
    float operator()(float x) const { return x * cycles; }
};
struct CClamp1
{
    float operator()(float x) const { return x >= 1.f ? 1.f : x; }
};
struct CClamp
{
    float cycles;
    float operator()(float x) const
    {
        const float p = x * cycles;
        return p >= 1.f ? 1.f : p;
    }
};
struct CWrap1
{
    float operator()(float x) const { return fastFrac(x); }
};
struct CWrap
{
    float cycles;
    float operator()(float x) const
    {
        const float q = x * cycles;
        return fastFrac(q);
    }
};

// Writers: store one value in 1, 4 or numCopies consecutive slots, stride
// bytes apart. Stores go through memcpy: a stride need not keep T aligned.
template <class T> struct CWriteOnce
{
    uint8_t* dest;
    uint32_t stride;
    void operator()(const T& v)
    {
        std::memcpy(dest, &v, sizeof(T));
        dest += stride;
    }
};
template <class T> struct CWrite4
{
    uint8_t* dest;
    uint32_t stride;
    void operator()(const T& v)
    {
        for (int m = 0; m < 4; ++m, dest += stride)
            std::memcpy(dest, &v, sizeof(T));
    }
};
template <class T> struct CWriteN
{
    uint8_t* dest;
    uint32_t stride;
    uint32_t numCopies;
    void operator()(const T& v)
    {
        for (uint32_t m = 0; m < numCopies; ++m, dest += stride)
            std::memcpy(dest, &v, sizeof(T));
    }
};

template <class F, class = void> struct CTakesDoubleInput : std::false_type
{
};
template <class F>
struct CTakesDoubleInput<F, std::void_t<decltype(std::declval<const F&>().atDoubleInput(0.0))>>
    : std::true_type
{
};
} // namespace MakerLoops

template <class T, class F> class CPSAttribMakerT : public CPSAttribMaker<T>
{
public:
    using functor_type = F;

    explicit CPSAttribMakerT(float cycles = 1.f) : CPSAttribMaker<T>(cycles, false) {}
    CPSAttribMakerT(const CPSAttribMakerT&) = default;
    CPSAttribMakerT& operator=(const CPSAttribMakerT&) = default;

    F& getFunctor() { return m_functor; }
    const F& getFunctor() const { return m_functor; }

    void serial(Util::IMStream& f) override
    {
        const int version = f.serialVersion(2);
        CPSAttribMakerBase::serial(f);
        m_functor.serial(f);
        if (version >= 2)
            m_input.serial(f);
        else if (version == 1)
            f.serial(m_input.kind);
        uint8_t clamp = m_clampInput ? 1 : 0;
        f.serial(clamp);
        m_clampInput = clamp != 0;
    }

    T valueAt(float input) const override
    {
        CRoundDownScope scope;
        roundingBarrier(input);
        T result = m_functor(input);
        roundingBarrier(result);
        return result;
    }

    T valueForNewParticle(const CPSNewParticleInfo& info) const override
    {
        CRoundDownScope scope;
        T result = valueOf(info.emitterLocated, info.pos, info.speed, info.invMass, info.age);
        roundingBarrier(result);
        return result;
    }

    T valueForParticle(CPSLocated* located, uint32_t index) const override
    {
        assert(located && index < located->getSize());
        CRoundDownScope scope;
        T result = valueOf(located, located->getPos()[index], located->getSpeed()[index],
                           located->getInvMass()[index], located->getTime()[index]);
        roundingBarrier(result);
        return result;
    }

    // Always writes at dest and returns it (allowNoCopy is for memory makers).
    void* fillValues(CPSLocated* located, uint32_t firstIndex, void* dest, uint32_t stride, uint32_t count,
                     bool /*allowNoCopy*/, uint32_t srcStep, bool forceClamp) const override
    {
        CRoundDownScope scope;
        MakerLoops::CWriteOnce<T> write{static_cast<uint8_t*>(dest), stride};
        fill(located, firstIndex, count, srcStep, forceClamp, write);
        return dest;
    }

    void fillValues4(CPSLocated* located, uint32_t firstIndex, void* dest, uint32_t stride, uint32_t count,
                     uint32_t srcStep) const override
    {
        CRoundDownScope scope;
        MakerLoops::CWrite4<T> write{static_cast<uint8_t*>(dest), stride};
        fill(located, firstIndex, count, srcStep, false, write);
    }

    void fillValuesN(CPSLocated* located, uint32_t firstIndex, void* dest, uint32_t stride, uint32_t count,
                     uint32_t numCopies, uint32_t srcStep) const override
    {
        CRoundDownScope scope;
        if (numCopies == 0)
            return;
        MakerLoops::CWriteN<T> write{static_cast<uint8_t*>(dest), stride, numCopies};
        fill(located, firstIndex, count, srcStep, false, write);
    }

    bool hasInputChoice() const override { return true; }
    void setInput(const CPSMakerInput& input) override { m_input = input; }
    CPSMakerInput getInput() const override { return m_input; }
    bool hasClampChoice() const override { return true; }
    void setClampInput(bool clamp) override { m_clampInput = clamp; }
    bool getClampInput() const override { return m_clampInput; }

    // The single-value treatment of input x, then F. Sets no rounding mode:
    // the per-particle operations call it inside their scope.
    virtual T valueFromInput(float input) const { return foldAndEvaluate(input * this->numCycles); }

protected:
    F m_functor;
    CPSMakerInput m_input;
    bool m_clampInput = false;

private:
    // p already cycled: clamped (F(1) from 1 up) or wrapped (F(1) for exactly
    // 1, else F(frac p)).
    T foldAndEvaluate(float p) const
    {
        if (m_clampInput)
            return p >= 1.f ? m_functor(1.f) : m_functor(p);
        if (p == 1.f)
            return m_functor(1.f);
        return m_functor(fastFrac(p));
    }

    float viewDepth(const CPSLocated* located, const Util::CVector& pos) const
    {
        assert(located);
        Util::CVector plane;
        float offset = 0.f;
        located->computeViewDepthPlane(plane, offset, located->getFrameMode());
        return Util::dot(pos, plane) + offset;
    }

    // One particle's value, from its emitting group (may be null only for the
    // kinds that read no group) and its fields.
    T valueOf(const CPSLocated* located, const Util::CVector& pos, const Util::CVector& speed, float invMass,
              float age) const
    {
        switch (m_input.kind)
        {
        case CPSMakerInput::AgeInput:
            return valueFromInput(age);
        case CPSMakerInput::DistanceInput:
            return valueFromInput(std::sqrt(Util::dot(pos, pos)));
        case CPSMakerInput::InverseMassInput:
            return valueFromInput(invMass);
        case CPSMakerInput::SpeedInput:
            return valueFromInput(std::sqrt(Util::dot(speed, speed)));
        case CPSMakerInput::RandomInput:
        {
            const double r = randomInputDouble();
            if constexpr (MakerLoops::CTakesDoubleInput<F>::value)
                return m_functor.atDoubleInput(r);
            else
                return m_functor(static_cast<float>(r));
        }
        case CPSMakerInput::UserParamInput:
            assert(located);
            return valueFromInput(located->getUserParameter(std::min<uint32_t>(m_input.userParamIndex, 3)));
        case CPSMakerInput::ViewDepthInput:
            return foldAndEvaluate(MakerLoops::CDepthAbs::map(viewDepth(located, pos)) * this->numCycles);
        case CPSMakerInput::ViewDepthSquaredInput:
            return foldAndEvaluate(MakerLoops::CDepthSquared::map(viewDepth(located, pos)) * this->numCycles);
        case CPSMakerInput::ViewDepthClampedInput:
        {
            const float d = viewDepth(located, pos);
            if (d < 0.f)
                return m_functor(1.f);
            return foldAndEvaluate(std::min(d, 1.f) * this->numCycles);
        }
        case CPSMakerInput::ViewDepthSquaredClampedInput:
        {
            const float d = viewDepth(located, pos);
            if (d < 0.f)
                return m_functor(1.f);
            return foldAndEvaluate(std::min(d * d, 1.f) * this->numCycles);
        }
        default:
            return T();
        }
    }

    // The loop of every fill: input, treatment and writer are fixed for the
    // whole call.
    template <class Input, class Treatment, class Writer>
    void runLoop(Input input, Treatment treat, Writer& write, uint32_t count) const
    {
        for (uint32_t k = 0; k < count; ++k)
            write(m_functor(treat(input.get())));
    }

    // Chooses the treatment once: direct when the input cannot exceed 1, no
    // more than one cycle is asked and no clamp is forced; else clamp when
    // asked or forced; else wrap.
    template <class Input, class Writer>
    void fillFromIterator(Input input, bool mayExceedOne, bool forceClamp, Writer& write,
                          uint32_t count) const
    {
        using namespace MakerLoops;
        const float cycles = this->numCycles;
        const bool one = isExactlyOne(cycles);
        if (cycles <= 1.f && !mayExceedOne && !forceClamp)
        {
            if (one)
                runLoop(input, CDirect1{}, write, count);
            else
                runLoop(input, CDirect{cycles}, write, count);
        }
        else if (m_clampInput || forceClamp)
        {
            if (one)
                runLoop(input, CClamp1{}, write, count);
            else
                runLoop(input, CClamp{cycles}, write, count);
        }
        else
        {
            if (one)
                runLoop(input, CWrap1{}, write, count);
            else
                runLoop(input, CWrap{cycles}, write, count);
        }
    }

    // Chooses the input source and the walk once, then runs the loop.
    template <class Writer>
    void fill(CPSLocated* located, uint32_t firstIndex, uint32_t count, uint32_t srcStep, bool forceClamp,
              Writer& write) const
    {
        using namespace MakerLoops;
        if (count == 0)
            return;
        auto run = [&](auto input, bool mayExceedOne)
        { fillFromIterator(input, mayExceedOne, forceClamp, write, count); };
        // makeInput(walk) builds the input iterator over the chosen walk.
        auto walked = [&](auto makeInput, bool mayExceedOne)
        {
            if (srcStep == 0x10000)
                run(makeInput(CDirectWalk{firstIndex}), mayExceedOne);
            else
                run(makeInput(CStepWalk{firstIndex * srcStep, srcStep}), mayExceedOne);
        };
        auto floats = [](const CPSValueArray<float>& array) {
            return [values = array.data()](auto walk) {
                return CFloatArrayInput<decltype(walk)>{values, walk};
            };
        };
        auto lengths = [](const CPSValueArray<Util::CVector>& array) {
            return [vectors = array.data()](auto walk) {
                return CVectorLengthInput<decltype(walk)>{vectors, walk};
            };
        };
        auto depths = [&](auto depthForm)
        {
            Util::CVector plane;
            float offset = 0.f;
            located->computeViewDepthPlane(plane, offset, located->getFrameMode());
            const Util::CVector* positions = located->getPos().data();
            walked(
                [&](auto walk) {
                    return CViewDepthInput<decltype(depthForm), decltype(walk)>{positions, plane, offset,
                                                                                walk};
                },
                false);
        };

        switch (m_input.kind)
        {
        case CPSMakerInput::AgeInput:
            walked(floats(located->getTime()), located->isImmortal());
            break;
        case CPSMakerInput::DistanceInput:
            walked(lengths(located->getPos()), true);
            break;
        case CPSMakerInput::InverseMassInput:
            walked(floats(located->getInvMass()), true);
            break;
        case CPSMakerInput::SpeedInput:
            walked(lengths(located->getSpeed()), true);
            break;
        case CPSMakerInput::RandomInput:
            run(CRandomInput{}, true);
            break;
        case CPSMakerInput::UserParamInput:
            run(CConstantInput{located->getUserParameter(std::min<uint32_t>(m_input.userParamIndex, 3))},
                false);
            break;
        case CPSMakerInput::ViewDepthInput:
            depths(CDepthAbs{});
            break;
        case CPSMakerInput::ViewDepthSquaredInput:
            depths(CDepthSquared{});
            break;
        case CPSMakerInput::ViewDepthClampedInput:
            depths(CDepthClamped{});
            break;
        case CPSMakerInput::ViewDepthSquaredClampedInput:
            depths(CDepthSquaredClamped{});
            break;
        default: // no input: nothing is written
            break;
        }
    }
};
} // namespace FXLIB

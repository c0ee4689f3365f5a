// The sampled colour blender: a colour functor maker whose values come from a
// table of N + 1 = 65 colours, precomputed whenever its two colours are set:
// entry i (i < 64) is the blend of start and end with weight 4 i out of 256,
// entry 64 the end colour itself. An input u gives entry floor(64 u) through
// the clamped table lookup, so colours change in 64 steps.
//
// Colour order: the table is held in the functor's colour order (0 as
// Util::CRGBA holds it, 1 red and blue exchanged), converted in place when the
// order changes; the colours given to setValues and returned by getValues are
// always in order 0. Every serial sets order 0 first and leaves it so.
//
// Functor record: version byte (1), start colour, end colour (R, G, B, A
// bytes each); reading rebuilds the table through the virtual setValues.
#pragma once

#include "fxlib/ps_attrib_maker_rgba.h"
#include "fxlib/ps_table_lookup.h"
#include "fxlib/ps_value_blend_func.h"
#include "util/rgba.h"
#include "util/stream.h"

#include <cstdint>
#include <string>

namespace FXLIB
{
// A blend functor sampled into N + 1 entries (colours only).
template <class T, uint32_t N> class CPSValueBlendSampleFunc : public CPSValueBlendFuncBase<T>
{
public:
    static constexpr uint32_t NumSamples = N;

    T samples[N + 1] = {};

    T operator()(float u) const { return samples[tableIndex(u, N)]; }

    // Entries 0 and N.
    void getValues(T& startValue, T& endValue) const override
    {
        startValue = samples[0];
        endValue = samples[N];
    }
    // Rebuilds the table: x accumulated by 1/N from 0, weight trunc(256 x),
    // then the end value itself.
    void setValues(T startValue, T endValue) override
    {
        float x = 0.f;
        const float step = 1.f / static_cast<float>(N);
        for (uint32_t i = 0; i < N; ++i)
        {
            samples[i].blend(startValue, endValue, static_cast<int>(x * 256.f));
            x += step;
        }
        samples[N] = endValue;
    }

    // Version byte (1), start and end; reading sets them through setValues.
    void serial(Util::IMStream& f)
    {
        f.serialVersion(1);
        T startValue, endValue;
        getValues(startValue, endValue);
        serialElement(f, startValue);
        serialElement(f, endValue);
        if (f.isReading())
            setValues(startValue, endValue);
    }
};

class CPSValueBlendSampleFuncRGBA : public CPSValueBlendSampleFunc<Util::CRGBA, 64>
{
public:
    // Order in which every table entry is held.
    uint32_t colorOrder = 0;

    // Colours in and out are in order 0.
    void getValues(Util::CRGBA& startValue, Util::CRGBA& endValue) const override;
    void setValues(Util::CRGBA startValue, Util::CRGBA endValue) override;
    // Two slots that nothing in the system calls: both answer opaque black.
    virtual Util::CRGBA getMinValue() const { return Util::CRGBA::Black; }
    virtual Util::CRGBA getMaxValue() const { return Util::CRGBA::Black; }

    // Exchanges red and blue in every entry when the order changes.
    void setColorOrder(uint32_t order);
    // Order 0 first, then the sampled functor's record.
    void serial(Util::IMStream& f);
};

class CPSColorBlender : public CPSAttribMakerRGBA<CPSValueBlendSampleFuncRGBA>
{
public:
    // Colours in order 0; age input, wrapping, colour order 0.
    CPSColorBlender(Util::CRGBA startColor, Util::CRGBA endColor, float numCycles);
    CPSColorBlender(const CPSColorBlender&) = default;

    std::string getClassName() const override { return "CPSColorBlender"; }
    CPSColorBlender* clone() const override { return new CPSColorBlender(*this); }

    // White to opaque black, one cycle.
    static Util::IStreamable* createInstance();
};
} // namespace FXLIB

// The integer blenders and gradients, signed (int32, value type "UNKNOWN")
// and unsigned (uint32, value type "int32"); one design over both types.
//
// Blenders: a (1 - t) + b t in double from the exact values, truncated toward
// zero to the low 32 bits; bounds in the type's own order. Creators: 0 to 10,
// one cycle. Gradients: tables built in float arithmetic with truncating
// conversions (ps_value_gradient.h); creators: keys {0, 10}, 10 stages, one
// cycle, whose table is 0, 1, ..., 10.
#pragma once

#include "fxlib/ps_value_blend_func.h"
#include "fxlib/ps_value_gradient.h"

#include <cstdint>
#include <string>

namespace FXLIB
{
class CPSIntBlender : public CPSValueBlender<int32_t>
{
public:
    CPSIntBlender(int32_t startValue, int32_t endValue, float numCycles);
    CPSIntBlender(const CPSIntBlender&) = default;

    std::string getClassName() const override { return "CPSIntBlender"; }
    CPSIntBlender* clone() const override { return new CPSIntBlender(*this); }

    static Util::IStreamable* createInstance();
};

class CPSUIntBlender : public CPSValueBlender<uint32_t>
{
public:
    CPSUIntBlender(uint32_t startValue, uint32_t endValue, float numCycles);
    CPSUIntBlender(const CPSUIntBlender&) = default;

    std::string getClassName() const override { return "CPSUIntBlender"; }
    CPSUIntBlender* clone() const override { return new CPSUIntBlender(*this); }

    static Util::IStreamable* createInstance();
};

class CPSIntGradient : public CPSValueGradient<int32_t>
{
public:
    // keys (read only), key count and stages of a valid shape.
    CPSIntGradient(const int32_t* keys, uint32_t numKeys, uint32_t numStages, float numCycles);
    CPSIntGradient(const CPSIntGradient&) = default;

    std::string getClassName() const override { return "CPSIntGradient"; }
    CPSIntGradient* clone() const override { return new CPSIntGradient(*this); }

    static Util::IStreamable* createInstance();
};

class CPSUIntGradient : public CPSValueGradient<uint32_t>
{
public:
    CPSUIntGradient(const uint32_t* keys, uint32_t numKeys, uint32_t numStages, float numCycles);
    CPSUIntGradient(const CPSUIntGradient&) = default;

    std::string getClassName() const override { return "CPSUIntGradient"; }
    CPSUIntGradient* clone() const override { return new CPSUIntGradient(*this); }

    static Util::IStreamable* createInstance();
};
} // namespace FXLIB

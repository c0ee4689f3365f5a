/*
 * Expands a few keys into a lookup table that steps evenly from key to key, with numStages entries
 * per interval and the last key as one extra entry. An overload per value type does the
 * interpolation and reports bounds; the two integer overloads share one template. The colour
 * functor sits on top of the generic functor and decides in which channel order the table is held.
 * With colour order 1 the table is stored with red and blue exchanged, and the accessors exchange
 * them again, so callers see the same colours in either order.
 */
#include "fxlib/ps_value_gradient.h"

#include "util/vector.h"

#include <cassert>

namespace FXLIB
{
namespace
{
// The float step 1/S (S up to 2^24 is exact in a float, so the quotient is
// correctly rounded; a larger S only occurs with one key, where no step is
// taken).
float stageStep(uint32_t numStages)
{
    return 1.f / static_cast<float>(numStages);
}

// The smallest and largest key, walking the keys in order with T's own
// operator< (the maximum tested first).
template <class T> void keyBounds(const T* keys, uint32_t numKeys, T& minValue, T& maxValue)
{
    // Reads keys[0] before the loop, so at least one key is required.
    minValue = maxValue = keys[0];
    for (uint32_t k = 0; k < numKeys; ++k)
    {
        if (maxValue < keys[k])
            maxValue = keys[k];
        if (keys[k] < minValue)
            minValue = keys[k];
    }
}

// Integer keys: every step in float, each entry truncated to the low 32 bits;
// bounds over the keys in T's own order.
template <class T>
void buildIntegerTable(const T* keys, uint32_t numKeys, uint32_t numStages, std::vector<T>& table,
                       T& minValue, T& maxValue)
{
    assert(isValidGradientShape(numKeys, numStages));
    keyBounds(keys, numKeys, minValue, maxValue);
    const float step = stageStep(numStages);
    // Three keys with 4 stages give 2 * 4 + 1 = 9 entries: 0 to 3 start from key 0, 4 to 7 from
    // key 1, and entry 8 is the last key. A single key skips the loop and leaves a table of one
    // entry.
    table.resize(size_t(numKeys - 1) * numStages + 1);
    for (uint32_t j = 0; j + 1 < numKeys; ++j)
    {
        // A float holds every integer only up to 2^24, so a key of 16777217 enters the
        // interpolation as 16777216; the last key is copied as an integer after the loop and stays
        // exact.
        const float a = static_cast<float>(keys[j]);
        const float b = static_cast<float>(keys[j + 1]);
        float t = 0.f;
        for (uint32_t i = 0; i < numStages; ++i)
        {
            const float oneMinusT = 1.f - t;
            const float first = oneMinusT * a;
            const float second = t * b;
            const float v = first + second;
            // Keys 0 and 10 with 4 stages give 0, 2.5, 5 and 7.5, stored as 0, 2, 5 and 7.
            table[size_t(j) * numStages + i] = static_cast<T>(truncateToLow32(v));
            // t is accumulated instead of computed as i * step; the two round differently, so
            // switching could change table entries.
            t = t + step;
        }
    }
    table.back() = keys[numKeys - 1];
}
} // namespace

void buildGradientTable(const float* keys, uint32_t numKeys, uint32_t numStages, std::vector<float>& table,
                        float& minValue, float& maxValue)
{
    assert(isValidGradientShape(numKeys, numStages));
    keyBounds(keys, numKeys, minValue, maxValue);
    const float step = stageStep(numStages);
    table.resize(size_t(numKeys - 1) * numStages + 1);
    for (uint32_t j = 0; j + 1 < numKeys; ++j)
    {
        const float a = keys[j];
        const float b = keys[j + 1];
        float t = 0.f;
        for (uint32_t i = 0; i < numStages; ++i)
        {
            table[size_t(j) * numStages + i] = (1.f - t) * a + t * b;
            t = t + step;
        }
    }
    table.back() = keys[numKeys - 1];
}

void buildGradientTable(const Util::CRGBA* keys, uint32_t numKeys, uint32_t numStages,
                        std::vector<Util::CRGBA>& table, Util::CRGBA& minValue, Util::CRGBA& maxValue)
{
    assert(isValidGradientShape(numKeys, numStages));
    // Colours are not compared: both bounds are simply the first key.
    minValue = maxValue = keys[0];
    table.resize(size_t(numKeys - 1) * numStages + 1);
    for (uint32_t j = 0; j + 1 < numKeys; ++j)
    {
        for (uint32_t i = 0; i < numStages; ++i)
        {
            // Blend weight in 256ths, worked out in 64 bits because 256 * i leaves 32 bits from i
            // = 2^24 on. With 3 stages the weights are 0, 85 and 170; 256 is never reached, as the
            // next key opens the next interval.
            const int weight = static_cast<int>((uint64_t(256) * i) / numStages);
            table[size_t(j) * numStages + i].blend(keys[j], keys[j + 1], weight);
        }
    }
    table.back() = keys[numKeys - 1];
}

void buildGradientTable(const int32_t* keys, uint32_t numKeys, uint32_t numStages,
                        std::vector<int32_t>& table, int32_t& minValue, int32_t& maxValue)
{
    buildIntegerTable(keys, numKeys, numStages, table, minValue, maxValue);
}

void buildGradientTable(const uint32_t* keys, uint32_t numKeys, uint32_t numStages,
                        std::vector<uint32_t>& table, uint32_t& minValue, uint32_t& maxValue)
{
    buildIntegerTable(keys, numKeys, numStages, table, minValue, maxValue);
}

void buildGradientTable(const CPlaneBasis* keys, uint32_t numKeys, uint32_t numStages,
                        std::vector<CPlaneBasis>& table, CPlaneBasis& minValue, CPlaneBasis& maxValue)
{
    assert(isValidGradientShape(numKeys, numStages));
    const float step = stageStep(numStages);
    table.resize(size_t(numKeys - 1) * numStages + 1);
    for (uint32_t j = 0; j + 1 < numKeys; ++j)
    {
        // Only the normals are interpolated, and each entry gets a basis rebuilt from its normal
        // alone. The rotation of a key's X and Y within its plane is therefore not carried into
        // the table, except for the last entry, which is a plain copy of the key.
        const Util::CVector na = Util::cross(keys[j].X, keys[j].Y);
        const Util::CVector nb = Util::cross(keys[j + 1].X, keys[j + 1].Y);
        float t = 0.f;
        for (uint32_t i = 0; i < numStages; ++i)
        {
            Util::CVector n;
            Util::lerp(n, na, nb, t);
            table[size_t(j) * numStages + i] = CPlaneBasis(n);
            t = t + step;
        }
    }
    table.back() = keys[numKeys - 1];
    keyBounds(keys, numKeys, minValue, maxValue);
}

// --- colour gradient functor ----------------------------------------------

void CPSValueGradientFuncRGBA::getValues(Util::CRGBA* out) const
{
    if (!out)
        return;
    // The base class writes the stored keys first, so out needs room for getNumKeys() colours
    // before the exchange runs in place.
    CPSValueGradientFunc<Util::CRGBA>::getValues(out);
    if (colorOrder == 1)
    {
        const uint32_t numKeys = getNumKeys();
        for (uint32_t i = 0; i < numKeys; ++i)
            out[i] = swapRedBlue(out[i]);
    }
}

Util::CRGBA CPSValueGradientFuncRGBA::getValue(uint32_t i) const
{
    const Util::CRGBA key = CPSValueGradientFunc<Util::CRGBA>::getValue(i);
    return colorOrder == 1 ? swapRedBlue(key) : key;
}

void CPSValueGradientFuncRGBA::setValues(const Util::CRGBA* keys, uint32_t numKeys, uint32_t stages)
{
    // The assert vanishes in release builds; the test after it then rejects a bad shape and keeps
    // the previous table.
    assert(isValidGradientShape(numKeys, stages));
    if (!isValidGradientShape(numKeys, stages))
        return;
    // Works on a copy because the exchange for colour order 1 must not alter the caller's keys.
    std::vector<Util::CRGBA> copy(keys, keys + numKeys);
    if (colorOrder == 1)
        for (Util::CRGBA& c : copy)
            c = swapRedBlue(c);
    CPSValueGradientFunc<Util::CRGBA>::setValues(copy.data(), numKeys, stages);
}

void CPSValueGradientFuncRGBA::setPrecomputedTable(const Util::CRGBA* entries, uint32_t numKeys,
                                                   uint32_t stages)
{
    assert(isValidGradientShape(numKeys, stages));
    if (!isValidGradientShape(numKeys, stages))
        return;
    // The caller passes finished table entries here, not keys, so the length read is (numKeys - 1)
    // * stages + 1.
    std::vector<Util::CRGBA> copy(entries, entries + size_t(numKeys - 1) * stages + 1);
    if (colorOrder == 1)
        for (Util::CRGBA& c : copy)
            c = swapRedBlue(c);
    CPSValueGradientFunc<Util::CRGBA>::setPrecomputedTable(copy.data(), numKeys, stages);
}

void CPSValueGradientFuncRGBA::serial(Util::IMStream& f)
{
    // Streams hold colours in order 0. Switching before the base class runs converts a table about
    // to be written, and makes a table being read count as unswapped. The functor stays in order 0
    // afterwards, so a caller that wants order 1 has to set it again.
    setColorOrder(0);
    CPSValueGradientFunc<Util::CRGBA>::serial(f);
}

void CPSValueGradientFuncRGBA::setColorOrder(uint32_t order)
{
    if (order == colorOrder)
        return;
    for (Util::CRGBA& c : table)
        c = swapRedBlue(c);
    colorOrder = order;
}
} // namespace FXLIB

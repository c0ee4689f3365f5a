// The gradient functor: K key values and S stages give a table of
// (K - 1) S + 1 entries, entry j S + i lying between keys j and j + 1 and the
// last entry being the last key itself. An input u answers the entry at
// floor(u L) (L = lastIndex), with no interpolation per value.
//
// Invariants once values are set: table.size() == lastIndex + 1; numStages
// >= 1; the key count lastIndex / numStages + 1 is not stored; key k is the
// entry at k numStages; (K - 1) S + 1 <= 2^24 (gradientMaxEntries).
// A gradient never given values (numStages 0) holds one default entry, so
// every lookup answers T(); it writes no key from getValues and travels as
// S = K = 0.
//
// The table build, one rule per value type (buildGradientTable), runs in the
// caller's rounding mode and opens no scope:
//   float:       t accumulates the float step 1/S, restarting per segment;
//                entries (1 - t) a + t b in float; bounds over the keys;
//   CRGBA:       weight floor(256 i / S), Util::CRGBA::blend; bounds = key 0;
//   int32/uint32: every step in float rounded to nearest, truncation to the
//                low 32 bits (truncateToLow32); bounds over the keys, in the
//                type's own order;
//   CPlaneBasis: basis from the lerp of the key normals; bounds over the keys
//                in key order by CPlaneBasis::operator<.
// The last entry is always the last key copied unchanged.
//
// CPSValueGradientFuncRGBA holds its table in a colour order (0, or 1 with
// red and blue exchanged) and converts only at its borders.
#pragma once

#include "fxlib/ps_attrib_maker_rgba.h"
#include "fxlib/ps_attrib_maker_t.h"
#include "fxlib/ps_plane_basis.h"
#include "fxlib/ps_table_lookup.h"
#include "fxlib/ps_value_array.h"
#include "util/rgba.h"
#include "util/stream.h"

#include <cassert>
#include <cstdint>
#include <string>
#include <vector>

namespace FXLIB
{
// The most entries a gradient table may hold (every index exact in a float).
constexpr uint64_t gradientMaxEntries = uint64_t(1) << 24;

// True when K keys and S stages make a valid table.
inline bool isValidGradientShape(uint32_t numKeys, uint32_t numStages)
{
    return numKeys >= 1 && numStages >= 1 &&
           (uint64_t(numKeys) - 1) * uint64_t(numStages) + 1 <= gradientMaxEntries;
}

// Builds the table of K keys and S stages (valid shape) and sets the bounds.
void buildGradientTable(const float* keys, uint32_t numKeys, uint32_t numStages, std::vector<float>& table,
                        float& minValue, float& maxValue);
void buildGradientTable(const Util::CRGBA* keys, uint32_t numKeys, uint32_t numStages,
                        std::vector<Util::CRGBA>& table, Util::CRGBA& minValue, Util::CRGBA& maxValue);
void buildGradientTable(const int32_t* keys, uint32_t numKeys, uint32_t numStages,
                        std::vector<int32_t>& table, int32_t& minValue, int32_t& maxValue);
void buildGradientTable(const uint32_t* keys, uint32_t numKeys, uint32_t numStages,
                        std::vector<uint32_t>& table, uint32_t& minValue, uint32_t& maxValue);
void buildGradientTable(const CPlaneBasis* keys, uint32_t numKeys, uint32_t numStages,
                        std::vector<CPlaneBasis>& table, CPlaneBasis& minValue, CPlaneBasis& maxValue);

template <class T> class CPSValueGradientFunc
{
public:
    CPSValueGradientFunc() : table(1) {}
    CPSValueGradientFunc(const CPSValueGradientFunc&) = default;
    CPSValueGradientFunc& operator=(const CPSValueGradientFunc&) = default;
    virtual ~CPSValueGradientFunc() = default;

    // The entry for input u (clamped into the table: inputs below 0 and NaN
    // give entry 0, above 1 the last entry).
    T operator()(float u) const { return lookupTable(table.data(), lastIndex, u); }

    bool hasValues() const { return numStages != 0; }
    // lastIndex / numStages + 1; 0 for a gradient never given values.
    uint32_t getNumKeys() const { return hasValues() ? lastIndex / numStages + 1 : 0; }

    // Writes the getNumKeys() keys to out (nothing when there are none).
    virtual void getValues(T* out) const
    {
        const uint32_t numKeys = getNumKeys();
        for (uint32_t i = 0; i < numKeys; ++i)
            out[i] = table[i * numStages];
    }
    // Key i (below getNumKeys()); T() for a gradient never given values.
    virtual T getValue(uint32_t i) const
    {
        if (!hasValues())
            return T();
        assert(i < getNumKeys());
        return table[i * numStages];
    }
    // Builds the table from K keys (read only) and S stages; the shape must be
    // valid (isValidGradientShape).
    virtual void setValues(const T* keys, uint32_t numKeys, uint32_t stages)
    {
        assert(isValidGradientShape(numKeys, stages));
        if (!isValidGradientShape(numKeys, stages))
            return;
        buildGradientTable(keys, numKeys, stages, table, minValue, maxValue);
        numStages = stages;
        lastIndex = static_cast<uint32_t>(table.size() - 1);
    }
    // Takes a ready table of (K - 1) S + 1 entries laid out as the build lays
    // them out; bounds = entry 0. Valid shape required.
    virtual void setPrecomputedTable(const T* entries, uint32_t numKeys, uint32_t stages)
    {
        assert(isValidGradientShape(numKeys, stages));
        if (!isValidGradientShape(numKeys, stages))
            return;
        numStages = stages;
        lastIndex = (numKeys - 1) * stages;
        minValue = maxValue = entries[0];
        table.assign(entries, entries + lastIndex + 1);
    }
    // Version byte (1), S, K, the K keys. Reading refuses (Util::EStreamFormat)
    // K = 0 or S = 0 (except the pair 0, 0 of an empty gradient), a table of
    // more than maxTableStepsFromData steps ((K - 1) S) and more keys than the
    // bytes left, before
    // anything changes; then rebuilds through setValues (virtual).
    virtual void serial(Util::IMStream& f);

    // Back to the state of a gradient never given values.
    void clearValues()
    {
        table.assign(1, T());
        numStages = 0;
        lastIndex = 0;
        minValue = maxValue = T();
    }

    std::vector<T> table;
    uint32_t numStages = 0;
    uint32_t lastIndex = 0;
    T maxValue{};
    T minValue{};
};

template <class T> void CPSValueGradientFunc<T>::serial(Util::IMStream& f)
{
    f.serialVersion(1);
    uint32_t stages = numStages;
    uint32_t numKeys = getNumKeys();
    f.serial(stages);
    f.serial(numKeys);
    if (!f.isReading())
    {
        std::vector<T> keys(numKeys);
        getValues(keys.data());
        for (T& key : keys)
            serialElement(f, key);
        return;
    }
    if (stages == 0 && numKeys == 0)
    {
        clearValues();
        return;
    }
    if (!isValidGradientShape(numKeys, stages) ||
        (uint64_t(numKeys) - 1) * uint64_t(stages) > maxTableStepsFromData)
        throw Util::EStreamFormat("gradient with " + std::to_string(numKeys) + " keys and " +
                                  std::to_string(stages) + " stages");
    if (uint64_t(numKeys) * serialElementSize<T>() > f.getBytesLeft())
        throw Util::EStreamFormat("gradient keys beyond the end of the data");
    std::vector<T> keys(numKeys);
    for (T& key : keys)
        serialElement(f, key);
    setValues(keys.data(), numKeys, stages);
}

// The colour gradient functor with its colour order.
class CPSValueGradientFuncRGBA : public CPSValueGradientFunc<Util::CRGBA>
{
public:
    // Order of every table entry: 0 as given, 1 red and blue exchanged.
    uint32_t colorOrder = 0;

    // Keys in and out are in order 0, whatever colorOrder is.
    void getValues(Util::CRGBA* out) const override;
    Util::CRGBA getValue(uint32_t i) const override;
    void setValues(const Util::CRGBA* keys, uint32_t numKeys, uint32_t stages) override;
    void setPrecomputedTable(const Util::CRGBA* entries, uint32_t numKeys, uint32_t stages) override;
    // Order 0 first, then the gradient record.
    void serial(Util::IMStream& f) override;
    // Two slots that nothing in the system calls: both answer opaque black.
    virtual Util::CRGBA getMinValue() const { return Util::CRGBA::Black; }
    virtual Util::CRGBA getMaxValue() const { return Util::CRGBA::Black; }

    // Exchanges red and blue of every entry when the order changes.
    void setColorOrder(uint32_t order);
};

// The gradient maker layer: bounds are the functor's.
template <class T> class CPSValueGradient : public CPSAttribMakerT<T, CPSValueGradientFunc<T>>
{
public:
    using CPSAttribMakerT<T, CPSValueGradientFunc<T>>::CPSAttribMakerT;

    T getMinValue() const override { return this->m_functor.minValue; }
    T getMaxValue() const override { return this->m_functor.maxValue; }
};
} // namespace FXLIB

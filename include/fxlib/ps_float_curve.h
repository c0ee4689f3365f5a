// The float curve: a functor maker whose value follows a curve through
// control points over the input range [0, 1], straight or smoothed (cubic
// Hermite with chord slopes), sampled into a table of N + 1 values whenever the
// curve is read. Particles only ever get table entries: the entry at
// floor(u N), through the clamped table lookup.
//
// Invariants: after every build, samples holds N + 1 values and minValue and
// maxValue are the smallest and largest of them (Hermite overshoot included).
// Only the definition (points, N, smoothing) is stored; clone copies the table
// without rebuilding it. A curve never read has no table and answers 0.0.
//
// Functor record (inside the functor-maker envelope): version byte (1), N as
// uint32, smoothing byte, K as uint32, then K points (x, y as float32).
// Reading refuses with Util::EStreamFormat an N above MaxSamples (65,536) and points
// beyond the data left, before anything is changed.
#pragma once

#include "fxlib/ps_attrib_maker_t.h"
#include "fxlib/ps_table_lookup.h"
#include "util/stream.h"

#include <cstdint>
#include <string>
#include <vector>

namespace FXLIB
{
class CPSFloatCurveFunctor
{
public:
    struct CCurvePoint
    {
        float x = 0.f;
        float y = 0.f;
    };

    // Largest N accepted from data (maxTableStepsFromData).
    static constexpr uint32_t MaxSamples = maxTableStepsFromData;

    // The table entry for input u (u meant in [0, 1]; others are clamped to
    // the first or last entry).
    float operator()(float u) const
    {
        if (m_samples.empty())
            return 0.f;
        return m_samples[tableIndex(u, m_numSamples)];
    }

    // Slope at point i: the chord between its neighbours (or the end segment),
    // 1e6 when the two x are equal. Needs at least two points.
    float getSlope(uint32_t i) const;
    // The curve at x (clamped to [0, 1]) from the points.
    float getValue(float x) const;
    // Rebuilds samples, minValue and maxValue from the definition.
    void buildSampleTable();

    // Sets the definition and rebuilds the table.
    void setDefinition(std::vector<CCurvePoint> points, uint32_t numSamples, bool smoothing);
    const std::vector<CCurvePoint>& getPoints() const { return m_points; }
    uint32_t getNumSamples() const { return m_numSamples; }
    bool getSmoothing() const { return m_smoothing; }
    const std::vector<float>& getSamples() const { return m_samples; }
    float getMinValue() const { return m_minValue; }
    float getMaxValue() const { return m_maxValue; }

    void serial(Util::IMStream& f);

private:
    std::vector<CCurvePoint> m_points;
    uint32_t m_numSamples = 0;
    std::vector<float> m_samples;
    bool m_smoothing = true;
    float m_minValue = 0.f;
    float m_maxValue = 0.f;
};

class CPSFloatCurve : public CPSAttribMakerT<float, CPSFloatCurveFunctor>
{
public:
    CPSFloatCurve() = default;
    CPSFloatCurve(const CPSFloatCurve&) = default;

    std::string getClassName() const override { return "CPSFloatCurve"; }
    CPSFloatCurve* clone() const override { return new CPSFloatCurve(*this); }
    // No points, N = 0, smoothing on, age input, wrapping.
    static Util::IStreamable* createInstance();

    float getMinValue() const override { return m_functor.getMinValue(); }
    float getMaxValue() const override { return m_functor.getMaxValue(); }
};
} // namespace FXLIB

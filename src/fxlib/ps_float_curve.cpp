/*
 * Evaluates a curve through key points over the range 0 to 1 and keeps a table of evenly spaced
 * samples with their minimum and maximum. setDefinition replaces the keys and rebuilds the table,
 * and serial loads through it, so keys and samples change together. The keys must be in ascending
 * x: the search relies on it and nothing here sorts them.
 */
#include "fxlib/ps_float_curve.h"

#include <utility>

namespace FXLIB
{
// Uses the neighbours on both sides, or the single adjacent chord at either end. It needs at least
// two points, which holds in getValue because it is called between two keys.
float CPSFloatCurveFunctor::getSlope(uint32_t i) const
{
    const uint32_t n = static_cast<uint32_t>(m_points.size());
    // The chord between points a and b.
    auto chord = [this](uint32_t a, uint32_t b)
    {
        const CCurvePoint& p = m_points[a];
        const CCurvePoint& q = m_points[b];
        if (p.x == q.x)
            return 1000000.f;
        return (q.y - p.y) / (q.x - p.x);
    };
    if (i == 0)
        return chord(0, 1);
    if (i == n - 1)
        return chord(n - 2, n - 1);
    return chord(i - 1, i + 1);
}

float CPSFloatCurveFunctor::getValue(float x) const
{
    if (m_points.empty())
        return 0.f;
    if (x < 0.f)
        x = 0.f;
    if (x > 1.f)
        x = 1.f;
    const uint32_t n = static_cast<uint32_t>(m_points.size());
    uint32_t next = 0;
    // Stops at the first key beyond x. Of several keys at the same x the last one wins, and p0.x
    // <= x < p1.x makes d positive below.
    while (next < n && m_points[next].x <= x)
        ++next;
    if (next == 0)
        return m_points[0].y;
    if (next == n)
        return m_points[n - 1].y;

    const CCurvePoint& p0 = m_points[next - 1];
    const CCurvePoint& p1 = m_points[next];
    const float d = p1.x - p0.x;
    const float t = (x - p0.x) / d;
    if (!m_smoothing)
        return (1.f - t) * p0.y + t * p1.y;

    // Slopes are per unit of x while t covers the whole interval, hence the factor d. For keys
    // (0,0), (0.5,1), (1,0) and x = 0.25, the linear value is 0.5 and the smoothed one 0.625.
    const float m0 = getSlope(next - 1) * d;
    const float m1 = getSlope(next) * d;
    const float t2 = t * t;
    const float t3 = t2 * t;
    const float t3x2 = 2.f * t3;
    const float t2x3 = 3.f * t2;
    return (t3x2 - t2x3 + 1.f) * p0.y + (t3 - 2.f * t2 + t) * m0 + (t2x3 - t3x2) * p1.y + (t3 - t2) * m1;
}

void CPSFloatCurveFunctor::buildSampleTable()
{
    const uint32_t n = m_numSamples;
    // N = 0 gives an infinite step: one sample, the curve at 0.
    const float step = 1.f / static_cast<float>(n);
    m_samples.resize(static_cast<size_t>(n) + 1);
    float x = 0.f;
    for (uint32_t i = 0; i <= n; ++i)
    {
        m_samples[i] = getValue(x);
        x += step;
    }
    // The bounds come from the samples, since a smoothed curve can go beyond its keys.
    m_minValue = m_maxValue = m_samples[0];
    for (uint32_t j = 1; j <= n; ++j)
    {
        if (m_samples[j] < m_minValue)
            m_minValue = m_samples[j];
        if (m_maxValue < m_samples[j])
            m_maxValue = m_samples[j];
    }
}

void CPSFloatCurveFunctor::setDefinition(std::vector<CCurvePoint> points, uint32_t numSamples, bool smoothing)
{
    m_points = std::move(points);
    m_numSamples = numSamples;
    m_smoothing = smoothing;
    buildSampleTable();
}

void CPSFloatCurveFunctor::serial(Util::IMStream& f)
{
    f.serialVersion(1);
    uint32_t numSamples = m_numSamples;
    bool smoothing = m_smoothing;
    uint32_t numPoints = static_cast<uint32_t>(m_points.size());
    f.serial(numSamples);
    f.serial(smoothing);
    f.serial(numPoints);
    if (!f.isReading())
    {
        for (CCurvePoint& p : m_points)
        {
            f.serial(p.x);
            f.serial(p.y);
        }
        return;
    }
    if (numSamples > MaxSamples)
        throw Util::EStreamFormat("curve with " + std::to_string(numSamples) + " samples");
    // Each point takes two 4-byte floats. The 64-bit product cannot wrap, and the check precedes
    // the allocation.
    if (static_cast<uint64_t>(numPoints) * 8 > f.getBytesLeft())
        throw Util::EStreamFormat("curve points beyond the end of the data");
    std::vector<CCurvePoint> points(numPoints);
    for (CCurvePoint& p : points)
    {
        f.serial(p.x);
        f.serial(p.y);
    }
    // The members are replaced after every read has succeeded, so a stream that throws leaves the
    // old curve in place.
    setDefinition(std::move(points), numSamples, smoothing);
}

Util::IStreamable* CPSFloatCurve::createInstance()
{
    return new CPSFloatCurve;
}
} // namespace FXLIB

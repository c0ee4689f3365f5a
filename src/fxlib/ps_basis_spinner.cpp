/*
 * Builds a table of plane bases turned in even steps about an axis, and streams the axis and
 * sample count that define it. setSpin and a reading serial both store these settings and rebuild
 * the table through updateSamples, so the samples are derived data and are not streamed.
 */
#include "fxlib/ps_basis_spinner.h"

#include <cmath>

namespace FXLIB
{
void CSpinnerFunctor::updateSamples()
{
    const Util::CMatrix3 frame = makeBasisFromNormal(m_axis);
    const Util::CVector i = frame.getI();
    const Util::CVector j = frame.getJ();
    const uint32_t n = m_sampleCount;
    // One entry more than the count: with n = 4 they stand at 0, 90, 180, 270 and 360 degrees, so
    // the last repeats the first up to rounding.
    m_samples.resize(static_cast<size_t>(n) + 1);
    m_samples[0] = CPlaneBasis(i, j);
    if (n == 0)
        return;
    const float step = static_cast<float>(6.28318530717958 / n);
    // a I + b J, each component in double, stored as float.
    auto mix = [](double a, const Util::CVector& u, double b, const Util::CVector& v)
    {
        return Util::CVector(static_cast<float>(a * u.x + b * v.x), static_cast<float>(a * u.y + b * v.y),
                             static_cast<float>(a * u.z + b * v.z));
    };
    for (uint32_t k = 1; k <= n; ++k)
    {
        const double theta = static_cast<double>(k) * static_cast<double>(step);
        const double c = std::cos(theta);
        const double s = std::sin(theta);
        m_samples[k] = CPlaneBasis(mix(c, i, s, j), mix(c, j, -s, i));
    }
}

void CSpinnerFunctor::setSpin(const Util::CVector& axis, uint32_t sampleCount)
{
    m_axis = axis;
    m_sampleCount = sampleCount;
    updateSamples();
}

void CSpinnerFunctor::serial(Util::IMStream& f)
{
    f.serialVersion(1);
    Util::CVector axis = m_axis;
    uint32_t sampleCount = m_sampleCount;
    f.serial(axis.x);
    f.serial(axis.y);
    f.serial(axis.z);
    f.serial(sampleCount);
    if (!f.isReading())
        return;
    // Tested before setSpin, so an oversized count neither allocates nor changes the current
    // settings.
    if (sampleCount > MaxSamples)
        throw Util::EStreamFormat("spinner with " + std::to_string(sampleCount) + " samples");
    setSpin(axis, sampleCount);
}

Util::IStreamable* CPSBasisSpinner::createInstance()
{
    return new CPSBasisSpinner;
}
} // namespace FXLIB

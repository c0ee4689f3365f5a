// The basis spinner: a plane-basis functor maker that turns particles about a
// fixed axis, one full turn in N equal steps as the input runs from 0 to 1.
// The N + 1 bases of one turn are computed when the spinner is read; values
// are table entries, entry floor(N u) through the clamped table lookup.
//
// Table: with I, J the first two columns of makeBasisFromNormal(axis) and
// step = float(2 pi / N), entry i is X = cos(i step) I + sin(i step) J,
// Y = cos(i step) J - sin(i step) I (sine and cosine in double, each component
// stored as float). Entry 0 is (I, J), entry N the full turn. N = 0 holds one
// entry, the start frame (I, J); so does a spinner never read.
//
// The random input of single values stays in double precision up to the
// lookup.
//
// Functor record: version byte (1), axis x, y, z (float32), N (uint32).
// Reading refuses with Util::EStreamFormat an N above MaxSamples (65,536), before
// anything is changed.
#pragma once

#include "fxlib/ps_attrib_maker_t.h"
#include "fxlib/ps_plane_basis.h"
#include "fxlib/ps_table_lookup.h"
#include "util/stream.h"
#include "util/vector.h"

#include <cstdint>
#include <string>
#include <vector>

namespace FXLIB
{
class CSpinnerFunctor
{
public:
    // Largest N accepted from data (maxTableStepsFromData).
    static constexpr uint32_t MaxSamples = maxTableStepsFromData;

    CSpinnerFunctor() { updateSamples(); }

    CPlaneBasis operator()(float u) const { return m_samples[tableIndex(u, m_sampleCount)]; }
    // The entry for a random input kept in double precision.
    CPlaneBasis atDoubleInput(double r) const
    {
        return m_samples[clampTableIndex(r * static_cast<double>(m_sampleCount), m_sampleCount)];
    }

    // Rebuilds the table from the axis and N.
    void updateSamples();
    // Sets the axis and N, then rebuilds the table.
    void setSpin(const Util::CVector& axis, uint32_t sampleCount);

    const Util::CVector& getAxis() const { return m_axis; }
    uint32_t getSampleCount() const { return m_sampleCount; }
    const std::vector<CPlaneBasis>& getSamples() const { return m_samples; }

    void serial(Util::IMStream& f);

private:
    std::vector<CPlaneBasis> m_samples;
    uint32_t m_sampleCount = 0;
    Util::CVector m_axis = Util::CVector(0.f, 0.f, 1.f);
};

class CPSBasisSpinner : public CPSAttribMakerT<CPlaneBasis, CSpinnerFunctor>
{
public:
    CPSBasisSpinner() = default;
    CPSBasisSpinner(const CPSBasisSpinner&) = default;

    std::string getClassName() const override { return "CPSBasisSpinner"; }
    CPSBasisSpinner* clone() const override { return new CPSBasisSpinner(*this); }
    // Axis (0, 0, 1), N = 0, age input, wrapping.
    static Util::IStreamable* createInstance();
};
} // namespace FXLIB

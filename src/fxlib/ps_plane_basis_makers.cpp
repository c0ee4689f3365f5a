/*
 * Supplies plane bases that vary through a functor held in the CPSValueBlender or CPSValueGradient
 * base: the blender loads two end bases, the gradient a key array and a stage count. Both
 * constructors hand numCycles to the base, and createInstance returns a new, fully loaded default
 * object.
 */
#include "fxlib/ps_plane_basis_makers.h"

namespace FXLIB
{
CPSPlaneBasisBlender::CPSPlaneBasisBlender(const CPlaneBasis& startBasis, const CPlaneBasis& endBasis,
                                           float numCycles)
    : CPSValueBlender<CPlaneBasis>(numCycles)
{
    m_functor.setValues(startBasis, endBasis);
}

Util::IStreamable* CPSPlaneBasisBlender::createInstance()
{
    return new CPSPlaneBasisBlender(CPlaneBasis(Util::CVector(1.f, 0.f, 0.f)),
                                    CPlaneBasis(Util::CVector(0.f, 1.f, 0.f)), 1.f);
}

CPSPlaneBasisGradient::CPSPlaneBasisGradient(const CPlaneBasis* keys, uint32_t numKeys, uint32_t numStages,
                                             float numCycles)
    : CPSValueGradient<CPlaneBasis>(numCycles)
{
    m_functor.setValues(keys, numKeys, numStages);
}

Util::IStreamable* CPSPlaneBasisGradient::createInstance()
{
    // The key array is local, so it lives only until this function returns.
    const CPlaneBasis keys[2] = {planeBasisOfX, planeBasisOfY};
    return new CPSPlaneBasisGradient(keys, 2, 16, 1.f);
}
} // namespace FXLIB

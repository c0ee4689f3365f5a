// The plane-basis blender and gradient: functor makers over CPlaneBasis that
// blend the normals of their bases and rebuild a basis from the blended
// normal, so the rotation of a basis about its normal is never kept (except
// for the gradient's last key, copied as given).
//
// Bounds use CPlaneBasis::operator< and are always one of the bases compared.
// Creators: the blender goes from the basis of (1, 0, 0) to that of (0, 1, 0)
// over one cycle; the gradient has those two keys (planeBasisOfX,
// planeBasisOfY) and 16 stages, a table of 17 entries.
#pragma once

#include "fxlib/ps_plane_basis.h"
#include "fxlib/ps_value_blend_func.h"
#include "fxlib/ps_value_gradient.h"

#include <cstdint>
#include <string>

namespace FXLIB
{
class CPSPlaneBasisBlender : public CPSValueBlender<CPlaneBasis>
{
public:
    CPSPlaneBasisBlender(const CPlaneBasis& startBasis, const CPlaneBasis& endBasis, float numCycles);
    CPSPlaneBasisBlender(const CPSPlaneBasisBlender&) = default;

    std::string getClassName() const override { return "CPSPlaneBasisBlender"; }
    CPSPlaneBasisBlender* clone() const override { return new CPSPlaneBasisBlender(*this); }

    static Util::IStreamable* createInstance();
};

class CPSPlaneBasisGradient : public CPSValueGradient<CPlaneBasis>
{
public:
    CPSPlaneBasisGradient(const CPlaneBasis* keys, uint32_t numKeys, uint32_t numStages, float numCycles);
    CPSPlaneBasisGradient(const CPSPlaneBasisGradient&) = default;

    std::string getClassName() const override { return "CPSPlaneBasisGradient"; }
    CPSPlaneBasisGradient* clone() const override { return new CPSPlaneBasisGradient(*this); }

    static Util::IStreamable* createInstance();
};
} // namespace FXLIB

// The follow-speed basis: a plane-basis maker that orients every particle
// after its own speed, computed on demand; it has no input, no table and no
// per-particle state.
//
// Bases of a speed s = (x, y, z):
//   NoProjection: the basis of the plane whose normal is s (CPlaneBasis(s));
//   XY: n = |(x, y)|, g = 1/n (0 when n is 0), X = (g x, g y, 0),
//       Y = (-g y, g x, 0); XZ and YZ the same in their planes.
// Only fillValues applies projectionPlane; single values, fillValues4 and
// fillValuesN always use NoProjection. A plane outside 0..3 (only from a file)
// makes fillValues write nothing. No rounding mode is set.
//
// Serial: version byte (2 written, up to 2 read), then projectionPlane as
// int32 from version 2 on; older records mean NoProjection.
#pragma once

#include "fxlib/ps_attrib_maker.h"

#include <cstdint>
#include <string>

namespace FXLIB
{
class CPSPlaneBasisFollowSpeed : public CPSAttribMaker<CPlaneBasis>
{
public:
    enum TProjectionPlane : int32_t
    {
        NoProjection = 0,
        XY = 1,
        XZ = 2,
        YZ = 3
    };

    CPSPlaneBasisFollowSpeed() = default;
    CPSPlaneBasisFollowSpeed(const CPSPlaneBasisFollowSpeed&) = default;

    std::string getClassName() const override { return "CPSPlaneBasisFollowSpeed"; }
    CPSPlaneBasisFollowSpeed* clone() const override { return new CPSPlaneBasisFollowSpeed(*this); }
    static Util::IStreamable* createInstance();

    int32_t getProjectionPlane() const { return m_projectionPlane; }
    void setProjectionPlane(int32_t plane) { m_projectionPlane = plane; }

    // The basis of `speed` for a projection plane; false for a plane outside 0..3.
    static bool basisOfSpeed(int32_t plane, const Util::CVector& speed, CPlaneBasis& out);

    void serial(Util::IMStream& f) override;

    // The emitting particle's speed (zero without an emitter, giving zero axes).
    CPlaneBasis valueForNewParticle(const CPSNewParticleInfo& info) const override;
    CPlaneBasis valueForParticle(CPSLocated* located, uint32_t index) const override;
    void* fillValues(CPSLocated* located, uint32_t firstIndex, void* dest, uint32_t stride, uint32_t count,
                     bool allowNoCopy, uint32_t srcStep, bool forceClamp) const override;
    void fillValues4(CPSLocated* located, uint32_t firstIndex, void* dest, uint32_t stride, uint32_t count,
                     uint32_t srcStep) const override;
    void fillValuesN(CPSLocated* located, uint32_t firstIndex, void* dest, uint32_t stride, uint32_t count,
                     uint32_t numCopies, uint32_t srcStep) const override;

private:
    void fill(CPSLocated* located, int32_t plane, uint32_t firstIndex, void* dest, uint32_t stride,
              uint32_t count, uint32_t repeat, uint32_t srcStep) const;

    int32_t m_projectionPlane = NoProjection;
};
} // namespace FXLIB

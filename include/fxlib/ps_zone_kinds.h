// The five collision-zone kinds. Every particle of a zone's owner is one
// instance of the shape, placed at that particle's position; the per-instance
// arrays follow the owner's particles one to one (a new instance takes the
// kind's default; removal moves the last instance into the hole).
//
// Kernels offer a hit for target particle i to the library's collision record
// i: the distance travelled to the hit, the position 0.01 in front of the
// surface and the reflected speed (times the bounce factor, except for the
// cylinder). Instances are placed in the target's frame through the system's
// conversion matrix.
#pragma once

#include "fxlib/ps_mover.h"
#include "fxlib/ps_plane_basis.h"
#include "fxlib/ps_value_array.h"
#include "fxlib/ps_zone.h"

#include <string>

namespace FXLIB
{
// A radius and its square, as the disc and sphere zones keep them.
struct CPSRadius
{
    float radius = 1.f;
    float radius2 = 1.f;

    static CPSRadius of(float r) { return CPSRadius{r, r * r}; }
};

inline void serialElement(Util::IMStream& f, CPSRadius& v)
{
    f.serial(v.radius);
    f.serial(v.radius2);
}
template <> constexpr uint32_t serialElementSize<CPSRadius>()
{
    return 8;
}

class CPSZonePlane : public CPSZone, public IPSMover
{
public:
    std::string getClassName() const override { return "CPSZonePlane"; }
    // Version 1: the zone part, the normals.
    void serial(Util::IMStream& f) override;
    void testCollisions(CPSLocated* target, uint32_t firstIndex, const Util::CVector* currentPos,
                        const Util::CVector* nextPos) override;
    void onParticleCreated(const CPSNewParticleInfo& info) override;
    void onParticleDeleted(uint32_t index) override;
    void onCapacityChanged(uint32_t capacity) override;

    bool onlyStoresNormal() const override { return true; }
    Util::CVector getNormal(uint32_t index) const override { return m_normals[index]; }
    void setNormal(uint32_t index, const Util::CVector& normal) override { m_normals[index] = normal; }
    void setMatrix(uint32_t index, const Util::CMatrix34& matrix) override;
    Util::CMatrix34 getMatrix(uint32_t index) const override;

protected:
    CPSValueArray<Util::CVector> m_normals;
};

class CPSZoneDisc : public CPSZonePlane
{
public:
    std::string getClassName() const override { return "CPSZoneDisc"; }
    // Version 1: the zone part, the normals, the radii.
    void serial(Util::IMStream& f) override;
    void testCollisions(CPSLocated* target, uint32_t firstIndex, const Util::CVector* currentPos,
                        const Util::CVector* nextPos) override;
    void onParticleCreated(const CPSNewParticleInfo& info) override;
    void onParticleDeleted(uint32_t index) override;
    void onCapacityChanged(uint32_t capacity) override;

    bool supportsUniformScaling() const override { return true; }
    void setUniformScale(uint32_t index, float scale) override { m_radii[index] = CPSRadius::of(scale); }
    Util::CVector getScale(uint32_t index) const override;

private:
    CPSValueArray<CPSRadius> m_radii;
};

class CPSZoneRectangle : public CPSZone, public IPSMover
{
public:
    std::string getClassName() const override { return "CPSZoneRectangle"; }
    // Version 1: the zone part, the bases, the half widths, the half heights.
    void serial(Util::IMStream& f) override;
    void testCollisions(CPSLocated* target, uint32_t firstIndex, const Util::CVector* currentPos,
                        const Util::CVector* nextPos) override;
    void onParticleCreated(const CPSNewParticleInfo& info) override;
    void onParticleDeleted(uint32_t index) override;
    void onCapacityChanged(uint32_t capacity) override;

    bool supportsUniformScaling() const override { return true; }
    bool supportsNonUniformScaling() const override { return true; }
    void setScale(uint32_t index, const Util::CVector& scale) override;
    void setUniformScale(uint32_t index, float scale) override;
    Util::CVector getScale(uint32_t index) const override;
    void setMatrix(uint32_t index, const Util::CMatrix34& matrix) override;
    Util::CMatrix34 getMatrix(uint32_t index) const override;

private:
    CPSValueArray<CPlaneBasis> m_bases;
    CPSValueArray<float> m_halfWidths;
    CPSValueArray<float> m_halfHeights;
};

class CPSZoneSphere : public CPSZone, public IPSMover
{
public:
    std::string getClassName() const override { return "CPSZoneSphere"; }
    // Version 1: the zone part, the radii.
    void serial(Util::IMStream& f) override;
    // An instance of radius 0 tests nothing (it has no surface to bounce on).
    void testCollisions(CPSLocated* target, uint32_t firstIndex, const Util::CVector* currentPos,
                        const Util::CVector* nextPos) override;
    void onParticleCreated(const CPSNewParticleInfo& info) override;
    void onParticleDeleted(uint32_t index) override;
    void onCapacityChanged(uint32_t capacity) override;

    bool supportsUniformScaling() const override { return true; }
    void setUniformScale(uint32_t index, float scale) override { m_radii[index] = CPSRadius::of(scale); }
    Util::CVector getScale(uint32_t index) const override;
    void setMatrix(uint32_t index, const Util::CMatrix34& matrix) override;
    // The identity rotation (a sphere has no orientation) and the position.
    Util::CMatrix34 getMatrix(uint32_t index) const override;

private:
    CPSValueArray<CPSRadius> m_radii;
};

class CPSZoneCylinder : public CPSZone, public IPSMover
{
public:
    std::string getClassName() const override { return "CPSZoneCylinder"; }
    // Version 1: the zone part, the bases, the dimensions.
    void serial(Util::IMStream& f) override;
    void testCollisions(CPSLocated* target, uint32_t firstIndex, const Util::CVector* currentPos,
                        const Util::CVector* nextPos) override;
    void onParticleCreated(const CPSNewParticleInfo& info) override;
    void onParticleDeleted(uint32_t index) override;
    void onCapacityChanged(uint32_t capacity) override;

    bool supportsUniformScaling() const override { return true; }
    bool supportsNonUniformScaling() const override { return true; }
    void setScale(uint32_t index, const Util::CVector& scale) override { m_dimensions[index] = scale; }
    void setUniformScale(uint32_t index, float scale) override;
    Util::CVector getScale(uint32_t index) const override { return m_dimensions[index]; }
    void setMatrix(uint32_t index, const Util::CMatrix34& matrix) override;
    Util::CMatrix34 getMatrix(uint32_t index) const override;

private:
    CPSValueArray<CPlaneBasis> m_bases;
    // Radius along X, radius along Y, half height along the axis X x Y.
    CPSValueArray<Util::CVector> m_dimensions;
};

// Registers "CPSZonePlane", "CPSZoneSphere", "CPSZoneDisc",
// "CPSZoneRectangle", "CPSZoneCylinder", in that order.
void registerZones();
} // namespace FXLIB

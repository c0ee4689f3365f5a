// The forces without a closed form: central gravity, spring, directional and
// magnetic forces, cylindric vortex, and the isotropic forces (fluid friction,
// turbulence) built from a functor. None is analytic. Kernel conventions are
// those of ps_force.h; k = intensity of the source x dt.
#pragma once

#include "fxlib/particle_system.h"
#include "fxlib/ps_direction.h"
#include "fxlib/ps_force.h"
#include "fxlib/ps_located.h"
#include "fxlib/ps_mover.h"
#include "fxlib/ps_value_array.h"

#include <string>

namespace FXLIB
{
// Pulls towards each source with a strength of k / distance (d / |d|^2);
// ignores particles within sqrt(0.00001) of the source.
class CPSCentralGravity : public CPSForceIntensityHelper
{
public:
    std::string getClassName() const override { return "CPSCentralGravity"; }
    void serial(Util::IMStream& f) override { serialHelperLayout(f); }
    void applyForces(CPSLocated* target) override;
};

// Pulls towards each source proportionally to the distance.
class CPSSpring : public CPSForceIntensityHelper
{
public:
    std::string getClassName() const override { return "CPSSpring"; }
    void serial(Util::IMStream& f) override { serialHelperLayout(f); }
    void applyForces(CPSLocated* target) override;
};

// A constant acceleration along `direction` (owner frame), or along the value
// of a named global vector of the particle systems when one is set.
class CPSDirectionnalForce : public CPSForceIntensityHelper, public CPSDirection
{
public:
    std::string getClassName() const override { return "CPSDirectionnalForce"; }
    // Version 2: helper layout, then byte 1 and the global vector's name, or
    // byte 0 and the direction (version 1: the direction alone).
    void serial(Util::IMStream& f) override;
    void applyForces(CPSLocated* target) override;

    void setDirection(const Util::CVector& direction) override { m_direction = direction; }
    Util::CVector getDirection() const override { return m_direction; }
    bool supportsGlobalVectorValue() const override { return true; }
    // Empty name: back to `direction`.
    void useGlobalVector(const std::string& name) override;
    std::string getGlobalVectorName() const override;

protected:
    Util::CVector m_direction{0.f, 0.f, -1.f};
    CGlobalValueHandle<Util::CVector> m_globalVector;
};

// Bends speeds around `direction` (speed x direction); always the stored
// direction, whatever global vector is named.
class CPSMagneticForce : public CPSDirectionnalForce
{
public:
    std::string getClassName() const override { return "CPSMagneticForce"; }
    // Version 1, then the directional layout.
    void serial(Util::IMStream& f) override;
    void applyForces(CPSLocated* target) override;
};

// Around each source's axis, inside its radius: damps the radial speed and
// draws the tangential speed towards 1 - distance / radius.
//
// `axes` and `radii` hold one entry per owner particle; a read brings them to
// the owner's count (new-entry values) with the owner's capacity as maximum.
class CPSCylindricVortex : public CPSForceIntensityHelper, public IPSMover
{
public:
    CPSCylindricVortex();
    std::string getClassName() const override { return "CPSCylindricVortex"; }
    void serial(Util::IMStream& f) override;
    void applyForces(CPSLocated* target) override;
    void onParticleCreated(const CPSNewParticleInfo& info) override;
    void onParticleDeleted(uint32_t index) override;
    void onCapacityChanged(uint32_t capacity) override;

    // IPSMover, index being an owner particle.
    bool supportsUniformScaling() const override { return true; }
    bool supportsNonUniformScaling() const override { return false; }
    void setScale(uint32_t index, const Util::CVector& scale) override {}
    void setUniformScale(uint32_t index, float scale) override { m_radii[index] = scale; }
    Util::CVector getScale(uint32_t index) const override;
    bool onlyStoresNormal() const override { return true; }
    Util::CVector getNormal(uint32_t index) const override { return m_axes[index]; }
    void setNormal(uint32_t index, const Util::CVector& normal) override { m_axes[index] = normal; }
    void setMatrix(uint32_t index, const Util::CMatrix34& matrix) override;
    Util::CMatrix34 getMatrix(uint32_t index) const override;

    const CPSValueArray<Util::CVector>& getAxes() const { return m_axes; }
    const CPSValueArray<float>& getRadii() const { return m_radii; }
    float radialViscosity = 0.1f;
    float tangentialViscosity = 0.1f;

private:
    // Brings both arrays to the owner's count and capacity.
    void resyncWithOwner();

    CPSValueArray<Util::CVector> m_axes;
    CPSValueArray<float> m_radii;
};

// A force acting on each target particle alone through a functor F:
//   F::K (the current intensity), F::apply(speed, invMass, dt),
//   F::serial(stream) (the functor part, with its own version byte).
// Layout: class version 1, template version 1, force part, functor part,
// intensity part.
template <class F> class CIsotropicForceT : public CPSForce, public CPSForceIntensity
{
public:
    CPSLocated* getIntensityOwner() const override { return getOwner(); }
    void onSourceIndex(uint32_t index) override { setupFunctor(index); }
    // Stores the intensity of owner particle `index` as the functor's K.
    virtual void setupFunctor(uint32_t index) { m_functor.K = intensityOf(index); }

    void serial(Util::IMStream& f) override
    {
        f.serialVersion(1);
        f.serialVersion(1);
        CPSForce::serial(f);
        m_functor.serial(f);
        serialIntensity(f);
        if (f.isReading())
            registerWithTargets();
    }
    void applyForces(CPSLocated* target) override;
    void onParticleCreated(const CPSNewParticleInfo& info) override { intensityParticleCreated(info); }
    void onParticleDeleted(uint32_t index) override { intensityParticleDeleted(index); }
    void onCapacityChanged(uint32_t capacity) override { intensityCapacityChanged(capacity); }

    F& getFunctor() { return m_functor; }

protected:
    F m_functor;
};

struct CPSFluidFrictionFunctor
{
    float K = 1.f;
    void apply(Util::CVector& speed, float invMass, float dt) const { speed -= speed * (invMass * K * dt); }
    void serial(Util::IMStream& f) { f.serialVersion(1); }
    static constexpr bool changesSpeeds = true;
};

// Keeps its two settings and its intensity; it has no field and leaves the
// speeds as they are.
struct CPSTurbulForceFunc
{
    float floatSetting = 1.f;
    float K = 1.f;
    int32_t intSetting = 4;
    void apply(Util::CVector&, float, float) const {}
    void serial(Util::IMStream& f)
    {
        f.serialVersion(1);
        f.serial(floatSetting);
        f.serial(intSetting);
    }
    static constexpr bool changesSpeeds = false;
};

class CPSFluidFriction : public CIsotropicForceT<CPSFluidFrictionFunctor>
{
public:
    std::string getClassName() const override { return "CPSFluidFriction"; }
};

class CPSTurbul : public CIsotropicForceT<CPSTurbulForceFunc>
{
public:
    std::string getClassName() const override { return "CPSTurbul"; }
};

template <class F> void CIsotropicForceT<F>::applyForces(CPSLocated* target)
{
    const CPSLocated* owner = getOwner();
    if (!owner)
        return;
    const uint32_t n = target->getSize();
    const float dt = CParticleSystem::integrationStep;
    const CPSInvMassRule invMass(*target);
    Util::CVector* speed = target->getSpeed().data();
    for (uint32_t i = 0; i < owner->getSize(); ++i)
    {
        onSourceIndex(i);
        if constexpr (F::changesSpeeds)
        {
            for (uint32_t j = 0; j < n; ++j)
                m_functor.apply(speed[j], invMass[j], dt);
        }
    }
}
} // namespace FXLIB

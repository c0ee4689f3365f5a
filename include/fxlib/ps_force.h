// Force base: a target bindable whose owner particles are force sources; it
// changes the speeds of the particles of its targets. A target group calls
// applyForces with itself once per integration step for every force that
// targets it. Forces with a closed form (isAnalytic) may drive a target's
// parametric motion through integrateRange and integrateOne.
//
// Registration invariant: an analytic force is in each target's integrable
// forces, any other force is counted once in each target's non-integrable
// forces; addTarget, releaseTargetData, a read and the switches between a
// constant intensity and a maker keep that in step.
//
// Kernels (applyForces): every owner particle i is a source with its own
// intensity; M converts the owner's frame mode into the target's (3 x 3 part
// for directions, the whole transform for points); dt is the system's
// integration step; inverse masses follow the mass rule (massRuleInvMass).
#pragma once

#include "fxlib/ps_target_located_bindable.h"
#include "util/matrix34.h"
#include "util/vector.h"

#include <cstdint>

namespace FXLIB
{
template <class T> class CPSAttribMaker;

class CPSForce : public CPSTargetLocatedBindable
{
public:
    // Leaves the targets' integrable forces (a force deleted without
    // prepareForDeletion must leave no pointer behind).
    ~CPSForce() override;

    uint32_t getKind() const override { return PSForce; }
    uint32_t getPriority() const override { return 4000; }
    // Pass 3 calls onToolPass; the other passes do nothing.
    void step(uint32_t pass) override;
    // The base operation, then the registration with the target.
    void addTarget(CPSLocated* group) override;
    void releaseTargetData(CPSLocated* group) override;
    // The owner changed frame mode: targets of an analytic force recount.
    void onFrameModeChanged(int32_t mode) override;
    // The force part: version 1, the target part, then the bindable part.
    void serial(Util::IMStream& f) override;

    // Changes the speeds of every particle of `target` for one integration
    // step.
    virtual void applyForces(CPSLocated* target) = 0;
    // Hook of step pass 3; empty in every force.
    virtual void onToolPass() {}
    virtual bool isAnalytic() const { return false; }
    // Closed-form positions and speeds (either may be null) of particles
    // first .. first + count - 1 of `located` at `date`; strides in bytes.
    // `accumulate` adds to what the outputs hold instead of writing.
    virtual void integrateRange(float date, CPSLocated* located, uint32_t first, uint32_t count,
                                float* positions, float* speeds, bool accumulate, uint32_t posStride,
                                uint32_t speedStride) const
    {
    }
    // Closed-form positions of particle `index` at dates firstDate + m x
    // dateStep (m < count), written `stride` bytes apart.
    virtual void integrateOne(float firstDate, float dateStep, uint32_t count, CPSLocated* located,
                              uint32_t index, float* positions, bool accumulate, uint32_t stride) const
    {
    }

protected:
    // Registers with every target as addTarget does (after a read).
    void registerWithTargets();
    // The conversion from the owner's frame mode to the target's (identity
    // without a system).
    Util::CMatrix34 conversionTo(const CPSLocated* target) const;
};

// Inverse mass of target particles under the mass rule: the per-particle
// value when the group's mass comes from a maker, else 1 / its constant mass.
class CPSInvMassRule
{
public:
    explicit CPSInvMassRule(const CPSLocated& target);
    float operator[](uint32_t index) const { return m_perParticle ? m_invMass[index] : m_constant; }

private:
    const float* m_invMass;
    float m_constant;
    bool m_perParticle;
};

// The intensity of a force: a constant, or a float maker (owned) evaluated
// per owner particle.
class CPSForceIntensity
{
public:
    CPSForceIntensity() = default;
    CPSForceIntensity(const CPSForceIntensity&) = delete;
    CPSForceIntensity& operator=(const CPSForceIntensity&) = delete;
    // Deletes the maker.
    virtual ~CPSForceIntensity();
    // Deletes the maker and stores the value.
    virtual void setConstantIntensity(float value);
    // Deletes the old maker and takes the new one (owned; null allowed); a
    // maker with per-particle state hears the owner's capacity and count.
    virtual void setIntensityMaker(CPSAttribMaker<float>* maker);
    // Called before owner particle `index` acts as a source; empty here.
    virtual void onSourceIndex(uint32_t index) {}
    virtual CPSLocated* getIntensityOwner() const = 0;

    float getIntensity() const { return m_intensity; }
    CPSAttribMaker<float>* getIntensityMaker() const { return m_intensityMaker; }
    // The maker's value for owner particle i, else the constant.
    float intensityOf(uint32_t index) const;

protected:
    // Version 1; byte 1 for a constant, then the float or the owned maker.
    void serialIntensity(Util::IMStream& f);
    // Particle notifications, forwarded to a maker with per-particle state.
    void intensityParticleCreated(const CPSNewParticleInfo& info);
    void intensityParticleDeleted(uint32_t index);
    void intensityCapacityChanged(uint32_t capacity);

    float m_intensity = 1.f;
    CPSAttribMaker<float>* m_intensityMaker = nullptr;
};

// A force with an intensity: the intensity part after the force part.
class CPSForceIntensityHelper : public CPSForce, public CPSForceIntensity
{
public:
    CPSLocated* getIntensityOwner() const override { return getOwner(); }
    void onParticleCreated(const CPSNewParticleInfo& info) override { intensityParticleCreated(info); }
    void onParticleDeleted(uint32_t index) override { intensityParticleDeleted(index); }
    void onCapacityChanged(uint32_t capacity) override { intensityCapacityChanged(capacity); }

protected:
    // Gravity's layout: class version, helper version, force part, intensity.
    void serialHelperLayout(Util::IMStream& f);
};

// A force analytic exactly while its intensity is a constant: switching
// moves it between the integrable and the non-integrable forces of the
// targets that share the owner's frame mode.
class CPSAnalyticForce : public CPSForceIntensityHelper
{
public:
    bool isAnalytic() const override { return m_intensityMaker == nullptr; }
    void setConstantIntensity(float value) override;
    void setIntensityMaker(CPSAttribMaker<float>* maker) override;
};

// Acceleration of `intensity` along -z of the owner's frame (9.8 from its
// creator). Closed form: P + V t - (0, 0, g t^2 / 2).
class CPSGravity : public CPSAnalyticForce
{
public:
    explicit CPSGravity(float intensity = 9.8f) { m_intensity = intensity; }
    std::string getClassName() const override { return "CPSGravity"; }
    // The helper layout.
    void serial(Util::IMStream& f) override;
    void applyForces(CPSLocated* target) override;
    void integrateRange(float date, CPSLocated* located, uint32_t first, uint32_t count, float* positions,
                        float* speeds, bool accumulate, uint32_t posStride,
                        uint32_t speedStride) const override;
    void integrateOne(float firstDate, float dateStep, uint32_t count, CPSLocated* located, uint32_t index,
                      float* positions, bool accumulate, uint32_t stride) const override;
};

// Random impulses from a precomputed table; in closed form the particles run
// through a precomputed smoothed random path at `parametricFactor`.
class CPSBrownianForce : public CPSAnalyticForce
{
public:
    static constexpr uint32_t impulseCount = 1024;
    static constexpr uint32_t pathCount = 8192;

    explicit CPSBrownianForce(float intensity = 1.f) { m_intensity = intensity; }
    std::string getClassName() const override { return "CPSBrownianForce"; }
    // Written as version 3 (versions 1 and 2 read: see the source).
    void serial(Util::IMStream& f) override;
    void applyForces(CPSLocated* target) override;
    void integrateRange(float date, CPSLocated* located, uint32_t first, uint32_t count, float* positions,
                        float* speeds, bool accumulate, uint32_t posStride,
                        uint32_t speedStride) const override;
    void integrateOne(float firstDate, float dateStep, uint32_t count, CPSLocated* located, uint32_t index,
                      float* positions, bool accumulate, uint32_t stride) const override;

    float getParametricFactor() const { return m_parametricFactor; }
    void setParametricFactor(float factor) { m_parametricFactor = factor; }

    // Fills the three library-wide tables from Util::rand15 (once, at
    // registration).
    static void buildTables();
    static const Util::CVector* impulseTable();
    static const Util::CVector* pathTable();
    static const Util::CVector* pathSpeedTable();
    // trunc(factor x scale x delta) & 8191; the conversion saturates to the
    // 64-bit range and a NaN gives 0.
    static uint32_t pathIndex(float factor, float scale, float delta);

private:
    float m_parametricFactor = 1.f;
};

// Registers the force classes in their fixed order, then builds the brownian
// tables.
void registerForces();
} // namespace FXLIB

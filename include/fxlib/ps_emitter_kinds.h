// The six emitter kinds: each an emitter with an emitted speed (a constant or
// a float maker, the modulated-emitter mix-in) that places and launches a new
// particle its own way. The spherical and rectangle kinds keep per-particle
// shapes (radii; bases, widths, heights) in step with their owner's particles
// and can be edited per instance (IPSMover).
//
// Random draws come from Util::rand15, in the order each kind states; a
// vector made of three draws takes them for z, then y, then x.
#pragma once

#include "fxlib/ps_direction.h"
#include "fxlib/ps_emitter.h"
#include "fxlib/ps_mover.h"
#include "fxlib/ps_plane_basis.h"

#include <string>

namespace FXLIB
{
// The emitted speed: `emitSpeed`, or the maker's value for the emitting
// particle when a maker is set (owned).
class CPSModulatedEmitter
{
public:
    CPSModulatedEmitter() = default;
    CPSModulatedEmitter(const CPSModulatedEmitter&) = delete;
    CPSModulatedEmitter& operator=(const CPSModulatedEmitter&) = delete;
    virtual ~CPSModulatedEmitter();
    virtual CPSLocated* getModulatedEmitterOwner() const = 0;

    float getEmitSpeed() const { return m_emitSpeed; }
    // Drops the maker.
    void setEmitSpeed(float speed);
    CPSAttribMaker<float>* getEmitSpeedMaker() const { return m_emitSpeedMaker; }
    void setEmitSpeedMaker(CPSAttribMaker<float>* maker);

protected:
    float speedFor(uint32_t index) const;
    // Has-maker byte, then the maker (owned read) or float32 emitSpeed.
    void serialEmitSpeed(Util::IMStream& f);

    float m_emitSpeed = 1.f;
    CPSAttribMaker<float>* m_emitSpeedMaker = nullptr;
};

// The emitter part and the speed mix-in joined: forwards the particle
// notifications to the speed maker when it keeps state, then to the kind's
// own per-particle arrays.
class CPSModulatedEmitterKind : public CPSEmitter, public CPSModulatedEmitter
{
public:
    CPSLocated* getModulatedEmitterOwner() const override { return getOwner(); }
    void onParticleCreated(const CPSNewParticleInfo& info) override;
    void onParticleDeleted(uint32_t index, float timeToNextStep) override;
    void onParticleDeleted(uint32_t index) override;
    void onCapacityChanged(uint32_t capacity) override;

protected:
    // The kind's own arrays: append the default entry, remove entry i (the
    // last moves into it), take the capacity.
    virtual void addInstance() {}
    virtual void removeInstance(uint32_t index) {}
    virtual void reserveInstances(uint32_t capacity) {}
    void forgetSpeedMakerParticle(uint32_t index);
};

class CPSEmitterOmni : public CPSModulatedEmitterKind
{
public:
    std::string getClassName() const override { return "CPSEmitterOmni"; }
    // Version 1: the emitter part, the emitted speed.
    void serial(Util::IMStream& f) override;
    void computeEmission(const Util::CVector& sourcePos, uint32_t index, Util::CVector& pos,
                         Util::CVector& speed) override;
};

class CPSEmitterDirectionnal : public CPSModulatedEmitterKind, public CPSDirection
{
public:
    std::string getClassName() const override { return "CPSEmitterDirectionnal"; }
    // Version 1: the emitter part, the emitted speed, the direction.
    void serial(Util::IMStream& f) override;
    // Launches at s x direction (the direction as stored).
    void computeEmission(const Util::CVector& sourcePos, uint32_t index, Util::CVector& pos,
                         Util::CVector& speed) override;
    void setDirection(const Util::CVector& direction) override { m_direction = direction; }
    Util::CVector getDirection() const override { return m_direction; }

protected:
    Util::CVector m_direction{0.f, 0.f, 1.f};
};

// Launches perpendicular to the direction (taken as unit length).
class CPSRadialEmitter : public CPSEmitterDirectionnal
{
public:
    std::string getClassName() const override { return "CPSRadialEmitter"; }
    // Version 1, then the whole directional layout.
    void serial(Util::IMStream& f) override;
    void computeEmission(const Util::CVector& sourcePos, uint32_t index, Util::CVector& pos,
                         Util::CVector& speed) override;
};

// Launches within a cone around the direction.
class CPSEmitterConic : public CPSEmitterDirectionnal
{
public:
    std::string getClassName() const override { return "CPSEmitterConic"; }
    // Version 1, the whole directional layout, the cone radius.
    void serial(Util::IMStream& f) override;
    void computeEmission(const Util::CVector& sourcePos, uint32_t index, Util::CVector& pos,
                         Util::CVector& speed) override;
    float getConeRadius() const { return m_coneRadius; }
    void setConeRadius(float radius) { m_coneRadius = radius; }

private:
    float m_coneRadius = 1.f;
};

// Emits from a sphere of one radius per owner particle, outwards.
class CPSSphericalEmitter : public CPSModulatedEmitterKind, public IPSMover
{
public:
    std::string getClassName() const override { return "CPSSphericalEmitter"; }
    // Version 1: the emitter part, the emitted speed, the radii.
    void serial(Util::IMStream& f) override;
    void computeEmission(const Util::CVector& sourcePos, uint32_t index, Util::CVector& pos,
                         Util::CVector& speed) override;

    bool supportsUniformScaling() const override { return true; }
    void setUniformScale(uint32_t index, float scale) override { m_radii[index] = scale; }
    Util::CVector getScale(uint32_t index) const override;
    void setMatrix(uint32_t index, const Util::CMatrix34& matrix) override;
    Util::CMatrix34 getMatrix(uint32_t index) const override;
    const CPSValueArray<float>& getRadii() const { return m_radii; }

protected:
    void addInstance() override { m_radii.insert(1.f); }
    void removeInstance(uint32_t index) override;
    void reserveInstances(uint32_t capacity) override;

private:
    CPSValueArray<float> m_radii;
};

// Emits from a rectangle (a basis, a half width and a half height per owner
// particle) along a direction given in the rectangle's frame.
class CPSEmitterRectangle : public CPSModulatedEmitterKind, public IPSMover, public CPSDirection
{
public:
    std::string getClassName() const override { return "CPSEmitterRectangle"; }
    // Version 1: the emitter part, the emitted speed, the bases, widths,
    // heights, the direction.
    void serial(Util::IMStream& f) override;
    void computeEmission(const Util::CVector& sourcePos, uint32_t index, Util::CVector& pos,
                         Util::CVector& speed) override;

    bool supportsUniformScaling() const override { return true; }
    bool supportsNonUniformScaling() const override { return true; }
    void setScale(uint32_t index, const Util::CVector& scale) override;
    void setUniformScale(uint32_t index, float scale) override;
    Util::CVector getScale(uint32_t index) const override;
    void setMatrix(uint32_t index, const Util::CMatrix34& matrix) override;
    Util::CMatrix34 getMatrix(uint32_t index) const override;
    void setDirection(const Util::CVector& direction) override { m_direction = direction; }
    Util::CVector getDirection() const override { return m_direction; }

protected:
    void addInstance() override;
    void removeInstance(uint32_t index) override;
    void reserveInstances(uint32_t capacity) override;

private:
    CPSValueArray<CPlaneBasis> m_bases;
    CPSValueArray<float> m_widths;
    CPSValueArray<float> m_heights;
    Util::CVector m_direction{0.f, 0.f, -1.f};
};

// Registers "CPSEmitterOmni", "CPSEmitterDirectionnal", "CPSEmitterRectangle",
// "CPSEmitterConic", "CPSSphericalEmitter", "CPSRadialEmitter", in that order.
void registerEmitters();
} // namespace FXLIB

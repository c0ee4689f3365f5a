// Oriented faces ("CPSFace"): every particle drawn as a quad in a plane of its
// own, with corners P + sX, P + sY, P - sX, P - sY (s the size, X and Y the
// plane's axes). The axes come, in this order of precedence, from a shared
// basis (a set of random bases that turn by themselves in every motion pass,
// each particle picking one at random), from the basis maker, or from the
// basis constant.
//
// basisIndex holds one entry per particle slot of the owner while shared
// bases exist; particle deletion moves the last entry into the hole.
#pragma once

#include "fxlib/ps_quad.h"
#include "util/vector.h"

#include <cstdint>
#include <vector>

namespace FXLIB
{
// Bases shared by a renderer's particles, each turning about its own axis.
class CPSHintParticleRotateTheSame
{
public:
    virtual ~CPSHintParticleRotateTheSame() = default;
    // `count` random bases with random axes and speeds (radians per second)
    // in [min, max); then every particle picks one. 0 removes them.
    virtual void setSharedRotation(uint32_t count, float minSpeed, float maxSpeed) = 0;
    // setSharedRotation(0, pi, pi).
    virtual void clearSharedRotation() = 0;
    // The number of shared bases and the speed range.
    virtual uint32_t getSharedRotation(float& minSpeed, float& maxSpeed) const = 0;
};

class CPSFace : public CPSQuad, public CPSRotated3DPlaneParticle, public CPSHintParticleRotateTheSame
{
public:
    // The most shared bases a file may ask for (the group's particle limit).
    static constexpr uint32_t maxSharedBases = 65535;

    struct CSharedBasis
    {
        Util::CVector X, Y;
        Util::CVector axis; // unit length
        float angularSpeed; // radians per second
    };

    explicit CPSFace(Driver3D::CTexture* texture = nullptr);
    ~CPSFace() override;

    std::string getClassName() const override { return "CPSFace"; }
    // Version 1: the quad part, the basis, uint32 shared-basis count and,
    // when not 0, the two speeds. Reading draws new shared bases (a count
    // above maxSharedBases throws Util::EStreamFormat) and refreshes the
    // material.
    void serial(Util::IMStream& f) override;
    // Pass 0 turns the shared bases by the current step time; passes 1 and 2
    // draw; pass 3 is onPass3.
    void step(uint32_t pass) override;
    void onParticleCreated(const CPSNewParticleInfo& info) override;
    void onParticleDeleted(uint32_t index) override;
    void onCapacityChanged(uint32_t capacity) override;
    bool queryFlagA() const override { return false; }
    CPSLocated* getOwnerLocated() const override { return getOwner(); }

    void setSharedRotation(uint32_t count, float minSpeed, float maxSpeed) override;
    void clearSharedRotation() override;
    uint32_t getSharedRotation(float& minSpeed, float& maxSpeed) const override;

    const std::vector<CSharedBasis>& getSharedBases() const { return m_sharedBases; }
    const std::vector<uint32_t>& getBasisIndex() const { return m_basisIndex; }

private:
    void drawFaces();
    void assignSharedBases();

    float m_minAngularSpeed = 0.f;
    float m_maxAngularSpeed = 0.f;
    std::vector<CSharedBasis> m_sharedBases;
    std::vector<uint32_t> m_basisIndex;
};
} // namespace FXLIB

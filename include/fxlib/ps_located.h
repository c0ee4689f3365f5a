// A located group: up to 65535 particles of one particle system, held in
// dense parallel arrays (inverse masses, positions, speeds, ages, time
// increments; parametric start records in closed-form motion), and the
// bindables attached to it, kept in ascending priority.
//
// Invariants: every per-particle array holds getSize() entries; deleting
// particle i moves the last particle into slot i in every array and in every
// bindable's per-particle state. Positions and speeds are in the group's frame
// mode (0 system, 1 world, 2 user matrix). Mortal particles (immortal flag
// clear) age from 0 at birth to 1 at death; immortal ones count seconds.
//
// The group owns its bindables and its life and mass makers; the bindables of
// other groups that target this one are listed (not owned) and told when the
// group goes away.
#pragma once

#include "fxlib/ps_process.h"
#include "fxlib/ps_records.h"
#include "fxlib/ps_value_array.h"
#include "util/aabbox.h"
#include "util/matrix34.h"
#include "util/vector.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Driver3D
{
class IDriver;
}

namespace FXLIB
{
class CPSLocatedBindable;
template <class T> class CPSAttribMaker;
struct CPSLocatedTestAccess;

// The particle axes are the engine's with Y and Z exchanged: exchanges rows
// 1 and 2 of the transform (3x3 rows and translation components).
Util::CMatrix34 toEngineMatrix(const Util::CMatrix34& matrix);

class CPSLocated : public CParticleSystemProcess
{
public:
    enum TFlag : uint8_t
    {
        LODCountReduction = 1 << 0,
        ParametricMotion = 1 << 1,
        TriggerOnDeath = 1 << 2,
        Immortal = 1 << 3,
    };
    // "NONE" as a 32-bit value.
    static constexpr uint32_t defaultTriggerID = 0x4E4F4E45u;

    CPSLocated();
    // Tells every targeting bindable, prepares and deletes every bindable,
    // then the makers.
    ~CPSLocated() override;

    std::string getClassName() const override { return "CPSLocated"; }

    // Pass 0 steps every active bindable; passes 1 to 3 only the active
    // bindables whose LOD is 0 or the system's current LOD. Nothing without
    // particles.
    void step(uint32_t pass) override;
    void dropReferenceTo(CParticleSystemProcess* process) override;
    void dropAllReferences() override;
    bool hasLiveParticles() const override;
    bool hasActiveEmitters() const override;
    bool isMotionAnalytic() const override { return (m_flags & ParametricMotion) != 0; }
    void resyncWithSystemDate() override;
    bool isLocated() const override { return true; }
    uint32_t getUserMatrixUsageCount() const override;
    void broadcastToBindables(int32_t message) override;
    // Box of the positions widened by the contributing bindables; false when
    // there are no particles or no bindable contributes.
    bool computeBoundingBox(Util::CAABBox& box) const;

    // --- particles ---
    uint32_t getSize() const { return m_size; }
    uint32_t getMaxSize() const { return m_maxSize; }
    bool isImmortal() const { return (m_flags & Immortal) != 0; }
    uint8_t getFlags() const { return m_flags; }
    float getInitialLife() const { return m_initialLife; }
    float getInitialMass() const { return m_initialMass; }
    uint32_t getTriggerID() const { return m_triggerID; }
    const std::string& getName() const { return m_name; }
    void setName(const std::string& name) { m_name = name; }

    CPSValueArray<float>& getInvMass() { return m_invMass; }
    const CPSValueArray<float>& getInvMass() const { return m_invMass; }
    CPSValueArray<Util::CVector>& getPos() { return m_pos; }
    const CPSValueArray<Util::CVector>& getPos() const { return m_pos; }
    CPSValueArray<Util::CVector>& getSpeed() { return m_speed; }
    const CPSValueArray<Util::CVector>& getSpeed() const { return m_speed; }
    // Ages: 0 to 1 for mortal particles, seconds for immortal ones.
    CPSValueArray<float>& getTime() { return m_time; }
    const CPSValueArray<float>& getTime() const { return m_time; }
    CPSValueArray<float>& getTimeIncrement() { return m_timeIncrement; }
    const CPSValueArray<float>& getTimeIncrement() const { return m_timeIncrement; }
    // Age of a particle in seconds: age / time increment.
    float getAgeInSeconds(uint32_t index) const;

    // --- bindables ---
    uint32_t getNumBindables() const { return static_cast<uint32_t>(m_bindables.size()); }
    CPSLocatedBindable* getBindable(uint32_t index) const { return m_bindables[index]; }
    // Bindables of other groups that target this one (not owned); a bindable
    // is listed once however often it is added.
    void addTargetingBindable(CPSLocatedBindable* bindable);
    void removeTargetingBindable(CPSLocatedBindable* bindable);
    uint32_t getNumTargetingBindables() const { return static_cast<uint32_t>(m_targetingBindables.size()); }

    // --- frame and view queries (read the owner system; need one) ---
    // Mode 0: the system matrix; mode 2: the user matrix rule; otherwise the
    // identity.
    const Util::CMatrix34* getFrameMatrix() const;
    // The viewer's axes in this group's frame, scaled by the system matrix's
    // x scale in every mode.
    Util::CVector getViewRightAxis() const;
    Util::CVector getViewDepthAxis() const;
    Util::CVector getViewUpAxis() const;
    // The right axis flattened to the horizontal plane; zero when vertical.
    Util::CVector getHorizontalViewRightAxis() const;
    Util::CVector getWorldUpAxis() const;
    void computeViewDepthPlane(Util::CVector& v, float& offset, int32_t frameMode) const;
    // The owner system's user parameter; an index above 3 reads parameter 3.
    float getUserParameter(uint32_t index) const;
    Driver3D::IDriver* getDriver() const;
    // Sets the device's world matrix for this group's frame mode, in engine
    // axes: mode 0 the system matrix, mode 2 the user matrix rule, otherwise
    // the identity.
    void setupDriverModelMatrix() const;

private:
    friend struct CPSLocatedTestAccess;

    // The view axis rule applied to a base vector v.
    Util::CVector viewAxis(const Util::CVector& v) const;

    uint32_t m_size = 0;
    uint32_t m_maxSize = 1;
    uint32_t m_collisionUsers = 0;
    std::unique_ptr<CPSValueArray<Util::CVector>> m_nextPos;
    float m_initialLife = 1.f;
    CPSAttribMaker<float>* m_lifeMaker = nullptr;
    float m_initialMass = 1.f;
    CPSAttribMaker<float>* m_massMaker = nullptr;
    uint8_t m_flags = Immortal;
    uint32_t m_triggerID = defaultTriggerID;
    uint16_t m_nonIntegrableForces = 0;
    uint16_t m_integrableForcesInOtherFrame = 0;
    std::string m_name;
    std::vector<CPSLocatedBindable*> m_bindables;
    CPSValueArray<float> m_invMass;
    CPSValueArray<Util::CVector> m_pos;
    CPSValueArray<Util::CVector> m_speed;
    CPSValueArray<float> m_time;
    CPSValueArray<float> m_timeIncrement;
    CPSValueArray<CPSParametricInfo> m_parametricInfos;
    std::vector<CPSLocatedBindable*> m_targetingBindables;
    std::vector<CPSLocatedBindable*> m_integrableForces;
};
} // namespace FXLIB

// A bindable's owner group travels as a typed pointer: its id, then, the first
// time, the group's own data without a class name.
template <> struct Util::isConcreteStreamClass<FXLIB::CPSLocated> : std::true_type
{
};

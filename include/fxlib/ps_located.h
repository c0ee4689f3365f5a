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
//
// Sub-step scratch (the kill list and its index table, the collision table and
// hit list, the spawn positions) is shared by every group of the library and
// valid inside one pass of one system: systems are stepped one at a time.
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
class CPSForce;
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
    // Version 7 (see the source for the layout). Reading checks the particle
    // arrays against the stored count and maximum (EStreamFormat) and the
    // list counts against the bytes left (EStreamEndOfData); makers are
    // owned reads.
    void serial(Util::IMStream& f) override;

    // Pass 0 steps every active bindable; passes 1 to 3 only the active
    // bindables whose LOD is 0 or the system's current LOD. Nothing without
    // particles.
    void step(uint32_t pass) override;
    void dropReferenceTo(CParticleSystemProcess* process) override;
    void dropAllReferences() override;
    bool hasLiveParticles() const override;
    bool hasActiveEmitters() const override;
    void setFrameMode(int32_t mode) override;
    uint32_t getTriangleCount() const override;
    bool isMotionAnalytic() const override { return (m_flags & ParametricMotion) != 0; }
    void moveAnalytically(float date) override;
    void resyncWithSystemDate() override;
    bool isLocated() const override { return true; }
    uint32_t getUserMatrixUsageCount() const override;
    void broadcastToBindables(int32_t message) override;
    void collectTextures(CPSTextureList& textures, Driver3D::IDriver* driver) override;
    // Box of the positions widened by the contributing bindables; false when
    // there are no particles or no bindable contributes.
    bool computeBoundingBox(Util::CAABBox& box) const override;

    // --- particles ---
    uint32_t getSize() const { return m_size; }
    uint32_t getMaxSize() const { return m_maxSize; }
    bool isImmortal() const { return (m_flags & Immortal) != 0; }
    uint8_t getFlags() const { return m_flags; }
    float getInitialLife() const { return m_initialLife; }
    float getInitialMass() const { return m_initialMass; }
    uint32_t getTriggerID() const { return m_triggerID; }
    void setTriggerID(uint32_t id) { m_triggerID = id; }
    // Deleting a particle sets burstPending on the emitters registered with
    // the system under the trigger id.
    void setTriggerOnDeath(bool on);
    void setLODCountReduction(bool on);
    const std::string& getName() const { return m_name; }
    void setName(const std::string& name) { m_name = name; }

    // Constant lifetime in seconds: the particles become mortal, the life
    // maker goes, every age restarts at 0 and the system forgets its duration.
    void setInitialLife(float seconds);
    // Lifetime of each new particle from a maker (owned; null removes it):
    // the particles become mortal.
    void setLifeMaker(CPSAttribMaker<float>* maker);
    CPSAttribMaker<float>* getLifeMaker() const { return m_lifeMaker; }
    // Particles that never die (ages count seconds).
    void setImmortal(bool immortal);
    // -1 for immortal particles, else the life maker's maximum or the
    // constant life.
    float getMaxLife() const;
    void setInitialMass(float mass);
    // Mass of each new particle from a maker (owned; null removes it).
    void setMassMaker(CPSAttribMaker<float>* maker);
    CPSAttribMaker<float>* getMassMaker() const { return m_massMaker; }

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
    const CPSValueArray<CPSParametricInfo>& getParametricInfos() const { return m_parametricInfos; }
    // Positions after the current move; null unless a zone asked for
    // collisions.
    const CPSValueArray<Util::CVector>* getNextPos() const { return m_nextPos.get(); }
    // Age of a particle in seconds: age / time increment.
    float getAgeInSeconds(uint32_t index) const;

    // Creates a particle now (time offset 0): from the emitting particle
    // `emitterIndex` of `emitter` when one is given. `speedFrameMode` is the
    // frame of `speed`; `emitOnce` lets the new particle's `once` emitters
    // fire. The index, or -1 when the group is full.
    int32_t newElement(const Util::CVector& pos, const Util::CVector& speed, CPSLocated* emitter,
                       uint32_t emitterIndex, int32_t speedFrameMode, bool emitOnce);
    // Queues a particle for the end of the sub-step, `timeOffset` seconds
    // before that end; requests that cannot be honoured are dropped.
    void postNewElement(const Util::CVector& pos, const Util::CVector& speed, CPSLocated* emitter,
                        uint32_t emitterIndex, int32_t speedFrameMode, float timeOffset);
    // Creates one particle from a request (see the source for the steps).
    int32_t createElement(const CPSSpawnRequest& request, bool emitOnce, float elapsed);
    // Tells the bindables, then removes the particle (the last one moves
    // into its slot).
    void deleteElement(uint32_t index);
    void deleteElement(uint32_t index, float timeToNextStep);
    // Changes the capacity (at most 65535); particles beyond it are deleted.
    void resize(uint32_t maxSize);

    // --- sub-step operations (called by the system's animation pass) ---
    void processSpawnRequests();
    void updateLife();
    void integrateSingle();
    void processEmitters(uint32_t firstIndex, bool newOnly);
    // Every force that targets this group acts on it.
    void applyForces();
    // Every zone that targets this group tests the moves from firstIndex on.
    void computeCollisions(uint32_t firstIndex, const Util::CVector* oldPos, const Util::CVector* newPos);
    // Applies the recorded hits (bounce or destruction).
    void updateCollisions();
    // Deletes the queued particles, in queue order.
    void removeDeadParticles();
    void reduceParticleCountForLOD();
    // Seconds left after the hit of particle `index` (age in seconds).
    float getTimeToNextStep(uint32_t index, float ageInSeconds) const;
    // Empties the hit list and sizes the collision table to `count` records.
    static void resetCollisions(uint32_t count);
    // The collision record of particle `index` (the table holds it).
    static CPSCollisionInfo& getCollisionInfo(uint32_t index);

    // --- parametric motion ---
    void enableParametricMotion();
    void disableParametricMotion();
    // Closed-form positions of particle `index` at dates firstDate + m x
    // dateStep (m < count), written `stride` bytes apart.
    void computeParametricPos(float firstDate, float dateStep, uint32_t count, uint32_t index,
                              Util::CVector* dest, uint32_t stride) const;

    // --- bindables ---
    // Inserts before the first bindable of equal or greater priority; false
    // (and the bindable left unbound, owned by the caller) when it would make
    // a bypassing system last forever.
    bool bind(CPSLocatedBindable* bindable);
    // Detaches the bindable at `index` without deleting it.
    CPSLocatedBindable* unbind(uint32_t index);
    // Position of the bindable, 0 when absent.
    uint32_t getIndexOf(const CPSLocatedBindable* bindable) const;
    uint32_t getNumBindables() const { return static_cast<uint32_t>(m_bindables.size()); }
    CPSLocatedBindable* getBindable(uint32_t index) const { return m_bindables[index]; }
    // Bindables of other groups that target this one (not owned); a bindable
    // is listed once however often it is added.
    void addTargetingBindable(CPSLocatedBindable* bindable);
    void removeTargetingBindable(CPSLocatedBindable* bindable);
    uint32_t getNumTargetingBindables() const { return static_cast<uint32_t>(m_targetingBindables.size()); }
    CPSLocatedBindable* getTargetingBindable(uint32_t index) const { return m_targetingBindables[index]; }

    // --- zones and forces bookkeeping ---
    // Counted use of the next-position array by zones; releasing at 0 does
    // nothing.
    void queryCollisionInfo();
    void releaseCollisionInfo();
    uint32_t getCollisionUsers() const { return m_collisionUsers; }
    void registerIntegrableForce(CPSForce* force);
    void unregisterIntegrableForce(CPSForce* force);
    void addNonIntegrableForceRef();
    void releaseNonIntegrableForceRef();
    // An integrable force's owner changed to frame mode `mode`.
    void integrableForceBasisChanged(int32_t mode);
    uint32_t getNonIntegrableForceCount() const { return m_nonIntegrableForces; }
    uint32_t getIntegrableForceInOtherFrameCount() const { return m_integrableForcesInOtherFrame; }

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

    // --- reading a whole system ---
    // After a system's read: every process listed once by `system`, every
    // group made by the read among them, every bindable listed once, in the
    // group it names as owner, and no other system made; else EStreamFormat.
    static void checkReadOwnership(Util::IMStream& f, CParticleSystem* system);
    // Frees everything the read made on `f` except `system`, which is left
    // empty for its holder to delete. Never throws.
    static void discardRead(Util::IMStream& f, CParticleSystem* system) noexcept;

private:
    friend struct CPSLocatedTestAccess;

    // The view axis rule applied to a base vector v.
    Util::CVector viewAxis(const Util::CVector& v) const;
    // Removes particle index from every array (no notification).
    void deleteElementBase(uint32_t index);
    // Moves the kill-list entry of the particle moved from `last` to `freed`.
    static void fixKillIndex(uint32_t last, uint32_t freed);
    // Queues particle index for deletion (once).
    static void queueForDeletion(uint32_t index);
    // Converts a request's position from the emitter's frame into this
    // group's frame at the request's time offset.
    Util::CVector convertSpawnPosition(const CPSSpawnRequest& request) const;
    // Recounts the integrable forces whose owner is in another frame mode.
    void recountIntegrableForcesInOtherFrame();
    void serialParticleArrays(Util::IMStream& f, int version);
    void serialMakers(Util::IMStream& f);
    void serialBindableLists(Util::IMStream& f, int version);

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
    std::vector<CPSForce*> m_integrableForces;
};
} // namespace FXLIB

// A bindable's owner group travels as a typed pointer: its id, then, the first
// time, the group's own data without a class name.
template <> struct Util::isConcreteStreamClass<FXLIB::CPSLocated> : std::true_type
{
};

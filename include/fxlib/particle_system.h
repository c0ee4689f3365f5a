// One running particle effect: its processes (located groups), the system and
// view matrices, the level-of-detail values, four user parameters, the
// user-matrix bookkeeping and the registry of bindables by external id.
//
// Frame modes of a group: 0 system frame (relative to the system matrix),
// 1 world frame, 2 user-matrix frame. The system matrix is not owned: the
// effect instance keeps it alive while it is set; null means the identity.
// No operation of this library sets the user matrix from data; while it is
// unset the user-matrix frame is the system frame.
//
// Named global values are process-wide (per deliverable): an entry is made
// with 0 the first time a name is asked for and handles to it stay valid for
// the life of the process.
#pragma once

#include "fxlib/ps_process.h"
#include "fxlib/ps_records.h"
#include "util/aabbox.h"
#include "util/matrix34.h"
#include "util/ref_counter.h"
#include "util/smart_ptr.h"
#include "util/stream.h"
#include "util/rgba.h"
#include "util/vector.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CParticleSystemShape;

namespace Driver3D
{
class CTexture;
class IDriver;
} // namespace Driver3D

namespace FXLIB
{
class CParticleSystemProcess;
class CPSLocated;
class CPSLocatedBindable;
struct CParticleSystemTestAccess;
template <class T> class CPSAttribMaker;

// A handle on one named global value (the map entry lives for the process).
template <class T> class CGlobalValueHandle
{
public:
    CGlobalValueHandle() = default;

    bool isValid() const { return m_entry != nullptr; }
    const std::string& getName() const { return m_entry->first; }
    const T& get() const { return m_entry->second; }

    bool operator==(const CGlobalValueHandle& o) const { return m_entry == o.m_entry; }

private:
    friend class CParticleSystem;
    explicit CGlobalValueHandle(const std::pair<const std::string, T>* entry) : m_entry(entry) {}
    const std::pair<const std::string, T>* m_entry = nullptr;
};

class CParticleSystem : public Util::CRefCounter
{
public:
    // Bits of the three flag bytes.
    enum TFlagA : uint8_t
    {
        ComputeBBox = 1 << 0,
        BBoxOutOfDate = 1 << 1,
        AccurateIntegration = 1 << 2,
        KeepEllapsedTimeForLife = 1 << 3,
        PresetFlag1 = 1 << 4,
        PresetFlag2 = 1 << 5,
        SharingLOD = 1 << 6,
        AutoLOD = 1 << 7,
    };
    enum TFlagB : uint8_t
    {
        EmitThreshold = 1 << 0,
        AutoLODSkipParticles = 1 << 1,
        StoredSettingB2 = 1 << 2,
        EmissionKernelFlag = 1 << 3,
        BypassIntegrationStepLimit = 1 << 4,
        ForceGlobalColorLighting = 1 << 5,
        AutoComputeDelayBeforeDeathTest = 1 << 6,
        AutoGrowLocated = 1 << 7,
    };
    enum TFlagC : uint8_t
    {
        MatrixJump = 1 << 0,
        PrevMatrixJump = 1 << 1,
    };

    // Values shared by every system and process of the library during one
    // pass (one pass runs at a time).
    static inline float integrationStep = 0.f;
    static inline float inverseTotalTime = 0.f;
    static inline float emissionStep = 0.f;
    static inline float emissionRatio = 0.f;
    static inline bool insideSimLoop = false;

    // The particles one process asks for during a sub-step, created at its
    // end; maxSize is the process's maximum noted at the start of the pass.
    class CSpawnVect : public Util::CRefCounter
    {
    public:
        std::vector<CPSSpawnRequest> requests;
        uint32_t maxSize = 0;
    };
    // The spawn list of process `index` (one table for every system; it only
    // grows, and a list stays where it is while the table grows).
    static CSpawnVect& getSpawnList(uint32_t index);

    CParticleSystem();
    ~CParticleSystem() override;
    CParticleSystem(const CParticleSystem&) = delete;
    CParticleSystem& operator=(const CParticleSystem&) = delete;

    // Runs one pass: 0 animates (sub-steps, emission, collisions, forces),
    // 1 and 2 draw the opaque and the blended renderers, 3 calls the tools
    // hooks. `shape` carries the process order shared by every system made
    // from it; null uses an order this system keeps for itself. Both are
    // computed once.
    virtual void step(uint32_t pass, float elapsed, CParticleSystemShape* shape);

    // Adds a process (owned from now on); false, with the process deleted and
    // a message logged, when it would make a bypassing system last forever.
    bool attach(CParticleSystemProcess* process);
    // Detaches and deletes a process.
    void remove(CParticleSystemProcess* process);

    // The system box in the system frame (recomputed when out of date).
    void getBBox(Util::CAABBox& box);
    // Stores `box` (system frame) as the system box and stops computing it
    // from the particles: the box is written with the system, so that view
    // culling of a new system does not wait for its first step.
    void setPrecomputedBBox(const Util::CAABBox& box);
    // Whether the box is computed from the particles (else it is stored).
    bool computesBBox() const { return (m_flagsA & ComputeBBox) != 0; }
    // Breadth-first order of the emission graph: every emitting process
    // before the processes it emits into; processes on a cycle are left out.
    void buildProcessOrder(std::vector<uint32_t>& order) const;
    // Longest possible life in seconds from the current particles; -1 when
    // infinite.
    float evalDuration() const;
    // Whether the system has a finite life; `culprit`, when given, gets the
    // bindable that makes it last forever (null for an emission loop).
    bool canFinish(CPSLocatedBindable** culprit = nullptr) const;
    // Whether some emitter's emitted types lead back to its own group.
    bool hasEmitterEmittingForever() const;
    // Applies one of the behaviour presets 0 to 9 (5: user defined) and
    // stores its number.
    void activatePresetBehaviour(int32_t preset);
    int32_t getPresetBehaviour() const { return m_preset; }
    int32_t getPresetWord1() const { return m_presetWord1; }
    int32_t getPresetWord2() const { return m_presetWord2; }
    // Turning the bypass on is refused (logged) unless the system can finish.
    void setBypassMaxNumIntegrationSteps(bool bypass);
    void collectTextures(CPSTextureList& textures, Driver3D::IDriver* driver);

    // Version 19; reading accepts every earlier version. Reading replaces the
    // processes and checks that every object the read made is owned exactly
    // once (EStreamFormat); a read that throws frees what it made. Settings
    // that would make one animation pass run without end are mended, with a
    // line logged: a time threshold that is not a number above 0 becomes
    // 0.15 s, one below minFileTimeThreshold that floor; a maximum of 0
    // integration steps becomes 1, one above maxFileIntegrationSteps that
    // cap; the stored bypass goes through setBypassMaxNumIntegrationSteps,
    // which refuses it for a system that cannot finish.
    void serial(Util::IMStream& f);
    // Owner pointers (a group's system, a bindable's group) point back to the
    // object that owns their holder. Inside a system's serial (either
    // direction) they are plain stream pointers: the owner may be met first
    // there, and the outermost system read checks that it owns everything
    // the read made (and frees it all when not). Outside one nothing would
    // own an owner made there, so the owner must have been met before in
    // the stream (Util::IMStream::serialBackPtr): an unknown id is refused.
    static bool isInSystemSerial();
    template <class T> static void serialOwnerPtr(Util::IMStream& f, T*& owner, const char* what)
    {
        if (isInSystemSerial())
            f.serialPtr(owner);
        else
            f.serialBackPtr(owner, what);
    }
    static constexpr float minFileTimeThreshold = 0.001f;
    static constexpr uint32_t maxFileIntegrationSteps = 256;

    // Device, set by the effect instance before each frame; not owned.
    void setDriver(Driver3D::IDriver* driver) { m_driver = driver; }
    Driver3D::IDriver* getDriver() const { return m_driver; }

    // Processes (owned). The list is filled by attach (groups and systems).
    uint32_t getNumProcesses() const { return static_cast<uint32_t>(m_processes.size()); }
    CParticleSystemProcess* getProcess(uint32_t index) const { return m_processes[index]; }

    // System matrix: keeps the pointer (not a copy) and its inverse. While
    // the system date is 0 the old system position follows the new one.
    void setSystemMatrix(const Util::CMatrix34* matrix);
    // The system matrix, the identity when none is set.
    const Util::CMatrix34& getSysMat() const;
    const Util::CMatrix34& getInvertedSysMat() const { return m_invertedSysMat; }
    // Translation of the system matrix, the origin when none is set.
    Util::CVector getSystemPosition() const;

    void setViewMatrix(const Util::CMatrix34& view);
    const Util::CMatrix34& getViewMat() const { return m_viewMat; }
    const Util::CMatrix34& getInvertedViewMat() const { return m_invertedViewMat; }

    // User matrix (not owned). Only while the user-matrix block exists (some
    // user counts); null unsets it.
    void setUserMatrix(const Util::CMatrix34* matrix);
    // The user matrix when set, else the system matrix, else the identity.
    const Util::CMatrix34* getUserMatrix() const;
    // The inverted user matrix when set, else the inverted system matrix.
    const Util::CMatrix34& getInvertedUserMatrix() const;
    bool hasUserMatrixBlock() const { return m_userMatrixBlock != nullptr; }
    uint32_t getUserMatrixUsageCount() const;
    // User-matrix bookkeeping: the block is created by the first user and
    // deleted when the count returns to 0; n = 0 does nothing.
    void addUserMatrixUsers(uint32_t n);
    void releaseUserMatrixUsers(uint32_t n);
    // Leaving mode 2 releases one user, entering it adds one.
    void matrixModeChanged(CParticleSystemProcess* process, int32_t oldMode, int32_t newMode);

    // Matrix converting positions of frame mode `source` into frame mode
    // `destination`; the identity for equal or unknown modes.
    const Util::CMatrix34* getConversionMatrix(int32_t destination, int32_t source) const;

    // Vector v and offset o such that dot(p, v) + o is the view depth of a
    // position p given in frame mode `frameMode`: 0 at the viewer, 1 at the
    // maximum view distance, whatever the scale of the frame's matrix.
    void computeViewDepthPlane(Util::CVector& v, float& offset, int32_t frameMode) const;

    // 2 when the system lies beyond the LOD ratio threshold along the view
    // depth axis, else 1.
    uint32_t getLOD() const;

    // Position offset of the system (of the user matrix) at `t` seconds into
    // the current pass; the user form gives the system's when no user matrix
    // is set.
    Util::CVector getSystemPosOffsetAt(float t) const;
    Util::CVector getUserPosOffsetAt(float t) const;

    // User parameters 0 to 3; an index above 3 reads or writes parameter 3.
    void setUserParam(uint32_t index, float value);
    float getUserParam(uint32_t index) const;

    // Binds user parameter `index` (0 to 3) to the named global float value;
    // an empty name unbinds. The bindings are freed when all four are unbound.
    void bindGlobalValueToUserParam(const std::string& globalValueName, uint32_t index);
    // Name bound to the parameter, empty when none.
    std::string getGlobalValueName(uint32_t index) const;
    static CGlobalValueHandle<float> getGlobalValueHandle(const std::string& name);
    static CGlobalValueHandle<Util::CVector> getGlobalVectorValueHandle(const std::string& name);

    // Bindables by external id (a multimap: several may share one id).
    void registerExternalID(uint32_t id, CPSLocatedBindable* bindable);
    // Removes the entry of that bindable under its current external id.
    void unregisterExternalID(CPSLocatedBindable* bindable);
    uint32_t getNumBindablesWithID(uint32_t id) const;
    // The n-th bindable registered under id, null when there are fewer.
    CPSLocatedBindable* getBindableByID(uint32_t id, uint32_t n) const;

    // Duration of the system: forgotten (-1) when automatic duration is on.
    void invalidateDuration();
    float getDuration() const { return m_duration; }

    float getSystemDate() const { return m_systemDate; }
    float getTimeThreshold() const { return m_timeThreshold; }
    void setTimeThreshold(float seconds) { m_timeThreshold = seconds; }
    uint32_t getMaxNumIntegrationSteps() const { return m_maxNumIntegrationSteps; }
    void setMaxNumIntegrationSteps(uint32_t n) { m_maxNumIntegrationSteps = n; }
    int32_t getTriangleCount() const { return m_triangleCount; }
    uint64_t getDrawDate() const { return m_drawDate; }
    void setLODStartRatio(float ratio) { m_lodStartRatio = ratio; }
    float getLODStartRatio() const { return m_lodStartRatio; }
    void setLODExponent(uint8_t exponent) { m_lodExponent = exponent; }
    uint8_t getLODExponent() const { return m_lodExponent; }
    void setMinAutoLODRatio(float ratio) { m_minAutoLODRatio = ratio; }
    float getMinAutoLODRatio() const { return m_minAutoLODRatio; }
    // Colour as a function of the relative viewer distance (owned; null for
    // white).
    void setDistanceColorMaker(CPSAttribMaker<Util::CRGBA>* maker);
    CPSAttribMaker<Util::CRGBA>* getDistanceColorMaker() const { return m_distanceColorMaker; }
    // Sets or clears bits of the flag bytes (the stored settings).
    void setFlagsA(uint8_t bits, bool on) { m_flagsA = on ? (m_flagsA | bits) : (m_flagsA & ~bits); }
    void setFlagsB(uint8_t bits, bool on) { m_flagsB = on ? (m_flagsB | bits) : (m_flagsB & ~bits); }
    void setFlagsC(uint8_t bits, bool on) { m_flagsC = on ? (m_flagsC | bits) : (m_flagsC & ~bits); }
    const Util::CVector& getSystemPosOffset() const { return m_sysPosOffset; }
    float getMaxViewDist() const { return m_maxViewDist; }
    void setMaxViewDist(float distance);
    float getLODRatioThreshold() const { return m_lodRatioThreshold; }
    void setLODRatioThreshold(float ratio) { m_lodRatioThreshold = ratio; }
    float getLODRatio() const { return m_lodRatio; }
    float getAutoLODDegradation() const { return m_autoLODDegradation; }
    uint8_t getFlagsA() const { return m_flagsA; }
    uint8_t getFlagsB() const { return m_flagsB; }
    uint8_t getFlagsC() const { return m_flagsC; }
    const Util::CRGBA& getGlobalColor() const { return m_globalColor; }
    const Util::CRGBA& getModulatedGlobalColor() const { return m_modulatedGlobalColor; }
    // No operation of the library changes the user colour (white).
    const Util::CRGBA& getUserColor() const { return m_userColor; }

private:
    friend class CPSLocated; // discarding a failed read empties the lists raw
    friend struct CParticleSystemTestAccess;

    struct CUserMatrixBlock
    {
        const Util::CMatrix34* userMatrix = nullptr;
        Util::CMatrix34 invertedUserMatrix;
        Util::CVector oldUserPos;
        Util::CVector userPosOffset;
        Util::CMatrix34 userToSystem;
        Util::CMatrix34 systemToUser;
        uint16_t userCount = 0;
    };

    // Recomputes the user-to-system and system-to-user matrices.
    void updateUserMatrixConversions();
    void animate(float elapsed, CParticleSystemShape* shape);
    // Number of sub-steps of an animation pass; sets the step values.
    uint32_t computeSubSteps(float elapsed);
    // Distance from the system to the viewer; with `updateRatio` also the
    // LOD ratio.
    float updateLODRatio(bool updateRatio);
    void updateAutoLOD();
    void updateGlobalColor(float distance);
    void stepLocated(CPSLocated& located);
    void draw(uint32_t pass, float elapsed);
    // Deletes the processes, the maker, the bindings, the user-matrix block
    // and the external ids (the start of a read).
    void clearForReading();
    void serialSettings(Util::IMStream& f, int version);
    // Brings a threshold and a maximum step count read from a file within
    // the bounds serial documents (logged).
    void mendIntegrationSettings();
    void serialGlobalValueBindings(Util::IMStream& f);

    Util::CVector m_bboxMin;
    Util::CVector m_bboxMax;
    Driver3D::IDriver* m_driver = nullptr;
    std::vector<CParticleSystemProcess*> m_processes;
    const Util::CMatrix34* m_sysMat = nullptr;
    Util::CMatrix34 m_invertedSysMat = Util::CMatrix34::Identity;
    Util::CVector m_oldSysPos;
    Util::CVector m_sysPosOffset;
    std::unique_ptr<CUserMatrixBlock> m_userMatrixBlock;
    Util::CMatrix34 m_viewMat = Util::CMatrix34::Identity;
    Util::CMatrix34 m_invertedViewMat = Util::CMatrix34::Identity;
    uint64_t m_drawDate = 0;
    std::string m_name;
    float m_timeThreshold = 0.15f;
    float m_systemDate = 0.f;
    uint32_t m_maxNumIntegrationSteps = 2;
    float m_lodRatioThreshold = 0.5f;
    float m_lodRatio = 0.f;
    float m_maxViewDist = 300.f;
    float m_minAutoLODRatio = 0.05f;
    float m_invMaxViewDist = 1.f / 300.f;
    float m_autoLODDegradation = 0.f;
    int32_t m_presetWord1 = 0;
    float m_duration = -1.f;
    int32_t m_triangleCount = 0;
    int32_t m_presetWord2 = 1;
    float m_userParams[4] = {0.f, 0.f, 0.f, 0.f};
    std::unique_ptr<CGlobalValueHandle<float>[]> m_globalValueBindings;
    int32_t m_preset = 5;
    std::multimap<uint32_t, CPSLocatedBindable*> m_externalIDs;
    float m_lodStartRatio = 0.1f;
    uint8_t m_lodExponent = 1;
    CPSAttribMaker<Util::CRGBA>* m_distanceColorMaker = nullptr;
    Util::CRGBA m_globalColor = Util::CRGBA::White;
    Util::CRGBA m_modulatedGlobalColor = Util::CRGBA::White;
    Util::CRGBA m_modulationColor = Util::CRGBA::White;
    Util::CRGBA m_userColor = Util::CRGBA::White;
    uint8_t m_flagsA = ComputeBBox | BBoxOutOfDate | AccurateIntegration | KeepEllapsedTimeForLife;
    uint8_t m_flagsB = StoredSettingB2 | EmissionKernelFlag | AutoComputeDelayBeforeDeathTest;
    uint8_t m_flagsC = MatrixJump | PrevMatrixJump;
    // The process order used without a shape, computed on first use.
    std::vector<uint32_t> m_ownProcessOrder;
};
} // namespace FXLIB

// A system pointer travels as its id, then, the first time, the system's own
// data without a class name.
template <> struct Util::isConcreteStreamClass<FXLIB::CParticleSystem> : std::true_type
{
};

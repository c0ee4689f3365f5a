// The particle system's serial form, version 19 (older versions read field by
// field): the draw date, the processes, the name, the integration and LOD
// settings, the stored box, the presets, the auto-LOD settings and the
// distance colour maker, the user-parameter bindings and the later flags.
#include "fxlib/particle_system.h"

#include "fxlib/ps_attrib_maker.h"
#include "fxlib/ps_located.h"
#include "fxlib/ps_located_bindable.h"
#include "util/log.h"
#include "util/matrix3.h"

#include <cmath>
#include <string>

namespace FXLIB
{
namespace
{
constexpr float defaultTimeThreshold = 0.15f;

// One byte holding 0 or 1 for bit `bit` of `flags`.
void serialFlag(Util::IMStream& f, uint8_t& flags, uint8_t bit)
{
    uint8_t value = (flags & bit) ? 1 : 0;
    f.serial(value);
    if (f.isReading())
        flags = value != 0 ? static_cast<uint8_t>(flags | bit) : static_cast<uint8_t>(flags & ~bit);
}

// Nesting depth of system reads: only the outermost one checks ownership and
// frees a failed read, and only when no other object's read encloses it (a
// force or renderer read first reaches its system through its owner group;
// the system must not free the object still being read: whoever started that
// read frees it with CPSLocated::discardRead).
int systemReadDepth = 0;

// Systems whose serial is running, in either direction.
int systemSerialDepth = 0;

struct CSerialDepth
{
    CSerialDepth() { ++systemSerialDepth; }
    ~CSerialDepth() { --systemSerialDepth; }
    CSerialDepth(const CSerialDepth&) = delete;
    CSerialDepth& operator=(const CSerialDepth&) = delete;
};

struct CReadDepth
{
    explicit CReadDepth(const Util::IMStream& f) : m_stream(f) { ++systemReadDepth; }
    ~CReadDepth() { --systemReadDepth; }
    bool outermost() const { return systemReadDepth == 1 && m_stream.getReadDepth() <= 1; }

private:
    const Util::IMStream& m_stream;
};
} // namespace

void CParticleSystem::clearForReading()
{
    delete m_distanceColorMaker;
    m_distanceColorMaker = nullptr;
    m_externalIDs.clear();
    for (CParticleSystemProcess* process : m_processes)
        delete process;
    m_processes.clear();
    m_globalValueBindings.reset();
    m_userMatrixBlock.reset();
}

bool CParticleSystem::isInSystemSerial()
{
    return systemSerialDepth > 0;
}

void CParticleSystem::serial(Util::IMStream& f)
{
    CSerialDepth inSerial;
    if (!f.isReading())
    {
        if (m_flagsB & AutoComputeDelayBeforeDeathTest)
            m_duration = evalDuration();
    }
    if (!f.isReading())
    {
        // Written on its own (not through a system pointer): record it, so
        // that the processes' owner pointers refer back to it.
        const int64_t id = f.writeId(this);
        if (!f.hasObject(id))
            f.recordObject(id, this);
        const int version = f.serialVersion(19);
        serialSettings(f, version);
        return;
    }

    CReadDepth depth(f);
    try
    {
        const int version = f.serialVersion(19);
        serialSettings(f, version);
        if (depth.outermost())
            CPSLocated::checkReadOwnership(f, this);
    }
    catch (...)
    {
        if (depth.outermost())
            CPSLocated::discardRead(f, this);
        throw;
    }
}

void CParticleSystem::serialSettings(Util::IMStream& f, int version)
{
    if (version < 19)
    {
        Util::CMatrix3 oldMatrix;
        f.serialMatrix3(oldMatrix);
        float unused[3] = {};
        for (float& value : unused)
            f.serial(value);
    }
    f.serial(m_drawDate);

    uint32_t count = static_cast<uint32_t>(m_processes.size());
    f.serial(count);
    if (f.isWriting())
    {
        for (CParticleSystemProcess* process : m_processes)
            f.serialPtr(process);
    }
    else
    {
        try
        {
            f.checkReadCount(count, 8);
        }
        catch (const Util::EStreamEndOfData& e)
        {
            throw Util::EStreamEndOfData(std::string("CParticleSystem: processes: ") + e.what());
        }
        clearForReading();
        for (uint32_t i = 0; i < count; ++i)
        {
            // Listed once read; a failing read is freed from the stream's
            // table.
            CParticleSystemProcess* process = nullptr;
            f.serialPtr(process);
            if (process)
                m_processes.push_back(process);
        }
        uint32_t users = 0;
        for (CParticleSystemProcess* process : m_processes)
            users += process->getUserMatrixUsageCount();
        addUserMatrixUsers(users);
    }

    if (version >= 2)
    {
        std::string name = m_name;
        f.serialString(name); // not kept when reading
    }
    if (version >= 3)
    {
        serialFlag(f, m_flagsA, AccurateIntegration);
        if (m_flagsA & AccurateIntegration)
        {
            serialFlag(f, m_flagsA, KeepEllapsedTimeForLife);
            f.serial(m_timeThreshold);
            f.serial(m_maxNumIntegrationSteps);
            if (f.isReading())
                mendIntegrationSettings();
        }
        f.serial(m_invMaxViewDist);
        f.serial(m_lodRatioThreshold);
        if (f.isReading())
            m_maxViewDist = 1.f / m_invMaxViewDist;
    }
    if (version >= 4)
    {
        serialFlag(f, m_flagsA, ComputeBBox);
        if (!(m_flagsA & ComputeBBox))
        {
            f.serialVersion(0);
            Util::CVector centre = (m_bboxMin + m_bboxMax) * 0.5f;
            Util::CVector half = (m_bboxMax - m_bboxMin) * 0.5f;
            f.serial(centre.x);
            f.serial(centre.y);
            f.serial(centre.z);
            f.serial(half.x);
            f.serial(half.y);
            f.serial(half.z);
            if (f.isReading())
            {
                m_bboxMin = centre - half;
                m_bboxMax = centre + half;
            }
        }
    }
    if (version >= 5)
    {
        serialFlag(f, m_flagsA, PresetFlag1);
        f.serial(m_presetWord1);
        if (m_presetWord1 != 0)
            f.serial(m_duration);
    }
    if (version >= 6)
        serialFlag(f, m_flagsA, PresetFlag2);
    if (version == 7)
    {
        uint8_t stored = m_presetWord2 != 0 ? 1 : 0;
        f.serial(stored);
        if (f.isReading())
        {
            m_presetWord2 = stored != 0 ? 1 : 0;
            m_preset = 5;
        }
    }
    if (version >= 8)
    {
        f.serial(m_presetWord2);
        f.serial(m_preset);
    }
    if (version >= 9)
    {
        serialFlag(f, m_flagsA, SharingLOD);
        serialFlag(f, m_flagsA, AutoLOD);
        if (m_flagsA & AutoLOD)
        {
            f.serial(m_lodStartRatio);
            f.serial(m_lodExponent);
            serialFlag(f, m_flagsB, AutoLODSkipParticles);
        }
        serialFlag(f, m_flagsB, EmitThreshold);
        f.serialOwnedPtr(m_distanceColorMaker);
    }
    if (version >= 11)
        serialFlag(f, m_flagsB, StoredSettingB2);
    if (version >= 12)
        serialGlobalValueBindings(f);
    if (version >= 13 && (m_flagsA & AutoLOD) && !(m_flagsA & SharingLOD))
        f.serial(m_minAutoLODRatio);
    if (version >= 14)
        serialFlag(f, m_flagsB, EmissionKernelFlag);
    if (version >= 15)
        serialFlag(f, m_flagsB, BypassIntegrationStepLimit);
    if (version >= 17)
        serialFlag(f, m_flagsB, ForceGlobalColorLighting);
    if (version >= 18)
        serialFlag(f, m_flagsB, AutoComputeDelayBeforeDeathTest);
    else if (f.isReading())
    {
        m_flagsB |= AutoComputeDelayBeforeDeathTest;
        m_duration = -1.f;
    }

    if (f.isReading())
    {
        m_triangleCount = 0;
        for (CParticleSystemProcess* process : m_processes)
            m_triangleCount += static_cast<int32_t>(process->getTriangleCount());
        // The bypass read goes through its setter, which refuses (and logs)
        // it for a system that cannot finish: such a system would sub-step
        // without bound. The setter's preset change is not the file's.
        if (m_flagsB & BypassIntegrationStepLimit)
        {
            const int32_t preset = m_preset;
            setFlagsB(BypassIntegrationStepLimit, false);
            setBypassMaxNumIntegrationSteps(true);
            m_preset = preset;
        }
        activatePresetBehaviour(m_preset);
        for (uint32_t i = 0; i < m_processes.size(); ++i)
            m_processes[i]->setIndex(i);
    }
}

void CParticleSystem::mendIntegrationSettings()
{
    if (!(m_timeThreshold > 0.f) || !std::isfinite(m_timeThreshold))
    {
        // Not a positive number: the sub-step count would be undefined.
        Util::debugPrintf("<CParticleSystem::serial> Bad time threshold %g in file, %g used",
                          static_cast<double>(m_timeThreshold), static_cast<double>(defaultTimeThreshold));
        m_timeThreshold = defaultTimeThreshold;
    }
    else if (m_timeThreshold < minFileTimeThreshold)
    {
        // Each pass sub-steps elapsed / threshold times when it may.
        Util::debugPrintf("<CParticleSystem::serial> Time threshold %g in file below %g s, %g used",
                          static_cast<double>(m_timeThreshold), static_cast<double>(minFileTimeThreshold),
                          static_cast<double>(minFileTimeThreshold));
        m_timeThreshold = minFileTimeThreshold;
    }
    if (m_maxNumIntegrationSteps == 0)
        m_maxNumIntegrationSteps = 1;
    else if (m_maxNumIntegrationSteps > maxFileIntegrationSteps)
    {
        Util::debugPrintf(
            "<CParticleSystem::serial> Maximum of %u integration steps in file above %u, %u used",
            m_maxNumIntegrationSteps, maxFileIntegrationSteps, maxFileIntegrationSteps);
        m_maxNumIntegrationSteps = maxFileIntegrationSteps;
    }
}

void CParticleSystem::serialGlobalValueBindings(Util::IMStream& f)
{
    uint8_t mask = 0;
    if (f.isWriting())
    {
        for (uint32_t i = 0; i < 4; ++i)
        {
            if (!getGlobalValueName(i).empty())
                mask |= static_cast<uint8_t>(1u << i);
        }
    }
    f.serial(mask);
    bool dropped = false;
    for (uint32_t i = 0; i < 8; ++i)
    {
        if (!(mask & (1u << i)))
            continue;
        std::string name = i < 4 ? getGlobalValueName(i) : std::string();
        f.serialString(name);
        if (!f.isReading())
            continue;
        if (i < 4)
            bindGlobalValueToUserParam(name, i);
        else
            dropped = true; // there are only four user parameters
    }
    if (dropped)
        Util::debugPrintf("<CParticleSystem::serial> Bindings of user parameters 4 to 7 in file ignored");
}
} // namespace FXLIB

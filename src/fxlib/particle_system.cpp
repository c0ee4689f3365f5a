/*
 * Holds the frames, view, parameters and lookup tables that a particle system's passes read.
 * Setting the system or user matrix caches its inverse and refreshes the conversions between the
 * two frames, so the later queries work from stored matrices. The block for the user frame exists
 * only while it has counted users, and without a user matrix the system matrix stands in. Named
 * global values live in process-wide maps, and handles to them can be bound to the four user
 * parameters.
 */
#include "fxlib/particle_system.h"

#include "fxlib/ps_attrib_maker.h"
#include "fxlib/ps_located_bindable.h"
#include "fxlib/ps_process.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace FXLIB
{
namespace
{
// Process-wide named values; built on first use so that no static
// initialiser can reach them unbuilt.
std::map<std::string, float>& globalFloatValues()
{
    static std::map<std::string, float> values;
    return values;
}

std::map<std::string, Util::CVector>& globalVectorValues()
{
    static std::map<std::string, Util::CVector> values;
    return values;
}

uint32_t clampUserParamIndex(uint32_t index)
{
    return std::min<uint32_t>(index, 3);
}
} // namespace

CParticleSystem::CParticleSystem() = default;

// The system owns its processes and its distance colour maker and frees both; the external id
// table only refers to bindables.
CParticleSystem::~CParticleSystem()
{
    for (CParticleSystemProcess* process : m_processes)
        delete process;
    m_processes.clear();
    delete m_distanceColorMaker;
    m_distanceColorMaker = nullptr;
}

// --- matrices -------------------------------------------------------------

void CParticleSystem::setSystemMatrix(const Util::CMatrix34* matrix)
{
    // Only the pointer is kept, so the matrix must outlive its use here, and a change made to it
    // in place needs another call to renew the cached inverse.
    m_sysMat = matrix;
    m_invertedSysMat = matrix ? matrix->inverted() : Util::CMatrix34::Identity;
    // Until an animation pass moves the date off zero, the old position follows the new one, so
    // placing the system does not count as movement.
    if (m_systemDate == 0.f)
        m_oldSysPos = getSystemPosition();
    updateUserMatrixConversions();
}

const Util::CMatrix34& CParticleSystem::getSysMat() const
{
    return m_sysMat ? *m_sysMat : Util::CMatrix34::Identity;
}

Util::CVector CParticleSystem::getSystemPosition() const
{
    return m_sysMat ? m_sysMat->t : Util::CVector();
}

void CParticleSystem::setViewMatrix(const Util::CMatrix34& view)
{
    m_viewMat = view;
    m_invertedViewMat = view.inverted();
}

void CParticleSystem::setUserMatrix(const Util::CMatrix34* matrix)
{
    assert(m_userMatrixBlock && "the user matrix is set only while something uses the user frame");
    if (!m_userMatrixBlock)
        return;
    m_userMatrixBlock->userMatrix = matrix;
    if (matrix)
    {
        m_userMatrixBlock->invertedUserMatrix = matrix->inverted();
        if (m_systemDate == 0.f)
            m_userMatrixBlock->oldUserPos = matrix->t;
    }
    updateUserMatrixConversions();
}

const Util::CMatrix34* CParticleSystem::getUserMatrix() const
{
    if (m_userMatrixBlock && m_userMatrixBlock->userMatrix)
        return m_userMatrixBlock->userMatrix;
    return &getSysMat();
}

const Util::CMatrix34& CParticleSystem::getInvertedUserMatrix() const
{
    if (m_userMatrixBlock && m_userMatrixBlock->userMatrix)
        return m_userMatrixBlock->invertedUserMatrix;
    return m_invertedSysMat;
}

void CParticleSystem::updateUserMatrixConversions()
{
    if (!m_userMatrixBlock || !m_userMatrixBlock->userMatrix)
        return;
    // The right-hand factor applies first: user coordinates go to world space and from there into
    // the system frame. The second product runs the same path backwards.
    m_userMatrixBlock->userToSystem = m_invertedSysMat * *m_userMatrixBlock->userMatrix;
    m_userMatrixBlock->systemToUser = m_userMatrixBlock->invertedUserMatrix * getSysMat();
}

uint32_t CParticleSystem::getUserMatrixUsageCount() const
{
    return m_userMatrixBlock ? m_userMatrixBlock->userCount : 0;
}

void CParticleSystem::addUserMatrixUsers(uint32_t n)
{
    if (n == 0)
        return;
    if (!m_userMatrixBlock)
        m_userMatrixBlock = std::make_unique<CUserMatrixBlock>();
    m_userMatrixBlock->userCount = static_cast<uint16_t>(m_userMatrixBlock->userCount + n);
}

void CParticleSystem::releaseUserMatrixUsers(uint32_t n)
{
    if (n == 0)
        return;
    assert(m_userMatrixBlock && m_userMatrixBlock->userCount >= n);
    if (!m_userMatrixBlock)
        return;
    // The last user takes the whole block with it, including the user matrix pointer, so pointers
    // into the block end here too.
    if (m_userMatrixBlock->userCount <= n)
        m_userMatrixBlock.reset();
    else
        m_userMatrixBlock->userCount = static_cast<uint16_t>(m_userMatrixBlock->userCount - n);
}

void CParticleSystem::matrixModeChanged(CParticleSystemProcess* process, int32_t oldMode, int32_t newMode)
{
    if (oldMode == newMode)
        return;
    // Mode 2 is the user frame, and a process in that mode counts as one user of the block.
    if (oldMode == 2)
        releaseUserMatrixUsers(1);
    if (newMode == 2)
        addUserMatrixUsers(1);
}

const Util::CMatrix34* CParticleSystem::getConversionMatrix(int32_t destination, int32_t source) const
{
    // Frame 0 is the system, 1 the world and 2 the user frame. Equal or unknown frames give the
    // identity, and so does system to user or back while no user matrix is set, since the two then
    // coincide. The result points at live matrices and not at a copy.
    const CUserMatrixBlock* block = m_userMatrixBlock.get();
    const bool userSet = block && block->userMatrix;
    switch (destination)
    {
    case 0:
        if (source == 1)
            return &m_invertedSysMat;
        if (source == 2)
            return userSet ? &block->userToSystem : &Util::CMatrix34::Identity;
        break;
    case 1:
        if (source == 0)
            return &getSysMat();
        if (source == 2)
            return getUserMatrix();
        break;
    case 2:
        if (source == 0)
            return userSet ? &block->systemToUser : &Util::CMatrix34::Identity;
        if (source == 1)
            return &getInvertedUserMatrix();
        break;
    default:
        break;
    }
    return &Util::CMatrix34::Identity;
}

// --- view queries -----------------------------------------------------------

void CParticleSystem::computeViewDepthPlane(Util::CVector& v, float& offset, int32_t frameMode) const
{
    // The plane in world space: depth(p) = dot(p, v) + offset.
    const Util::CVector worldV = m_invertedViewMat.m.getJ() * m_invMaxViewDist;
    // With the viewer at y = 10 looking along y and a maximum distance of 100, the vector is (0,
    // 0.01, 0) and the offset -0.1, so a point at y = 60 gets depth 0.5.
    const float worldOffset = -Util::dot(worldV, m_invertedViewMat.t);
    if (frameMode != 0 && frameMode != 2)
    {
        v = worldV;
        offset = worldOffset;
        return;
    }
    // Positions of the frame are world = F p + t, so the plane's vector is
    // F^T v: the depth stays the viewer's depth when F scales (moving the
    // direction by the inverse of F would divide it by the scale squared).
    const Util::CMatrix34& frame = frameMode == 0 ? getSysMat() : *getUserMatrix();
    v = frame.m.transposed() * worldV;
    offset = worldOffset + Util::dot(worldV, frame.t);
}

uint32_t CParticleSystem::getLOD() const
{
    // Depth is measured along the viewing axis, and its absolute value makes points behind the
    // viewer count like those in front. A depth of 60 out of 100 with a threshold of 0.5 gives 2,
    // the far level.
    const Util::CVector axis = m_invertedViewMat.m.getJ();
    const float depth = std::fabs(Util::dot(axis, getSystemPosition() - m_invertedViewMat.t));
    return depth * m_invMaxViewDist > m_lodRatioThreshold ? 2u : 1u;
}

Util::CVector CParticleSystem::getSystemPosOffsetAt(float t) const
{
    // inverseTotalTime comes from computeSubSteps, so t is a time within the current pass, counted
    // backwards. Once the offset has reached 0, a move of 4 over 0.1 s gives -1 for t = 0.025.
    return m_sysPosOffset - (getSystemPosition() - m_oldSysPos) * (inverseTotalTime * t);
}

Util::CVector CParticleSystem::getUserPosOffsetAt(float t) const
{
    const CUserMatrixBlock* block = m_userMatrixBlock.get();
    if (!block || !block->userMatrix)
        return getSystemPosOffsetAt(t);
    return block->userPosOffset - (block->userMatrix->t - block->oldUserPos) * (inverseTotalTime * t);
}

void CParticleSystem::setMaxViewDist(float distance)
{
    m_maxViewDist = distance;
    m_invMaxViewDist = 1.f / distance;
}

// --- user parameters and global values --------------------------------------

void CParticleSystem::setUserParam(uint32_t index, float value)
{
    m_userParams[clampUserParamIndex(index)] = value;
}

float CParticleSystem::getUserParam(uint32_t index) const
{
    return m_userParams[clampUserParamIndex(index)];
}

void CParticleSystem::bindGlobalValueToUserParam(const std::string& globalValueName, uint32_t index)
{
    assert(index < 4);
    if (index >= 4)
        return;
    // An empty name unbinds. The array goes once its last valid handle does, as animate takes its
    // presence as the sign that there may be values to copy.
    if (globalValueName.empty())
    {
        if (!m_globalValueBindings)
            return;
        m_globalValueBindings[index] = CGlobalValueHandle<float>();
        for (uint32_t i = 0; i < 4; ++i)
        {
            if (m_globalValueBindings[i].isValid())
                return;
        }
        m_globalValueBindings.reset();
        return;
    }
    if (!m_globalValueBindings)
        m_globalValueBindings = std::make_unique<CGlobalValueHandle<float>[]>(4);
    m_globalValueBindings[index] = getGlobalValueHandle(globalValueName);
}

std::string CParticleSystem::getGlobalValueName(uint32_t index) const
{
    if (!m_globalValueBindings || index >= 4 || !m_globalValueBindings[index].isValid())
        return std::string();
    return m_globalValueBindings[index].getName();
}

CGlobalValueHandle<float> CParticleSystem::getGlobalValueHandle(const std::string& name)
{
    auto& values = globalFloatValues();
    // An existing entry keeps its value and a new one starts at zero. The handle points into the
    // map, whose nodes stay in place as others are added.
    auto entry = values.emplace(name, 0.f).first;
    return CGlobalValueHandle<float>(&*entry);
}

CGlobalValueHandle<Util::CVector> CParticleSystem::getGlobalVectorValueHandle(const std::string& name)
{
    auto& values = globalVectorValues();
    auto entry = values.emplace(name, Util::CVector()).first;
    return CGlobalValueHandle<Util::CVector>(&*entry);
}

// --- external ids -------------------------------------------------------------

void CParticleSystem::registerExternalID(uint32_t id, CPSLocatedBindable* bindable)
{
    m_externalIDs.emplace(id, bindable);
}

void CParticleSystem::unregisterExternalID(CPSLocatedBindable* bindable)
{
    // The search uses the bindable's present id, so this has to run before the id changes.
    const auto range = m_externalIDs.equal_range(bindable->getExternalID());
    for (auto it = range.first; it != range.second; ++it)
    {
        if (it->second == bindable)
        {
            m_externalIDs.erase(it);
            return;
        }
    }
}

uint32_t CParticleSystem::getNumBindablesWithID(uint32_t id) const
{
    return static_cast<uint32_t>(m_externalIDs.count(id));
}

CPSLocatedBindable* CParticleSystem::getBindableByID(uint32_t id, uint32_t n) const
{
    auto range = m_externalIDs.equal_range(id);
    for (auto it = range.first; it != range.second; ++it, --n)
    {
        if (n == 0)
            return it->second;
    }
    return nullptr;
}

void CParticleSystem::invalidateDuration()
{
    if (m_flagsB & AutoComputeDelayBeforeDeathTest)
        m_duration = -1.f;
}
} // namespace FXLIB

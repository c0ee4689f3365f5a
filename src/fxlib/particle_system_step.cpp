// The passes of a particle system: the animation pass (sub-steps, the
// process order, the per-group sub-step sequence) and the draw passes with
// the global colour; the box, the process order, the duration, the presets
// and the process list.
#include "fxlib/particle_system.h"

#include "fxlib/particle_system_shape.h"
#include "fxlib/ps_attrib_maker.h"
#include "fxlib/ps_emitter.h"
#include "fxlib/ps_located.h"
#include "fxlib/ps_located_bindable.h"
#include "ps_scratch.h"
#include "util/log.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <deque>
#include <set>
#include <utility>

namespace FXLIB
{
namespace
{
// One set of lists serves all systems in the program, with slot i used by the process at index i
// of whichever system is running. The elements are pointers, so a list obtained from getSpawnList
// stays where it is when the vector grows.
std::vector<Util::CSmartPtr<CParticleSystem::CSpawnVect>>& spawnLists()
{
    static std::vector<Util::CSmartPtr<CParticleSystem::CSpawnVect>> lists;
    return lists;
}

void growSpawnLists(size_t count)
{
    auto& lists = spawnLists();
    while (lists.size() < count)
        lists.push_back(Util::CSmartPtr<CParticleSystem::CSpawnVect>(new CParticleSystem::CSpawnVect));
}

CPSLocated* asLocated(CParticleSystemProcess* process)
{
    return process && process->isLocated() ? static_cast<CPSLocated*>(process) : nullptr;
}

template <class F> void forEachEmitter(const CPSLocated& located, F&& f)
{
    for (uint32_t k = 0; k < located.getNumBindables(); ++k)
    {
        CPSLocatedBindable* bindable = located.getBindable(k);
        if (bindable->getKind() == PSEmitter)
            f(static_cast<CPSEmitter*>(bindable));
    }
}
} // namespace

CParticleSystem::CSpawnVect& CParticleSystem::getSpawnList(uint32_t index)
{
    growSpawnLists(static_cast<size_t>(index) + 1);
    return *spawnLists()[index];
}

// Pass 0 animates, and passes 1 and 2 draw. Pass 3 hands the whole elapsed time to the processes
// without splitting it. Other numbers only reset the emission ratio.
void CParticleSystem::step(uint32_t pass, float elapsed, CParticleSystemShape* shape)
{
    switch (pass)
    {
    case 0:
        animate(elapsed, shape);
        break;
    case 1:
    case 2:
        draw(pass, elapsed);
        break;
    case 3:
        integrationStep = elapsed;
        emissionStep = elapsed;
        emissionRatio = 1.f;
        for (CParticleSystemProcess* process : m_processes)
            process->step(3);
        break;
    default:
        emissionRatio = 0.f;
        break;
    }
}

// Splits the elapsed time so that no sub-step exceeds the threshold, unless the step limit
// intervenes. With a threshold of 0.15, 0.5 s needs ceil(3.33) = 4 sub-steps of 0.125 s. Limited
// to 2, they last 0.25 s each, or 0.15 s when KeepEllapsedTimeForLife is set, and then only 0.3 s
// are integrated. The elapsed time must be above zero, which animate checks first.
uint32_t CParticleSystem::computeSubSteps(float elapsed)
{
    uint32_t n = 1;
    integrationStep = elapsed;
    inverseTotalTime = 1.f / elapsed;
    if ((m_flagsA & AccurateIntegration) && elapsed > m_timeThreshold)
    {
        const double steps = std::ceil(static_cast<double>(elapsed) / m_timeThreshold);
        n = steps >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(steps);
        if (!(m_flagsB & BypassIntegrationStepLimit) && n > m_maxNumIntegrationSteps)
        {
            n = m_maxNumIntegrationSteps;
            if (m_flagsA & KeepEllapsedTimeForLife)
            {
                integrationStep = m_timeThreshold;
                inverseTotalTime = 1.f / (static_cast<float>(n) * m_timeThreshold);
            }
            else
                integrationStep = elapsed / static_cast<float>(n);
        }
        else
            integrationStep = elapsed / static_cast<float>(n);
    }
    return n;
}

// The ratio is 1 at the viewer and 0 at the maximum distance or beyond. The distance is returned
// either way, as draw needs it for the colour even when it leaves the ratio alone.
float CParticleSystem::updateLODRatio(bool updateRatio)
{
    const float d = (getSystemPosition() - m_invertedViewMat.t).norm();
    if (updateRatio)
        m_lodRatio = std::min(1.f, std::max(0.f, 1.f - d * m_invMaxViewDist));
    return d;
}

// The degradation factor is 1 up to the start ratio and falls to m_minAutoLODRatio at full
// distance. With a start of 0.5, an exponent of 2, a minimum of 0.2 and r = 0.75, t0 is 0.5, t is
// 0.25 and the factor is 0.25 * 0.8 + 0.2 = 0.4.
void CParticleSystem::updateAutoLOD()
{
    const float r = 1.f - m_lodRatio;
    // With the ratio clamped to 0..1, r is at most 1, so a start ratio of 1 ends here and the
    // division below does not meet a zero divisor.
    if (!(r > m_lodStartRatio))
    {
        m_autoLODDegradation = 1.f;
        return;
    }
    const float t0 = std::min(1.f, std::max(0.f, (r - 1.f) / (m_lodStartRatio - 1.f)));
    float t = t0;
    for (uint32_t k = 1; k < m_lodExponent; ++k)
        t *= t0;
    const float degradation = t * (1.f - m_minAutoLODRatio) + m_minAutoLODRatio;
    m_autoLODDegradation = degradation < 0.f ? 0.f : degradation;
}

// Runs one animation pass. The sub-step sizes are settled first because the position offsets and
// the emission step derive from them; analytic groups are placed and the old positions renewed
// only after the last sub-step, since each sub-step measures the move against those old positions.
void CParticleSystem::animate(float elapsed, CParticleSystemShape* shape)
{
    if (!(elapsed > 0.f))
        return;
    if (m_globalValueBindings)
    {
        for (uint32_t i = 0; i < 4; ++i)
        {
            if (m_globalValueBindings[i].isValid())
                m_userParams[i] = m_globalValueBindings[i].get();
        }
    }
    m_flagsA |= BBoxOutOfDate;
    const uint32_t n = computeSubSteps(elapsed);
    updateLODRatio(true);
    if ((m_flagsA & AutoLOD) && !(m_flagsA & SharingLOD))
        updateAutoLOD();

    // Interpolation: the offset starts at minus the whole move and reaches 0
    // after the last sub-step; a jump shows no trail.
    CUserMatrixBlock* user = m_userMatrixBlock.get();
    const bool userSet = user && user->userMatrix;
    if (m_flagsC & (MatrixJump | PrevMatrixJump))
    {
        m_sysPosOffset = Util::CVector();
        m_oldSysPos = getSystemPosition();
        if (userSet)
        {
            user->userPosOffset = Util::CVector();
            user->oldUserPos = user->userMatrix->t;
        }
    }
    else
    {
        m_sysPosOffset = m_oldSysPos - getSystemPosition();
        if (userSet)
            user->userPosOffset = user->oldUserPos - user->userMatrix->t;
    }

    // The two steps differ only when EmitThreshold is set and the limited step was held at the
    // threshold. With 0.5 s cut to 2 steps of 0.15 s, emission advances by 0.25 s and the ratio is
    // about 1.67; in the other cases it is 1.
    emissionStep = (m_flagsB & EmitThreshold) ? elapsed / static_cast<float>(n) : integrationStep;
    emissionRatio = emissionStep / integrationStep;

    std::vector<uint32_t>& order = shape ? shape->getProcessOrder() : m_ownProcessOrder;
    if (order.empty())
        buildProcessOrder(order);

    insideSimLoop = true;
    growSpawnLists(m_processes.size());
    for (CParticleSystemProcess* process : m_processes)
    {
        CPSLocated* located = asLocated(process);
        if (!located)
            continue;
        if (located->getFlags() & CPSLocated::LODCountReduction)
            located->reduceParticleCountForLOD();
        // The spawn lists are shared between systems, so the limit has to be set anew for each
        // group before the first sub-step.
        getSpawnList(located->getIndex()).maxSize = located->getMaxSize();
    }

    for (uint32_t k = 0; k < n; ++k)
    {
        // Over four equal sub-steps a move of 4 takes the offset from -4 through -3, -2 and -1 to
        // 0, so each group is stepped with the system at its place for that moment.
        const float share = inverseTotalTime * integrationStep;
        m_sysPosOffset += (getSystemPosition() - m_oldSysPos) * share;
        if (userSet)
            user->userPosOffset += (user->userMatrix->t - user->oldUserPos) * share;
        for (uint32_t index : order)
        {
            if (index < m_processes.size())
            {
                if (CPSLocated* located = asLocated(m_processes[index]))
                    stepLocated(*located);
            }
        }
        m_systemDate += emissionStep;
        for (CParticleSystemProcess* process : m_processes)
            process->step(0);
    }

    // Analytic groups get their positions from the date, so one placement after the last sub-step
    // replaces the integration and forces that stepLocated leaves out for them.
    for (CParticleSystemProcess* process : m_processes)
    {
        if (process->isMotionAnalytic())
            process->moveAnalytically(m_systemDate);
    }
    m_triangleCount = 0;
    for (CParticleSystemProcess* process : m_processes)
        m_triangleCount += static_cast<int32_t>(process->getTriangleCount());

    insideSimLoop = false;
    m_oldSysPos = getSystemPosition();
    if (userSet)
        user->oldUserPos = user->userMatrix->t;
    // PrevMatrixJump repeats the jump flag one pass late, so interpolation stays off for one more
    // pass after MatrixJump is cleared.
    m_flagsC = (m_flagsC & MatrixJump) ? (m_flagsC | PrevMatrixJump) : (m_flagsC & ~PrevMatrixJump);
    emissionRatio = 0.f;
}

// Advances one group by a sub-step. Existing particles move, age and emit first, then the
// requested newcomers are added, and forces come last so that they reach both. Dead particles
// leave at the end of each part, after collisions, so indices hold steady while a part runs.
void CParticleSystem::stepLocated(CPSLocated& located)
{
    std::vector<int32_t>& killIndex = PSScratch::killIndex();
    if (killIndex.size() < located.getMaxSize())
        killIndex.resize(located.getMaxSize(), -1);
    const bool collisions = located.getNextPos() != nullptr;
    const bool parametric = located.isMotionAnalytic();
    if (located.getSize() != 0)
    {
        if (collisions)
            CPSLocated::resetCollisions(located.getSize());
        if (!parametric)
            located.integrateSingle();
        located.updateLife();
        located.processEmitters(0, false);
        if (collisions)
            located.updateCollisions();
        if (!PSScratch::killList().empty())
            located.removeDeadParticles();
    }
    if (!getSpawnList(located.getIndex()).requests.empty())
    {
        // Newcomers start at the old size, so computeCollisions and processEmitters begin there
        // and do not handle the older particles a second time.
        const uint32_t before = located.getSize();
        located.processSpawnRequests();
        if (located.getSize() != before)
        {
            if (located.getNextPos())
            {
                CPSLocated::resetCollisions(located.getSize());
                located.computeCollisions(before, PSScratch::spawnPositions().data(),
                                          located.getPos().data());
            }
            located.processEmitters(before, true);
            if (located.getNextPos())
                located.updateCollisions();
        }
        if (!PSScratch::killList().empty())
            located.removeDeadParticles();
    }
    if (!parametric)
        located.applyForces();
}

// Drawing treats the elapsed time as one undivided step. The level-of-detail ratio is renewed only
// when SharingLOD is set; otherwise the one from the animation pass stands.
void CParticleSystem::draw(uint32_t pass, float elapsed)
{
    integrationStep = elapsed;
    emissionStep = elapsed;
    emissionRatio = 1.f;
    const float d = updateLODRatio((m_flagsA & SharingLOD) != 0);
    updateGlobalColor(d);
    ++m_drawDate;
    for (CParticleSystemProcess* process : m_processes)
        process->step(pass);
    emissionRatio = 0.f;
}

// The distance, scaled to 0..1, picks the colour, with white in place of a missing maker. The user
// colour goes in before the modulation colour, so the result without the latter stays available.
void CParticleSystem::updateGlobalColor(float distance)
{
    const float x = std::min(1.f, std::max(0.f, distance * m_invMaxViewDist));
    Util::CRGBA color = m_distanceColorMaker ? m_distanceColorMaker->valueAt(x) : Util::CRGBA::White;
    m_globalColor.modulate(color, m_userColor);
    m_modulatedGlobalColor.modulate(m_globalColor, m_modulationColor);
}

// Takes ownership of the maker. Handing in the present one changes nothing, since freeing it first
// would leave a dangling pointer.
void CParticleSystem::setDistanceColorMaker(CPSAttribMaker<Util::CRGBA>* maker)
{
    if (maker == m_distanceColorMaker)
        return;
    delete m_distanceColorMaker;
    m_distanceColorMaker = maker;
}

// --- box, order, duration -------------------------------------------------------

void CParticleSystem::setPrecomputedBBox(const Util::CAABBox& box)
{
    // animate raises BBoxOutOfDate again, but with ComputeBBox cleared getBBox ignores it and
    // keeps returning this box.
    m_flagsA &= static_cast<uint8_t>(~(ComputeBBox | BBoxOutOfDate));
    m_bboxMin = box.min;
    m_bboxMax = box.max;
}

// Recomputes the box only when it is flagged out of date, as each animation pass does, by joining
// the processes' boxes in the system frame. If no process has a box, it shrinks to a single point.
void CParticleSystem::getBBox(Util::CAABBox& box)
{
    if ((m_flagsA & ComputeBBox) && (m_flagsA & BBoxOutOfDate))
    {
        bool any = false;
        Util::CAABBox result;
        for (CParticleSystemProcess* process : m_processes)
        {
            Util::CAABBox local;
            if (!process->computeBoundingBox(local))
                continue;
            const Util::CAABBox inSystem =
                local.transformed(*getConversionMatrix(0, process->getFrameMode()));
            if (!any)
                result = inSystem;
            else
            {
                Util::CAABBox merged;
                result.computeUnion(inSystem, merged);
                result = merged;
            }
            any = true;
        }
        m_bboxMin = any ? result.min : Util::CVector();
        m_bboxMax = any ? result.max : Util::CVector();
        m_flagsA &= static_cast<uint8_t>(~BBoxOutOfDate);
    }
    box = Util::CAABBox(m_bboxMin, m_bboxMax);
}

// Sorts the processes so that an emitting group comes before the groups it emits into, whose spawn
// requests can then be served in the same sub-step. It counts incoming emitters, queues the
// processes with none and releases a target once its last emitter is passed. If A emits into B and
// B into C, the order is A, B, C wherever they stand in the list. Groups on an emission cycle
// never drop to zero and are left out.
void CParticleSystem::buildProcessOrder(std::vector<uint32_t>& order) const
{
    order.clear();
    const uint32_t count = static_cast<uint32_t>(m_processes.size());
    std::vector<uint32_t> incoming(count, 0);
    auto indexOf = [this](const CPSLocated* located) -> int64_t
    {
        for (size_t i = 0; i < m_processes.size(); ++i)
        {
            if (m_processes[i] == located)
                return static_cast<int64_t>(i);
        }
        return -1;
    };
    for (CParticleSystemProcess* process : m_processes)
    {
        if (const CPSLocated* located = asLocated(process))
        {
            forEachEmitter(*located,
                           [&](CPSEmitter* emitter)
                           {
                               const int64_t target = indexOf(emitter->getEmittedType());
                               if (target >= 0)
                                   ++incoming[static_cast<size_t>(target)];
                           });
        }
    }
    std::deque<uint32_t> queue;
    for (uint32_t i = 0; i < count; ++i)
    {
        if (incoming[i] == 0)
            queue.push_back(i);
    }
    while (!queue.empty())
    {
        const uint32_t current = queue.front();
        queue.pop_front();
        order.push_back(current);
        if (const CPSLocated* located = asLocated(m_processes[current]))
        {
            forEachEmitter(*located,
                           [&](CPSEmitter* emitter)
                           {
                               const int64_t target = indexOf(emitter->getEmittedType());
                               if (target >= 0 && --incoming[static_cast<size_t>(target)] == 0)
                                   queue.push_back(static_cast<uint32_t>(target));
                           });
        }
    }
}

// Estimates how long the system lasts, or gives -1 when a group that has particles is immortal and
// holds a particle bindable. The first loop takes the lives of particles already present and
// collects the groups that emit; the second follows the emission chains and adds up the times. A
// group living 2 s that emits one living 3 s gives 2 + 3 = 5 s.
float CParticleSystem::evalDuration() const
{
    float duration = 0.f;
    std::vector<std::pair<float, CPSLocated*>> stack;
    for (CParticleSystemProcess* process : m_processes)
    {
        CPSLocated* located = asLocated(process);
        if (!located || located->getSize() == 0)
            continue;
        bool emitterFound = false;
        for (uint32_t k = 0; k < located->getNumBindables(); ++k)
        {
            const CPSLocatedBindable* bindable = located->getBindable(k);
            if (bindable->getKind() == PSParticle)
            {
                if (located->isImmortal())
                    return -1.f;
                duration = std::max(duration, located->getMaxLife());
            }
            else if (bindable->getKind() == PSEmitter && !emitterFound)
            {
                emitterFound = true;
                stack.emplace_back(0.f, located);
            }
        }
    }

    std::set<const CPSLocated*> visited;
    while (!stack.empty())
    {
        const float t = stack.back().first;
        CPSLocated* const located = stack.back().second;
        stack.pop_back();
        // Marking visited groups ends the walk on emission cycles, as a marked group is not pushed
        // again.
        visited.insert(located);
        const bool mortal = !located->isImmortal();
        bool pushed = false;
        forEachEmitter(*located,
                       [&](CPSEmitter* emitter)
                       {
                           CPSLocated* emitted = emitter->getEmittedType();
                           if (!emitted || visited.count(emitted))
                               return;
                           float next = t;
                           // A mortal emitter may emit as late as its own death. For an immortal
                           // one the end of regular emission counts: a delay of 1 s and 4
                           // emissions with a period of 0.5 s add 3 s. A maximum count of 0 adds
                           // the delay alone.
                           if (mortal)
                               next = t + located->getMaxLife();
                           else if (emitter->getEmissionType() == CPSEmitter::regular)
                           {
                               next = t + emitter->getEmissionDelay();
                               if (emitter->getMaxEmissionCount() != 0)
                               {
                                   const float period = emitter->getPeriodMaker()
                                                            ? emitter->getPeriodMaker()->getMaxValue()
                                                            : emitter->getPeriod();
                                   next += period * static_cast<float>(emitter->getMaxEmissionCount());
                               }
                           }
                           stack.emplace_back(next, emitted);
                           pushed = true;
                       });
        // When something was pushed, the end of the chain decides, as its start time already
        // includes this group's life.
        if (!pushed)
            duration = std::max(duration, mortal ? t + located->getMaxLife() : t);
    }
    return duration;
}

bool CParticleSystem::hasEmitterEmittingForever() const
{
    for (CParticleSystemProcess* process : m_processes)
    {
        const CPSLocated* located = asLocated(process);
        if (!located)
            continue;
        bool loops = false;
        forEachEmitter(*located, [&loops](CPSEmitter* emitter) { loops = loops || emitter->checkLoop(); });
        if (loops)
            return true;
    }
    return false;
}

// A system can finish when no emitter loops and no immortal group holds a particle bindable or
// emits forever. The culprit is the first such bindable found in an immortal group; for a loop it
// stays null.
bool CParticleSystem::canFinish(CPSLocatedBindable** culprit) const
{
    if (culprit)
        *culprit = nullptr;
    if (hasEmitterEmittingForever())
        return false;
    for (CParticleSystemProcess* process : m_processes)
    {
        const CPSLocated* located = asLocated(process);
        if (!located || !located->isImmortal())
            continue;
        for (uint32_t k = 0; k < located->getNumBindables(); ++k)
        {
            CPSLocatedBindable* bindable = located->getBindable(k);
            const bool forever =
                bindable->getKind() == PSParticle ||
                (bindable->getKind() == PSEmitter && static_cast<CPSEmitter*>(bindable)->testEmitForever());
            if (forever)
            {
                if (culprit)
                    *culprit = bindable;
                return false;
            }
        }
    }
    return true;
}

// --- presets and the bypass --------------------------------------------------------

void CParticleSystem::activatePresetBehaviour(int32_t preset)
{
    struct CPreset
    {
        bool flag1, flag2;
        int32_t word1, word2;
        bool bypass, emitThreshold;
    };
    static const CPreset presets[10] = {
        {false, false, 0, 0, false, false}, {false, false, 0, 1, false, false},
        {true, false, 1, 2, true, false},   {false, false, 1, 0, false, false},
        {true, true, 1, 0, false, false},   {false, false, 0, 0, false, false}, // 5: unused
        {false, false, 0, 0, false, true},  {true, false, 1, 2, false, false},
        {false, false, 0, 2, false, true},  {false, false, 1, 0, false, true},
    };
    // Preset 5 and numbers out of range only get stored and leave the settings alone;
    // setBypassMaxNumIntegrationSteps stores 5 when it changes the bypass.
    if (preset >= 0 && preset <= 9 && preset != 5)
    {
        const CPreset& p = presets[preset];
        setFlagsA(PresetFlag1, p.flag1);
        setFlagsA(PresetFlag2, p.flag2);
        m_presetWord1 = p.word1;
        m_presetWord2 = p.word2;
        if (p.bypass)
            setBypassMaxNumIntegrationSteps(true);
        else
            setFlagsB(BypassIntegrationStepLimit, false);
        setFlagsB(EmitThreshold, p.emitThreshold);
    }
    // This comes last because the bypass setter above puts 5 into m_preset.
    m_preset = preset;
}

void CParticleSystem::setBypassMaxNumIntegrationSteps(bool bypass)
{
    const bool current = (m_flagsB & BypassIntegrationStepLimit) != 0;
    if (bypass == current)
        return;
    if (bypass && !canFinish())
    {
        Util::debugPrintf("<CParticleSystem::setBypassMaxNumIntegrationSteps> Can't set flag to true. The "
                          "system must have a finite duration");
        return;
    }
    setFlagsB(BypassIntegrationStepLimit, bypass);
    m_preset = 5;
}

// --- processes ------------------------------------------------------------------

bool CParticleSystem::attach(CParticleSystemProcess* process)
{
    assert(process);
    // canFinish looks through m_processes, so the process has to be in the list before the test.
    m_processes.push_back(process);
    process->setOwner(this);
    process->setIndex(static_cast<uint32_t>(m_processes.size() - 1));
    if ((m_flagsB & BypassIntegrationStepLimit) && !canFinish())
    {
        // remove also deletes the process, so after a false return the caller's pointer is no
        // longer valid.
        remove(process);
        Util::debugPrintf(
            "<void CParticleSystem::attach> Can't attach object : this causes the system to last "
            "forever, and it has been flagged with 'BypassMaxNumIntegrationSteps'. Object is not "
            "attached");
        return false;
    }
    invalidateDuration();
    return true;
}

// Detaches the process and deletes it. The ones behind it move up a place, so the indices are
// handed out again, since spawn lists are looked up by index.
void CParticleSystem::remove(CParticleSystemProcess* process)
{
    auto found = std::find(m_processes.begin(), m_processes.end(), process);
    assert(found != m_processes.end());
    if (found == m_processes.end())
        return;
    process->setOwner(nullptr);
    m_processes.erase(found);
    delete process;
    invalidateDuration();
    for (uint32_t i = 0; i < m_processes.size(); ++i)
        m_processes[i]->setIndex(i);
}

void CParticleSystem::collectTextures(CPSTextureList& textures, Driver3D::IDriver* driver)
{
    for (CParticleSystemProcess* process : m_processes)
        process->collectTextures(textures, driver);
}
} // namespace FXLIB

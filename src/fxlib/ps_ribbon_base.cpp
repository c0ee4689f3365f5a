/*
 * Records a trail of past positions for each particle of the owner group and turns it into ribbon
 * points. Each particle has one block of slots in m_samples: age sampling keeps slot 0 on the
 * particle and shifts the block when its age crosses a multiple of segDuration, while ring
 * sampling uses one head and one list of dates for the whole group. The creation, deletion and
 * capacity callbacks keep blocks matched to the owner's indices. updateTails records positions,
 * and updateLOD sets the segment count and spacing that getTailPositions then uses.
 */
#include "fxlib/ps_ribbon_base.h"

#include "fxlib/particle_system.h"
#include "fxlib/ps_located.h"
#include "fxlib/ps_maker_numeric.h"
#include "util/log.h"
#include "util/matrix34.h"
#include "util/stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace FXLIB
{
using Util::CVector;

namespace
{
CVector mix(const CVector& a, const CVector& b, float u)
{
    return (1.f - u) * a + u * b;
}

// Cubic Hermite between a and b with tangents ta and tb.
CVector hermite(const CVector& a, const CVector& b, const CVector& ta, const CVector& tb, float u)
{
    const float u2 = u * u, u3 = u2 * u;
    return (2 * u3 - 3 * u2 + 1) * a + (3 * u2 - 2 * u3) * b + (u3 - 2 * u2 + u) * ta + (u3 - u2) * tb;
}

void put(uint8_t*& out, uint32_t stride, const CVector& p)
{
    std::memcpy(out, &p, sizeof(CVector));
    out += stride;
}

void setPoint(float h[4], const CVector& p, float date)
{
    h[0] = p.x;
    h[1] = p.y;
    h[2] = p.z;
    h[3] = date;
}

CVector pointOf(const float h[4])
{
    return CVector(h[0], h[1], h[2]);
}

void logOnce(bool& logged, const char* text)
{
    if (logged)
        return;
    logged = true;
    Util::debugPrintf("%s", text);
}
} // namespace

CPSRibbonBase::CPSRibbonBase() = default;

int32_t CPSRibbonBase::getTailFrameMode() const
{
    if (tailFrame <= 2)
        return int32_t(tailFrame);
    return getOwner() ? getOwner()->getFrameMode() : 0;
}

const Util::CMatrix34* CPSRibbonBase::tailConversion() const
{
    const int32_t mode = getOwner() ? getOwner()->getFrameMode() : 0;
    const CParticleSystem* system = getOwnerSystem();
    if (mode == getTailFrameMode() || !system)
        return nullptr;
    return system->getConversionMatrix(getTailFrameMode(), mode);
}

CVector CPSRibbonBase::toTailFrame(const CVector& p, int32_t mode) const
{
    const int32_t tailMode = getTailFrameMode();
    const CParticleSystem* system = getOwnerSystem();
    if (mode == tailMode || !system)
        return p;
    const Util::CMatrix34* m = system->getConversionMatrix(tailMode, mode);
    return m ? *m * p : p;
}

void CPSRibbonBase::sanitize()
{
    static bool durationLogged = false, countLogged = false;
    // The negated test also catches NaN, for which > is false; infinity needs isfinite. Later code
    // divides by segDuration.
    if (!(segDuration > 0.f) || !std::isfinite(segDuration))
    {
        logOnce(durationLogged, "<CPSRibbonBase> segment duration is not a positive number: 0.02 s used");
        segDuration = defaultSegDuration;
    }
    if (tailNbSegs == 0)
    {
        logOnce(countLogged, "<CPSRibbonBase> a tail of 0 segments: 1 segment used");
        tailNbSegs = 1;
    }
}

void CPSRibbonBase::serial(Util::IMStream& f)
{
    CPSParticle::serial(f);
    const int version = f.serialVersion(3);
    // The sampling kind is settled first because checkFileTails and resizeTails below depend on
    // it; streams older than version 3 are read as age sampled.
    if (version >= 3)
        f.serial(ageSampling);
    else if (f.isReading())
        ageSampling = true;
    f.serial(segmentMode);
    f.serial(interpolation);
    f.serial(tailNbSegs);
    if (f.isReading() && tailNbSegs > maxTailNbSegs)
    {
        const uint32_t read = tailNbSegs;
        tailNbSegs = 8;
        throw Util::EStreamFormat("CPSRibbonBase: " + std::to_string(read) + " tail segments (at most " +
                                  std::to_string(maxTailNbSegs) + ")");
    }
    f.serial(segDuration);
    if (f.isReading())
        sanitize();
    if (segmentMode == 1)
    {
        // segLength is derived rather than stored: a tailLength of 2 over 8 segments gives 0.25.
        // sanitize has already made the count non-zero.
        f.serial(tailLength);
        if (f.isReading())
            segLength = tailLength / float(tailNbSegs);
    }
    if (f.isReading() && getOwner())
    {
        checkFileTails(tailNbSegs);
        resizeTails(getOwner()->getMaxSize());
    }
    if (version >= 1)
        f.serial(lodDegradation);
    if (version >= 2)
        f.serial(tailFrame);
}

void CPSRibbonBase::checkFileTails(uint32_t segments) const
{
    // Both counts come from the file: their product is bounded on its own.
    if (!getOwner())
        return;
    // N segments need N + 1 ends, and the ring one more because its newest gap is still filling: 8
    // segments take 9 points with age sampling, 10 with the ring. The 64-bit product cannot wrap.
    const uint64_t block = uint64_t(std::max<uint32_t>(segments, 1)) + (ageSampling ? 1 : 2);
    if (uint64_t(getOwner()->getMaxSize()) * block > maxTailPoints)
        throw Util::EStreamFormat("CPSRibbonBase: tails of " + std::to_string(block) + " points for " +
                                  std::to_string(getOwner()->getMaxSize()) + " particles (at most " +
                                  std::to_string(maxTailPoints) + " points in all)");
}

void CPSRibbonBase::setTailNbSegs(uint32_t n)
{
    tailNbSegs = n;
    sanitize();
    if (getOwner())
        resizeTails(getOwner()->getMaxSize());
    if (!ageSampling)
    {
        // The old head could lie outside a shorter block, and the old dates no longer match the
        // samples.
        m_ringHead = 0;
        m_sampleDates.assign(size_t(tailNbSegs) + 2, 0.f);
    }
}

void CPSRibbonBase::setAgeSampling(bool on)
{
    ageSampling = on;
    if (getOwner())
        resizeTails(getOwner()->getMaxSize());
}

// Discards the recorded history: assign overwrites the slots, then resetAllTails restarts the
// tails of living particles at their present positions.
void CPSRibbonBase::resizeTails(uint32_t capacity)
{
    if (!storesTails())
        return;
    m_samples.assign(size_t(capacity) * size_t(getBlockSize()), CVector());
    m_records.assign(capacity, CTailRecord{});
    if (!ageSampling && m_sampleDates.size() != size_t(tailNbSegs) + 2)
    {
        m_sampleDates.assign(size_t(tailNbSegs) + 2, 0.f);
        m_ringHead = 0;
    }
    resetAllTails();
}

void CPSRibbonBase::resetAllTails()
{
    const CPSLocated* owner = getOwner();
    if (!owner || !storesTails())
        return;
    const uint32_t n = std::min<uint32_t>(owner->getSize(), uint32_t(m_records.size()));
    for (uint32_t i = 0; i < n; ++i)
    {
        const CVector& p = owner->getPos()[i];
        resetTail(i, p, p, owner->getFrameMode(), ageSampling ? owner->getAgeInSeconds(i) : 0.f);
    }
}

// Restarts tail i with p as the present position and q, given in frame qMode, as the position at
// age 0. Ring tails ignore q and collapse onto p.
void CPSRibbonBase::resetTail(uint32_t i, const CVector& p, const CVector& q, int32_t qMode, float age)
{
    const CPSLocated* owner = getOwner();
    const uint32_t block = getBlockSize();
    if (size_t(i + 1) * block > m_samples.size())
        return;
    CVector* slots = &m_samples[size_t(i) * block];
    const CVector pt = toTailFrame(p, owner->getFrameMode());
    if (!ageSampling)
    {
        std::fill(slots, slots + block, pt);
        return;
    }
    const CVector qt = toTailFrame(q, qMode);
    CTailRecord& r = m_records[i];
    const uint32_t l = saturatingFloor(double(age) / double(segDuration));
    r.boundary = l;
    r.current = pt;
    setPoint(r.h1, qt, 0.f);
    setPoint(r.h2, qt, 0.f);
    setPoint(r.h3, qt, 0.f);
    r.date = age;
    r.endFraction = 0.f;
    slots[0] = pt;
    uint32_t slot = 1;
    // Slots go back from the last multiple of segDuration. With age 0.05 and segDuration 0.02, l
    // is 2, so slots 1 and 2 get u = 0.8 and 0.4. At age 0 the loop is not entered, which avoids
    // dividing by zero.
    for (uint32_t k = l; k >= 1 && slot <= tailNbSegs; --k, ++slot)
    {
        const float u = float(k) * segDuration / age;
        slots[slot] = u * pt + (1.f - u) * qt;
    }
    for (; slot <= tailNbSegs; ++slot)
        slots[slot] = qt;
}

void CPSRibbonBase::onParticleCreated(const CPSNewParticleInfo& info)
{
    CPSLocated* owner = getOwner();
    if (!owner || !storesTails())
        return;
    // The new particle is not counted in getSize() yet, so the size is its index; its position
    // must already be written there.
    const uint32_t i = owner->getSize();
    if (i >= m_records.size())
        return;
    const CVector& p = owner->getPos()[i];
    if (ageSampling && info.emitterLocated)
        resetTail(i, p, info.pos, info.emitterLocated->getFrameMode(), owner->getAgeInSeconds(i));
    else if (ageSampling)
    {
        // Made without an emitter: the record holds no creation position, so
        // the tail starts at the particle itself.
        resetTail(i, p, p, owner->getFrameMode(), owner->getAgeInSeconds(i));
    }
    else
        resetTail(i, p, p, owner->getFrameMode(), 0.f);
}

// Moves the last particle's tail into the freed index, so getSize() must still count the deleted
// particle. Ring blocks can be copied slot for slot because all particles share one head.
void CPSRibbonBase::onParticleDeleted(uint32_t index)
{
    CPSLocated* owner = getOwner();
    if (!owner || !storesTails() || owner->getSize() == 0)
        return;
    const uint32_t last = owner->getSize() - 1;
    const size_t block = getBlockSize();
    if (index == last || size_t(last + 1) * block > m_samples.size())
        return;
    std::copy_n(&m_samples[last * block], block, &m_samples[index * block]);
    if (ageSampling)
        m_records[index] = m_records[last];
}

void CPSRibbonBase::onCapacityChanged(uint32_t capacity)
{
    resizeTails(capacity);
}

void CPSRibbonBase::onMotionModeChanged(bool parametric)
{
    parametricMotion = parametric;
    if (parametric && !ageSampling)
    {
        std::vector<CTailRecord>().swap(m_records);
        std::vector<CVector>().swap(m_samples);
    }
    else if (!parametric && getOwner())
        resizeTails(getOwner()->getMaxSize());
}

void CPSRibbonBase::resyncWithSystemDate()
{
    const CParticleSystem* system = getOwnerSystem();
    if (ageSampling || !system)
        return;
    // All gaps between dates become zero, and in duration mode ringPositions stops at such a gap
    // instead of spreading points across a date jump.
    std::fill(m_sampleDates.begin(), m_sampleDates.end(), system->getSystemDate());
    m_lastSampleDate = system->getSystemDate();
}

void CPSRibbonBase::updateTails()
{
    if (!getOwner() || getOwner()->getSize() == 0 || !storesTails())
        return;
    if (ageSampling)
        updateAgeSampled();
    else
        updateRingSampled();
}

void CPSRibbonBase::updateRingSampled()
{
    const CPSLocated* owner = getOwner();
    const CParticleSystem* system = getOwnerSystem();
    const uint32_t block = getBlockSize();
    if (m_sampleDates.size() != block)
        m_sampleDates.assign(block, 0.f);
    const float now = (system ? system->getSystemDate() : 0.f) + CParticleSystem::emissionStep;
    if (now - m_lastSampleDate >= segDuration)
    {
        // The head moves down, so older samples lie at increasing slots: in a block of 10 it goes
        // from 0 to 9, then 8. Between advances the head slot is overwritten on each update, which
        // keeps the ribbon attached to the particle.
        m_ringHead = m_ringHead == 0 ? block - 1 : m_ringHead - 1;
        std::copy_backward(m_sampleDates.begin(), m_sampleDates.end() - 1, m_sampleDates.end());
        m_lastSampleDate = now;
    }
    m_sampleDates[0] = now;
    const uint32_t n = std::min<uint32_t>(owner->getSize(), uint32_t(m_samples.size() / block));
    const Util::CMatrix34* conversion = tailConversion();
    for (uint32_t i = 0; i < n; ++i)
    {
        const CVector& p = owner->getPos()[i];
        m_samples[size_t(i) * block + m_ringHead] = conversion ? *conversion * p : p;
    }
}

void CPSRibbonBase::updateAgeSampled()
{
    CPSLocated* owner = getOwner();
    const CParticleSystem* system = getOwnerSystem();
    const float systemDate = system ? system->getSystemDate() : 0.f;
    const uint32_t block = getBlockSize();
    const uint32_t n = std::min<uint32_t>(owner->getSize(), uint32_t(m_records.size()));
    const Util::CMatrix34* conversion = tailConversion();
    const CVector* positions = owner->getPos().data();
    const double inverseDuration = 1.0 / double(segDuration);
    for (uint32_t i = 0; i < n; ++i)
    {
        CTailRecord& r = m_records[i];
        CVector* slots = &m_samples[size_t(i) * block];
        const float e = r.date + CParticleSystem::emissionStep;
        // With segDuration 0.02 and a new age e of 0.07, l is 3, rem 0.01 and endFraction 0.5; the
        // clamp absorbs rounding in rem.
        const uint32_t l = saturatingFloor(double(e) * inverseDuration);
        const float rem = e - float(l) * segDuration;
        r.endFraction = std::min(1.f, std::max(0.f, rem * float(inverseDuration)));
        uint32_t offset = 0;
        if (l != r.boundary)
        {
            // The difference is the number of boundaries crossed, capped so that the copy below
            // stays inside the block. For one crossing, slots 0 to N - 1 move to 1 to N.
            offset = std::min(l - r.boundary, tailNbSegs);
            std::memcpy(r.h1, r.h2, sizeof r.h1);
            std::memcpy(r.h2, r.h3, sizeof r.h2);
            setPoint(r.h3, r.current, r.date);
            std::copy_backward(slots, slots + (tailNbSegs - offset + 1), slots + tailNbSegs + 1);
            r.boundary = l;
        }
        r.date = e;
        r.current = conversion ? *conversion * positions[i] : positions[i];
        slots[0] = r.current;
        // With parametric motion the crossed slots are computed by the owner rather than
        // interpolated, going back from systemDate - rem in steps of segDuration.
        if (parametricMotion && offset > 0)
        {
            Util::debugPrintf("offset = %d", int(offset));
            owner->computeParametricPos(systemDate - rem, -segDuration, offset, i, slots + 1,
                                        sizeof(CVector));
            continue;
        }
        const CVector h3 = pointOf(r.h3);
        const float h3Date = r.h3[3];
        float t = e - rem;
        // Slot 1 stands at the last boundary. In the example above, with h3 at age 0.055, t is
        // 0.06 and the slot lies a third of the way from h3 to the current position. Slots not
        // newer than h3 keep their recorded values.
        for (uint32_t slot = 1; slot <= tailNbSegs && t > h3Date; ++slot, t -= segDuration)
            slots[slot] = h3 + (r.current - h3) * ((t - h3Date) / (e - h3Date));
    }
}

void CPSRibbonBase::updateLOD()
{
    const CParticleSystem* system = getOwnerSystem();
    const float r = system ? system->getLODRatio() : 1.f;
    const float d = lodDegradation;
    const float r2 = r * r;
    // With lodDegradation and ratio both 0.5, k is 0.5 + 0.5 / 64, about 0.508: 8 segments become
    // 4, each about 1.97 times longer, so the tail nearly keeps its extent. The divisor's floor
    // covers k = 0.
    const float k = d + (1.f - d) * (r2 * r2 * r2);
    nbOutputSegs = std::min(tailNbSegs, saturatingFloor(double(tailNbSegs) * double(k)));
    const float divisor = std::max(k, 0.001f);
    outSegDuration = segDuration / divisor;
    outSegLength = segLength / divisor;
}

float CPSRibbonBase::getEndFraction(uint32_t index) const
{
    return ageSampling && index < m_records.size() ? m_records[index].endFraction : 0.f;
}

// Writes nbOutputSegs + 1 points, so dest needs room for that many strides. On false nothing is
// written; one cause is an output count still larger than a tail shortened since updateLOD.
bool CPSRibbonBase::getTailPositions(uint32_t index, void* dest, uint32_t stride) const
{
    const uint32_t block = getBlockSize();
    if (interpolation > 1 || size_t(index + 1) * block > m_samples.size() || nbOutputSegs > tailNbSegs)
        return false;
    uint8_t* out = static_cast<uint8_t*>(dest);
    if (ageSampling)
    {
        const CVector* slots = &m_samples[size_t(index) * block];
        const uint32_t m = nbOutputSegs;
        for (uint32_t k = 0; k < m; ++k)
            put(out, stride, slots[k]);
        if (m == 0)
        {
            put(out, stride, slots[0]);
            return true;
        }
        const float f = m_records[index].endFraction;
        // The end slides from slot m towards slot m - 1 as the fraction grows, so it does not jump
        // when a crossing shifts the slots and the fraction restarts. With m = 4 and f = 0.25 it
        // is a quarter of slot 3 plus three quarters of slot 4.
        put(out, stride, f * slots[m - 1] + (1.f - f) * slots[m]);
        return true;
    }
    ringPositions(index, out, stride, nbOutputSegs + 1);
    return true;
}

void CPSRibbonBase::ringPositions(uint32_t index, uint8_t* out, uint32_t stride, uint32_t count) const
{
    const uint32_t block = getBlockSize();
    const CVector* ring = &m_samples[size_t(index) * block];
    const bool lengthMode = segmentMode == 1;
    const bool smooth = interpolation == 1;
    const auto older = [block](uint32_t slot) { return slot + 1 == block ? 0 : slot + 1; };

    uint32_t rSlot = m_ringHead, sSlot = older(rSlot);
    uint32_t age = 0; // r is the age-th newest sample
    CVector r = ring[rSlot], s = ring[sSlot];
    CVector tangentR = s - r;
    float u = 0.f, previousE = 1.f;
    uint32_t emitted = 0;
    while (emitted < count)
    {
        // The sample after s, and whether it would wrap to the newest.
        const uint32_t afterSlot = older(sSlot);
        const bool wraps = afterSlot == m_ringHead;
        // Half the chord between the neighbours of s; the oldest sample has no older neighbour and
        // uses the last gap. The next gap reuses it as tangentR, so the curve keeps its direction
        // through s.
        const CVector tangentS = wraps ? s - r : (ring[afterSlot] - r) * 0.5f;
        const float c =
            lengthMode ? (s - r).norm()
                       : (age + 1 < m_sampleDates.size() ? m_sampleDates[age] - m_sampleDates[age + 1] : 0.f);
        if (lengthMode ? c > 0.00001f : c >= 0.00001f)
        {
            const float e = (lengthMode ? outSegLength : outSegDuration) / c;
            // The overshoot past s is carried as time or length, not as a fraction. With a step of
            // 0.03, a gap of 0.02 leaves u = 0.5; in a following gap of 0.04 that becomes 0.25,
            // which is 0.01 in both.
            u = u * e / previousE;
            previousE = e;
            while (u < 1.f && emitted < count)
            {
                put(out, stride, smooth ? hermite(r, s, tangentR, tangentS, u) : mix(r, s, u));
                ++emitted;
                u += e;
            }
            u -= 1.f;
        }
        else if (!lengthMode)
            break;
        // One sample older.
        tangentR = tangentS;
        r = s;
        rSlot = sSlot;
        ++age;
        if (wraps || age + 1 >= block)
            break;
        sSlot = afterSlot;
        s = ring[sSlot];
    }
    // When the samples run out, the remaining points sit on the last r reached, so exactly count
    // points are written.
    for (; emitted < count; ++emitted)
        put(out, stride, r);
}
} // namespace FXLIB

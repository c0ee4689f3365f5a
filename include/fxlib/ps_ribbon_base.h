// Ribbon tails: the part of a trail renderer that remembers, for every
// particle of its group, the path it has travelled and hands it out as
// nbOutputSegs + 1 points (the particle's position first) evenly spaced in
// time or in length.
//
// Two storage schemes (ageSampling):
//   age-sampled: slot 0 is the current position, slot k the position at the
//     k-th newest multiple of segDuration of the particle's own age; the last
//     handed-out point slides between two slots by the end fraction;
//   ring-sampled: a ring of tailNbSegs + 2 samples per particle, all started
//     at the same dates (sampleDates, index 0 the newest); the newest follows
//     the particle until the next one starts.
// Samples are kept in the tail frame (tailFrame 0-2 as the group frame modes,
// 3 and above the group's own), one fixed block per particle slot, and move
// with the group's particles (deleting i moves the last block into i).
//
// Values read from files are made safe: a segDuration that is not a positive
// finite number reads as 0.02 and a tailNbSegs of 0 as 1 (each logged once);
// more than maxTailNbSegs segments are refused, and so are tails whose points
// for every particle the group can hold (maximum size x block size) exceed
// maxTailPoints. An interpolation above 1 hands out no points.
#pragma once

#include "fxlib/ps_particle.h"
#include "util/matrix34.h"
#include "util/vector.h"

#include <cstdint>
#include <vector>

namespace FXLIB
{
class CPSTailParticle
{
public:
    virtual ~CPSTailParticle() = default;
    virtual void setColorFading(bool on) = 0;
    virtual bool getColorFading() const = 0;
    virtual void setTailNbSegs(uint32_t n) = 0;
    virtual uint32_t getTailNbSegs() const = 0;
};

class CPSRibbonBase : public CPSParticle, public CPSTailParticle
{
public:
    static constexpr uint32_t maxTailNbSegs = 65535;
    // Most tail points (12 bytes each) a file may ask for, over all the
    // particles of the group: 12 MiB.
    static constexpr uint64_t maxTailPoints = uint64_t(1) << 20;
    static constexpr float defaultSegDuration = 0.02f;

    // Age-sampled record of one particle.
    struct CTailRecord
    {
        float h1[4], h2[4], h3[4]; // past points (x, y, z, date), h1 the oldest
        Util::CVector current;
        float date;
        uint32_t boundary; // floor(age / segDuration) at the last update
        float endFraction; // progress into the current segment, 0 to 1
    };

    CPSRibbonBase();

    // The renderer part, then version 3: ageSampling (3), segmentMode,
    // interpolation, tailNbSegs, segDuration, tailLength (length mode),
    // lodDegradation (1), tailFrame (2). Reading with an owner resizes and
    // resets every tail.
    void serial(Util::IMStream& f) override;
    void onMotionModeChanged(bool parametric) override;
    void onParticleCreated(const CPSNewParticleInfo& info) override;
    void onParticleDeleted(uint32_t index) override;
    void onCapacityChanged(uint32_t capacity) override;
    void resyncWithSystemDate() override;

    void setTailNbSegs(uint32_t n) override;
    uint32_t getTailNbSegs() const override { return tailNbSegs; }
    void setSegDuration(float seconds) { segDuration = seconds; }
    void setInterpolation(uint32_t mode) { interpolation = mode; }
    void setAgeSampling(bool on);

    // Animation pass: moves every tail on by the current emission step.
    void updateTails();
    // nbOutputSegs, outSegDuration and outSegLength for the system's LOD.
    void updateLOD();
    // nbOutputSegs + 1 points of particle `index`'s tail, stride bytes apart
    // (three floats each, tail frame); false (nothing written) for an
    // interpolation above 1.
    bool getTailPositions(uint32_t index, void* dest, uint32_t stride) const;
    float getEndFraction(uint32_t index) const;

    // No tail is stored in parametric motion with ring-sampled tails.
    bool storesTails() const { return !(parametricMotion && !ageSampling); }
    // The frame mode the samples are kept in.
    int32_t getTailFrameMode() const;

    const std::vector<Util::CVector>& getSamples() const { return m_samples; }
    const std::vector<CTailRecord>& getTailRecords() const { return m_records; }
    const std::vector<float>& getSampleDates() const { return m_sampleDates; }
    uint32_t getRingHead() const { return m_ringHead; }
    uint32_t getBlockSize() const { return tailNbSegs + (ageSampling ? 1 : 2); }

    uint32_t tailNbSegs = 8;
    float segDuration = defaultSegDuration;
    bool parametricMotion = false;
    uint32_t nbOutputSegs = 8;
    float outSegDuration = defaultSegDuration;
    float outSegLength = 1.f / 8.f;
    uint32_t tailFrame = 3;
    uint32_t segmentMode = 0;
    uint32_t interpolation = 1;
    float tailLength = 1.f;
    float segLength = 1.f / 8.f;
    float lodDegradation = 1.f;
    bool ageSampling = true;

protected:
    // Sizes the storage for `capacity` slots and resets every tail.
    void resizeTails(uint32_t capacity);
    // Reading: refuses (EStreamFormat) tails of `segments` segments read from
    // a file when the owner's maximum size of them would exceed maxTailPoints.
    void checkFileTails(uint32_t segments) const;
    void resetAllTails();
    // Particle i's tail from position p (group frame) and birth point q
    // (frame `qMode`), age a seconds.
    void resetTail(uint32_t i, const Util::CVector& p, const Util::CVector& q, int32_t qMode, float age);

private:
    // Position `p` of frame mode `mode` in the tail frame.
    Util::CVector toTailFrame(const Util::CVector& p, int32_t mode) const;
    // The group frame to the tail frame; null when they are the same.
    const Util::CMatrix34* tailConversion() const;
    void updateAgeSampled();
    void updateRingSampled();
    void ringPositions(uint32_t index, uint8_t* dest, uint32_t stride, uint32_t count) const;
    // Makes file values safe (see the banner).
    void sanitize();

    std::vector<CTailRecord> m_records;
    std::vector<float> m_sampleDates;
    uint32_t m_ringHead = 0;
    float m_lastSampleDate = 0.f;
    std::vector<Util::CVector> m_samples;
};
} // namespace FXLIB

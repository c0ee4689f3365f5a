// The attribute-maker interface: an object that gives every particle of a
// located group a value of type T (float, int32, uint32, Util::CRGBA,
// FXLIB::CPlaneBasis), for a particle being created, for one existing
// particle, or for a strided run of particles at once.
//
// Ownership: the holder (a group, an emitter, a renderer, a force, or a
// composite maker) owns its makers and deletes them through the virtual
// destructor; clone gives a deep copy owned by the caller.
//
// Per-particle state: makers with hasParticleState are told of every particle
// creation, deletion and capacity change of the group they serve, in the
// group's own order; the others hold nothing per particle and may be asked for
// any particle at any time.
//
// Fill addressing: value k is written at dest + k * stride (bytes; stride may
// exceed sizeof(T) to write into interleaved vertices) and belongs to particle
// ((firstIndex + k) * srcStep) >> 16, srcStep being 16.16 fixed point
// (0x10000 = every particle, then simply firstIndex + k). A count of 0 writes
// nothing. Callers only ask for particles the group holds.
//
// Serial: the interface's own body is the maker-base record, one version byte
// (at most 1) and numCycles as a float32; hasParticleState is never stored.
#pragma once

#include "fxlib/ps_plane_basis.h"
#include "fxlib/ps_records.h"
#include "util/stream.h"
#include "util/rgba.h"

#include <cstdint>
#include <string>

namespace FXLIB
{
class CPSLocated;

// The particle index of each value of a fill, in order (see "Fill addressing"
// above): firstIndex + k at the unit step, else the 16.16 position advanced by
// srcStep.
class CPSFillIndexWalk
{
public:
    CPSFillIndexWalk(uint32_t firstIndex, uint32_t srcStep)
        : m_index(firstIndex), m_position(firstIndex * srcStep), m_step(srcStep)
    {
    }
    uint32_t next()
    {
        if (m_step == 0x10000)
            return m_index++;
        const uint32_t index = m_position >> 16;
        m_position += m_step;
        return index;
    }

private:
    uint32_t m_index;
    uint32_t m_position;
    uint32_t m_step;
};

// What drives a functor maker: the kind of input read from each particle and,
// for UserParamInput, which of the system's four user parameters.
struct CPSMakerInput
{
    enum TInputKind : int32_t
    {
        AgeInput = 0,
        DistanceInput,
        InverseMassInput,
        SpeedInput,
        RandomInput,
        UserParamInput,
        ViewDepthInput,
        ViewDepthSquaredInput,
        ViewDepthClampedInput,
        ViewDepthSquaredClampedInput,
        NumInputKinds
    };

    int32_t kind = AgeInput;
    uint32_t userParamIndex = 0;

    // kind as 4 bytes, then userParamIndex as 4 bytes only when kind is
    // UserParamInput; nothing is validated.
    void serial(Util::IMStream& f)
    {
        f.serial(kind);
        if (kind == UserParamInput)
            f.serial(userParamIndex);
    }
};

// Root of every maker.
class CPSAttribMakerBase : public Util::IStreamable
{
public:
    // How many times the input range 0..1 is run through (functor makers
    // multiply their input by it). 1.0 at creation.
    float numCycles = 1.f;
    // The maker keeps state per particle and must hear of particle creation,
    // deletion and capacity changes. Not serialised.
    bool hasParticleState = false;

    CPSAttribMakerBase() = default;
    CPSAttribMakerBase(float cycles, bool particleState) : numCycles(cycles), hasParticleState(particleState)
    {
    }
    CPSAttribMakerBase(const CPSAttribMakerBase&) = default;
    CPSAttribMakerBase& operator=(const CPSAttribMakerBase&) = default;
    ~CPSAttribMakerBase() override = default;

    // (getClassName: empty unless the concrete maker answers its name.)
    // The maker-base record: version byte (at most 1), numCycles.
    void serial(Util::IMStream& f) override
    {
        f.serialVersion(1);
        f.serial(numCycles);
    }
    // Constant text naming the value type.
    virtual const char* getValueTypeName() const = 0;
    virtual CPSAttribMakerBase* clone() const = 0;
};

// Names of the value types, as the makers report them. The signed instance
// answers "UNKNOWN" and the unsigned one "int32" (not the reverse).
template <class T> struct CPSValueTypeName;
template <> struct CPSValueTypeName<float>
{
    static constexpr const char* name = "float";
};
template <> struct CPSValueTypeName<Util::CRGBA>
{
    static constexpr const char* name = "CRGBA";
};
template <> struct CPSValueTypeName<int32_t>
{
    static constexpr const char* name = "UNKNOWN";
};
template <> struct CPSValueTypeName<uint32_t>
{
    static constexpr const char* name = "int32";
};
template <> struct CPSValueTypeName<CPlaneBasis>
{
    static constexpr const char* name = "CPlaneBasis";
};

// The interface of every maker of value type T. Slot order follows the root's:
// destructor, getClassName, serial, getValueTypeName, clone, then the list
// below. The bodies here are the interface's own; each maker keeps them unless
// it supplies its own. "Zero" is T(): 0 for numbers, all channels 0 for a
// colour, both axes zero for a plane basis.
template <class T> class CPSAttribMaker : public CPSAttribMakerBase
{
public:
    using value_type = T;

    CPSAttribMaker() = default;
    CPSAttribMaker(float cycles, bool particleState) : CPSAttribMakerBase(cycles, particleState) {}
    CPSAttribMaker(const CPSAttribMaker&) = default;
    CPSAttribMaker& operator=(const CPSAttribMaker&) = default;

    const char* getValueTypeName() const override { return CPSValueTypeName<T>::name; }
    CPSAttribMaker* clone() const override = 0;

    // The maker's function at an input of 0 to 1, without cycles, clamping or
    // wrapping.
    virtual T valueAt(float input) const { return T(); }
    // The value for a particle being created (info describes its emitter).
    virtual T valueForNewParticle(const CPSNewParticleInfo& info) const = 0;
    // The value for the existing particle at index.
    virtual T valueForParticle(CPSLocated* located, uint32_t index) const = 0;
    // Writes count values; returns the address of the first one. With
    // allowNoCopy, srcStep 0x10000 and stride sizeof(T) a maker may return its
    // own storage instead. forceClamp clamps the cycled input at 1 even when
    // the maker's own clamp choice is off.
    virtual void* fillValues(CPSLocated* located, uint32_t firstIndex, void* dest, uint32_t stride,
                             uint32_t count, bool allowNoCopy, uint32_t srcStep, bool forceClamp) const = 0;
    // Writes every value 4 times, into consecutive slots stride bytes apart.
    virtual void fillValues4(CPSLocated* located, uint32_t firstIndex, void* dest, uint32_t stride,
                             uint32_t count, uint32_t srcStep) const = 0;
    // Writes every value numCopies times (0 copies write nothing, 1 writes once).
    virtual void fillValuesN(CPSLocated* located, uint32_t firstIndex, void* dest, uint32_t stride,
                             uint32_t count, uint32_t numCopies, uint32_t srcStep) const = 0;
    // Bounds of the values the maker can produce.
    virtual T getMinValue() const { return T(); }
    virtual T getMaxValue() const { return T(); }
    virtual bool hasInputChoice() const { return false; }
    virtual void setInput(const CPSMakerInput& input) {}
    virtual CPSMakerInput getInput() const { return CPSMakerInput(); }
    virtual bool hasClampChoice() const { return false; }
    virtual void setClampInput(bool clamp) {}
    virtual bool getClampInput() const { return false; }
    // Particle protocol (only makers with hasParticleState are told).
    virtual void onParticleDeleted(uint32_t index) {}
    virtual void onParticleCreated(const CPSNewParticleInfo& info) {}
    virtual void onCapacityChanged(uint32_t capacity, uint32_t count) {}
    // Colour order of the kept colours (0 as held, 1 red and blue exchanged);
    // only colour makers act on it.
    virtual void setColorOrder(uint32_t order) {}
};
} // namespace FXLIB

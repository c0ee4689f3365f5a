// The memory maker: one value per particle, chosen when the particle is
// created (asked of a source maker, or the default value for a particle no
// emitter made) and handed out unchanged for the particle's whole life.
//
// Invariants: values follows the owner group's particle order (created:
// appended; removed: the last value moves into the hole, as the group moves
// its particles; capacity changes: padded with the default or cut from the
// end), so value i belongs to particle i. The maker owns its source maker
// exclusively, passes every particle notice on to it when it keeps state of
// its own, and deletes it with itself and before a read replaces it.
//
// Robustness: the stored count is trusted nowhere. A value asked past it is
// the default; the stored array is handed out only when the whole run lies
// inside it; removing an index past the end does nothing; padding stops at the
// first value the array refuses.
//
// Number types (float, int32, uint32) keep the running minimum and maximum of
// the stored values: reset to the only value when a creation leaves one value
// and after every read that finds values, widened by every later creation,
// never narrowed by removals. Before any value is stored both read as the
// default value.
//
// Serial: version byte (1), the maker-base record, the source maker as an
// owning polymorphic pointer (null allowed), the value array, the default.
#pragma once

#include "fxlib/ps_attrib_maker.h"
#include "fxlib/ps_value_array.h"
#include "util/stream.h"

#include <cassert>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

namespace FXLIB
{
template <class T> class CPSAttribMakerMemoryBase : public CPSAttribMaker<T>
{
public:
    explicit CPSAttribMakerMemoryBase(const T& defaultValue = T())
        : CPSAttribMaker<T>(1.f, true), m_defaultValue(defaultValue)
    {
    }
    // Deep copy: the source maker is cloned first and deleted again when
    // copying the values fails.
    CPSAttribMakerMemoryBase(const CPSAttribMakerMemoryBase& other)
        : CPSAttribMaker<T>(other), m_defaultValue(other.m_defaultValue)
    {
        std::unique_ptr<CPSAttribMaker<T>> source(other.m_sourceMaker ? other.m_sourceMaker->clone()
                                                                      : nullptr);
        m_values = other.m_values;
        m_sourceMaker = source.release();
    }
    CPSAttribMakerMemoryBase& operator=(const CPSAttribMakerMemoryBase&) = delete;
    ~CPSAttribMakerMemoryBase() override { delete m_sourceMaker; }

    // Takes ownership of `source` (may be null), deleting the one held before.
    void setSourceMaker(CPSAttribMaker<T>* source)
    {
        assert(source != static_cast<CPSAttribMaker<T>*>(this));
        if (source == m_sourceMaker)
            return;
        delete m_sourceMaker;
        m_sourceMaker = source;
    }
    CPSAttribMaker<T>* getSourceMaker() const { return m_sourceMaker; }
    const CPSValueArray<T>& getValues() const { return m_values; }

    void serial(Util::IMStream& f) override
    {
        f.serialVersion(1);
        CPSAttribMakerBase::serial(f);
        if (f.isReading())
        {
            delete m_sourceMaker;
            m_sourceMaker = nullptr;
        }
        f.serialOwnedPtr(m_sourceMaker);
        m_values.serial(f);
        serialElement(f, m_defaultValue);
    }

    // The default value: the source maker is asked only by onParticleCreated.
    T valueForNewParticle(const CPSNewParticleInfo&) const override { return m_defaultValue; }
    T valueForParticle(CPSLocated*, uint32_t index) const override { return stored(index); }

    void* fillValues(CPSLocated*, uint32_t firstIndex, void* dest, uint32_t stride, uint32_t count,
                     bool allowNoCopy, uint32_t srcStep, bool /*forceClamp*/) const override
    {
        if (count == 0)
            return dest;
        if (srcStep == 0x10000 && allowNoCopy && stride == sizeof(T) &&
            static_cast<uint64_t>(firstIndex) + count <= m_values.getSize())
            return const_cast<T*>(m_values.data() + firstIndex);
        copyValues(firstIndex, static_cast<uint8_t*>(dest), stride, count, 1, srcStep);
        return dest;
    }
    void fillValues4(CPSLocated*, uint32_t firstIndex, void* dest, uint32_t stride, uint32_t count,
                     uint32_t srcStep) const override
    {
        copyValues(firstIndex, static_cast<uint8_t*>(dest), stride, count, 4, srcStep);
    }
    void fillValuesN(CPSLocated*, uint32_t firstIndex, void* dest, uint32_t stride, uint32_t count,
                     uint32_t numCopies, uint32_t srcStep) const override
    {
        copyValues(firstIndex, static_cast<uint8_t*>(dest), stride, count, numCopies, srcStep);
    }

    void onParticleCreated(const CPSNewParticleInfo& info) override
    {
        if (m_sourceMaker && m_sourceMaker->hasParticleState)
            m_sourceMaker->onParticleCreated(info);
        const T value =
            info.emitterLocated && m_sourceMaker ? m_sourceMaker->valueForNewParticle(info) : m_defaultValue;
        m_values.insert(value);
    }
    void onParticleDeleted(uint32_t index) override
    {
        if (index < m_values.getSize())
            m_values.remove(index);
        if (m_sourceMaker && m_sourceMaker->hasParticleState)
            m_sourceMaker->onParticleDeleted(index);
    }
    void onCapacityChanged(uint32_t capacity, uint32_t count) override
    {
        m_values.reserve(capacity);
        m_values.setMaxSize(capacity);
        while (m_values.getSize() < count)
            if (m_values.insert(m_defaultValue) < 0)
                break;
        if (m_values.getSize() > count)
            m_values.resize(count);
        if (m_sourceMaker && m_sourceMaker->hasParticleState)
            m_sourceMaker->onCapacityChanged(capacity, count);
    }

    virtual void setDefaultValue(T value) { m_defaultValue = value; }
    virtual T getDefaultValue() const { return m_defaultValue; }

protected:
    T stored(uint32_t index) const { return index < m_values.getSize() ? m_values[index] : m_defaultValue; }

    // Values of the run (direct, or 16.16 sub-sampled), each `repeat` times
    // at consecutive strides.
    void copyValues(uint32_t firstIndex, uint8_t* dest, uint32_t stride, uint32_t count, uint32_t repeat,
                    uint32_t srcStep) const
    {
        if (repeat == 0)
            return;
        CPSFillIndexWalk walk(firstIndex, srcStep);
        for (uint32_t k = 0; k < count; ++k)
        {
            const T value = stored(walk.next());
            for (uint32_t m = 0; m < repeat; ++m, dest += stride)
                std::memcpy(dest, &value, sizeof(T));
        }
    }

    CPSValueArray<T> m_values;
    T m_defaultValue;
    CPSAttribMaker<T>* m_sourceMaker = nullptr;
};

// The memory maker with running bounds (number types).
template <class T> class CPSAttribMakerMemory : public CPSAttribMakerMemoryBase<T>
{
    static_assert(std::is_arithmetic<T>::value, "colours and plane bases use their own specialisations");

public:
    using CPSAttribMakerMemoryBase<T>::CPSAttribMakerMemoryBase;

    void serial(Util::IMStream& f) override
    {
        CPSAttribMakerMemoryBase<T>::serial(f);
        if (!f.isReading() || this->m_values.empty())
            return;
        m_minValue = m_maxValue = this->m_values[0];
        m_boundsSet = true;
        for (uint32_t i = 1; i < this->m_values.getSize(); ++i)
            widen(this->m_values[i]);
    }

    void onParticleCreated(const CPSNewParticleInfo& info) override
    {
        CPSAttribMakerMemoryBase<T>::onParticleCreated(info);
        const uint32_t size = this->m_values.getSize();
        if (size == 0)
            return;
        if (size == 1)
        {
            m_minValue = m_maxValue = this->m_values[0];
            m_boundsSet = true;
        }
        else
            widen(this->m_values[size - 1]);
    }

    T getMinValue() const override { return m_boundsSet ? m_minValue : this->m_defaultValue; }
    T getMaxValue() const override { return m_boundsSet ? m_maxValue : this->m_defaultValue; }

private:
    // Plain comparisons of T: signed or unsigned as T is; a NaN never wins.
    void widen(T v)
    {
        if (!m_boundsSet)
        {
            m_minValue = m_maxValue = v;
            m_boundsSet = true;
            return;
        }
        if (v < m_minValue)
            m_minValue = v;
        if (m_maxValue < v)
            m_maxValue = v;
    }

    T m_minValue{};
    T m_maxValue{};
    bool m_boundsSet = false;
};

// Colours and plane bases keep no bounds.
template <> class CPSAttribMakerMemory<Util::CRGBA> : public CPSAttribMakerMemoryBase<Util::CRGBA>
{
public:
    using CPSAttribMakerMemoryBase<Util::CRGBA>::CPSAttribMakerMemoryBase;
};
template <> class CPSAttribMakerMemory<CPlaneBasis> : public CPSAttribMakerMemoryBase<CPlaneBasis>
{
public:
    using CPSAttribMakerMemoryBase<CPlaneBasis>::CPSAttribMakerMemoryBase;
};
} // namespace FXLIB

// Fixtures of the composite-maker tests: a recording fake maker whose value of
// particle i is base + i * slope, and helpers to write and read makers.
#pragma once

#include "fxlib/ps_attrib_maker.h"
#include "fxlib/ps_located.h"
#include "fxlib_test_util.h"
#include "util/memory_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace FxTest
{
// One call a fake maker received.
struct CMakerCall
{
    std::string who;
    std::string what;
    uint32_t firstIndex = 0;
    uint32_t count = 0;
    uint32_t stride = 0;
    bool allowNoCopy = false;
    uint32_t srcStep = 0;
    bool forceClamp = false;
};

// A maker of T that records every call in a shared log. Its value for
// particle i is value(i); single values for a new particle use index 0.
// fillValues with allowNoCopy, srcStep 0x10000 and a packed stride hands out
// its own storage when `ownStorage` holds enough values.
template <class T> class CFakeMaker : public FXLIB::CPSAttribMaker<T>
{
public:
    static int liveCount;

    std::string name;
    std::vector<CMakerCall>* log = nullptr;
    std::function<T(uint32_t)> value;
    T minValue{}, maxValue{};
    std::vector<T> ownStorage;
    bool throwOnClone = false;
    uint32_t colorOrder = 0;

    CFakeMaker(std::string n, std::vector<CMakerCall>* l, std::function<T(uint32_t)> v, bool state = false)
        : name(std::move(n)), log(l), value(std::move(v))
    {
        this->hasParticleState = state;
        ++liveCount;
    }
    CFakeMaker(const CFakeMaker& o)
        : FXLIB::CPSAttribMaker<T>(o), name(o.name), log(o.log), value(o.value), minValue(o.minValue),
          maxValue(o.maxValue), ownStorage(o.ownStorage), throwOnClone(o.throwOnClone),
          colorOrder(o.colorOrder)
    {
        ++liveCount;
    }
    ~CFakeMaker() override { --liveCount; }

    CFakeMaker* clone() const override
    {
        if (throwOnClone)
            throw std::runtime_error("clone refused");
        return new CFakeMaker(*this);
    }
    void record(const char* what, uint32_t first = 0, uint32_t count = 0, uint32_t stride = 0,
                bool noCopy = false, uint32_t step = 0, bool clamp = false) const
    {
        if (log)
            log->push_back({name, what, first, count, stride, noCopy, step, clamp});
    }
    T valueForNewParticle(const FXLIB::CPSNewParticleInfo&) const override
    {
        record("new");
        return value(0);
    }
    T valueForParticle(FXLIB::CPSLocated*, uint32_t index) const override
    {
        record("one", index);
        return value(index);
    }
    void* fillValues(FXLIB::CPSLocated*, uint32_t first, void* dest, uint32_t stride, uint32_t count,
                     bool noCopy, uint32_t step, bool clamp) const override
    {
        record("fill", first, count, stride, noCopy, step, clamp);
        if (noCopy && step == 0x10000 && stride == sizeof(T) && first + count <= ownStorage.size())
            return const_cast<T*>(ownStorage.data() + first);
        write(first, dest, stride, count, 1, step);
        return dest;
    }
    void fillValues4(FXLIB::CPSLocated*, uint32_t first, void* dest, uint32_t stride, uint32_t count,
                     uint32_t step) const override
    {
        record("fill4", first, count, stride, false, step);
        write(first, dest, stride, count, 4, step);
    }
    void fillValuesN(FXLIB::CPSLocated*, uint32_t first, void* dest, uint32_t stride, uint32_t count,
                     uint32_t copies, uint32_t step) const override
    {
        record("fillN", first, count, stride, false, step);
        write(first, dest, stride, count, copies, step);
    }
    T getMinValue() const override { return minValue; }
    T getMaxValue() const override { return maxValue; }
    void onParticleCreated(const FXLIB::CPSNewParticleInfo&) override { record("created"); }
    void onParticleDeleted(uint32_t index) override { record("deleted", index); }
    void onCapacityChanged(uint32_t capacity, uint32_t count) override
    {
        record("capacity", capacity, count);
    }
    void setColorOrder(uint32_t order) override
    {
        colorOrder = order;
        record("order", order);
    }

private:
    void write(uint32_t first, void* dest, uint32_t stride, uint32_t count, uint32_t copies,
               uint32_t step) const
    {
        uint8_t* out = static_cast<uint8_t*>(dest);
        for (uint32_t k = 0; k < count; ++k)
        {
            const T v = value(static_cast<uint32_t>((static_cast<uint64_t>(first + k) * step) >> 16));
            for (uint32_t m = 0; m < copies; ++m, out += stride)
                std::memcpy(out, &v, sizeof(T));
        }
    }
};
template <class T> int CFakeMaker<T>::liveCount = 0;

// The calls of one fake, in order.
inline std::vector<CMakerCall> callsOf(const std::vector<CMakerCall>& log, const std::string& who)
{
    std::vector<CMakerCall> out;
    for (const CMakerCall& c : log)
        if (c.who == who)
            out.push_back(c);
    return out;
}

// The serial form of an object with serial(IMStream&).
template <class S> std::vector<uint8_t> serialBytes(S& object)
{
    Util::CMemoryStream out;
    object.serial(out);
    return out.getBuffer();
}

// Reads `object` from bytes; returns the bytes left.
template <class S> uint64_t readBytes(S& object, const std::vector<uint8_t>& bytes)
{
    Util::CMemoryStream in;
    openForReading(in, bytes);
    object.serial(in);
    return in.getBytesLeft();
}

// A maker written through an owning pointer and read back as a new object.
template <class M> M* roundTrip(M* maker)
{
    Util::CMemoryStream out;
    out.serialOwnedPtr(maker);
    Util::CMemoryStream in;
    openForReading(in, out.getBuffer());
    M* read = nullptr;
    in.serialOwnedPtr(read);
    EXPECT_EQ(in.getBytesLeft(), 0u);
    return read;
}
} // namespace FxTest

// Small helpers of the particle-library tests: byte fixtures for streams, the
// access a test needs to put particles straight into a located group, a group
// attached to a system, a bindable without behaviour and a vector comparison.
#pragma once

#include "fxlib/particle_system.h"
#include "fxlib/ps_located.h"
#include "fxlib/ps_located_bindable.h"
#include "util/memory_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace FXLIB
{
// Appends particles to a group's arrays without emitters, makers or
// notifications, the way a file would leave them: fixtures for code that only
// reads a group.
struct CPSLocatedTestAccess
{
    static void appendParticle(CPSLocated& group, const Util::CVector& pos, const Util::CVector& speed = {},
                               float invMass = 1.f, float age = 0.f, float timeIncrement = 1.f)
    {
        group.m_pos.insert(pos);
        group.m_speed.insert(speed);
        group.m_invMass.insert(invMass);
        group.m_time.insert(age);
        group.m_timeIncrement.insert(timeIncrement);
        ++group.m_size;
    }
    // Lists a bindable in the group (and makes the group its owner) without
    // the binding protocol; the group deletes it.
    static void addBindable(CPSLocated& group, CPSLocatedBindable* bindable)
    {
        group.m_bindables.push_back(bindable);
        bindable->setOwner(&group);
    }
    // Queues a particle on the library's kill list.
    static void queue(uint32_t index) { CPSLocated::queueForDeletion(index); }
    static std::vector<CPSLocatedBindable*>& bindables(CPSLocated& group) { return group.m_bindables; }
    static void setImmortal(CPSLocated& group, bool immortal)
    {
        if (immortal)
            group.m_flags |= CPSLocated::Immortal;
        else
            group.m_flags &= static_cast<uint8_t>(~CPSLocated::Immortal);
    }
};

// The process list, for fixtures that need a list the system never builds.
struct CParticleSystemTestAccess
{
    static std::vector<CParticleSystemProcess*>& processes(CParticleSystem& system)
    {
        return system.m_processes;
    }
    // The LOD ratio a draw pass would have computed.
    static void setLODRatio(CParticleSystem& system, float ratio) { system.m_lodRatio = ratio; }
    static void setSystemDate(CParticleSystem& system, float date) { system.m_systemDate = date; }
};
} // namespace FXLIB

namespace FxTest
{
// Little-endian byte fixture.
class Bytes
{
public:
    Bytes& u8(uint8_t v)
    {
        m_bytes.push_back(v);
        return *this;
    }
    Bytes& u32(uint32_t v) { return raw(&v, 4); }
    Bytes& i32(int32_t v) { return raw(&v, 4); }
    Bytes& f32(float v) { return raw(&v, 4); }
    Bytes& i64(int64_t v) { return raw(&v, 8); }
    Bytes& str(const std::string& s)
    {
        u32(static_cast<uint32_t>(s.size()));
        return raw(s.data(), s.size());
    }
    Bytes& raw(const void* data, size_t size)
    {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        m_bytes.insert(m_bytes.end(), p, p + size);
        return *this;
    }
    const std::vector<uint8_t>& get() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

// A stream reading the given bytes.
inline void openForReading(Util::CMemoryStream& stream, const std::vector<uint8_t>& bytes)
{
    stream.reset(false);
    stream.setBuffer(bytes);
}

// Component by component within eps.
inline void expectNear(const Util::CVector& a, const Util::CVector& b, float eps,
                       const std::string& what = "")
{
    EXPECT_NEAR(a.x, b.x, eps) << what;
    EXPECT_NEAR(a.y, b.y, eps) << what;
    EXPECT_NEAR(a.z, b.z, eps) << what;
}

// A group attached to a system, detached again before either goes.
struct SystemWithGroup
{
    SystemWithGroup() { group.setOwner(&system); }
    ~SystemWithGroup() { group.setOwner(nullptr); }
    FXLIB::CParticleSystem system;
    FXLIB::CPSLocated group;
};

// A particle bindable that does nothing: for the base class's own answers and
// serial form, and for a group that needs a bound object.
class CPlainBindable : public FXLIB::CPSLocatedBindable
{
public:
    uint32_t getKind() const override { return FXLIB::PSParticle; }
    uint32_t getPriority() const override { return 1000; }
    void step(uint32_t) override {}
    void onParticleCreated(const FXLIB::CPSNewParticleInfo&) override {}
    void onParticleDeleted(uint32_t) override {}
    void onCapacityChanged(uint32_t) override {}
};
} // namespace FxTest

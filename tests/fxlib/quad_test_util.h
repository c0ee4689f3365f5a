// Fixtures of the quad renderer tests: a system with one group drawn through
// the recording fake, a float maker that answers a function of the particle
// index and records what it was asked, and readers of the recorded corners.
#pragma once

#include "fxlib/particle_system.h"
#include "fxlib/ps_attrib_maker.h"
#include "fxlib/ps_located.h"
#include "fxlib/ps_quad.h"
#include "fxlib_test_util.h"
#include "recording_driver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace QuadTest
{
// A system with one group of up to `capacity` particles whose device is the
// recording fake; the system's view is the identity (right x, depth y, up z).
struct Scene
{
    explicit Scene(uint32_t capacity = 1000)
    {
        group = new FXLIB::CPSLocated;
        system.attach(group);
        group->resize(capacity);
        system.setDriver(&driver);
    }
    ~Scene() { FXLIB::CPSQuad::releaseVertexBuffers(); }
    // Binds a renderer (the group owns it).
    template <class T> T* bind(T* renderer)
    {
        EXPECT_TRUE(group->bind(renderer));
        return renderer;
    }
    void add(const Util::CVector& pos, const Util::CVector& speed = {}, float age = 0.f)
    {
        FXLIB::CPSLocatedTestAccess::appendParticle(*group, pos, speed, 1.f, age);
    }
    // The blended draw pass of the system.
    void drawPass() { system.step(2, 0.f, nullptr); }

    Driver3DTest::CRecordingDriver driver;
    FXLIB::CParticleSystem system;
    FXLIB::CPSLocated* group = nullptr;
};

// Value of particle i = fn(i); records the first index, count and step of
// every fill.
template <class T> class CFunctionMaker : public FXLIB::CPSAttribMaker<T>
{
public:
    struct Fill
    {
        uint32_t first, count, step;
    };
    explicit CFunctionMaker(std::function<T(uint32_t)> fn, T minValue = T(), T maxValue = T())
        : m_fn(fn), m_min(minValue), m_max(maxValue)
    {
    }
    std::string getClassName() const override { return "CFunctionMaker"; }
    CFunctionMaker* clone() const override { return new CFunctionMaker(*this); }
    T valueForNewParticle(const FXLIB::CPSNewParticleInfo&) const override { return m_fn(0); }
    T valueForParticle(FXLIB::CPSLocated*, uint32_t index) const override { return m_fn(index); }
    T valueAt(float) const override { return m_fn(0); }
    void* fillValues(FXLIB::CPSLocated* located, uint32_t first, void* dest, uint32_t stride, uint32_t count,
                     bool, uint32_t step, bool) const override
    {
        fillValuesN(located, first, dest, stride, count, 1, step);
        return dest;
    }
    void fillValues4(FXLIB::CPSLocated* located, uint32_t first, void* dest, uint32_t stride, uint32_t count,
                     uint32_t step) const override
    {
        fillValuesN(located, first, dest, stride, count, 4, step);
    }
    void fillValuesN(FXLIB::CPSLocated*, uint32_t first, void* dest, uint32_t stride, uint32_t count,
                     uint32_t copies, uint32_t step) const override
    {
        fills.push_back({first, count, step});
        FXLIB::CPSFillIndexWalk walk(first, step);
        uint8_t* out = static_cast<uint8_t*>(dest);
        for (uint32_t k = 0; k < count; ++k)
        {
            const T value = m_fn(walk.next());
            for (uint32_t c = 0; c < copies; ++c, out += stride)
                std::memcpy(out, &value, sizeof(T));
        }
    }
    T getMinValue() const override { return m_min; }
    T getMaxValue() const override { return m_max; }

    mutable std::vector<Fill> fills;

private:
    std::function<T(uint32_t)> m_fn;
    T m_min, m_max;
};

// Position of vertex v of a recorded quad draw.
inline Util::CVector corner(const Driver3DTest::CDrawCall& draw, uint32_t v)
{
    return Util::CVector(draw.vertexFloat(v, 0), draw.vertexFloat(v, 1), draw.vertexFloat(v, 2));
}

// Texture coordinates (set `set`) of vertex v: floats after position and
// colour.
inline void texCoord(const Driver3DTest::CDrawCall& draw, uint32_t v, uint32_t set, float& u, float& w)
{
    const int offset = Driver3D::getComponentOffset(Driver3D::VC_TEXCOORD0 + set, draw.format);
    u = draw.vertexFloat(v, uint32_t(offset / 4));
    w = draw.vertexFloat(v, uint32_t(offset / 4) + 1);
}

// The four corners of quad q of a draw against the expected ones.
inline void expectQuad(const Driver3DTest::CDrawCall& draw, uint32_t q,
                       const std::vector<Util::CVector>& expected, float eps, const std::string& what)
{
    for (uint32_t c = 0; c < 4; ++c)
        FxTest::expectNear(corner(draw, 4 * q + c), expected[c], eps, what + " corner " + std::to_string(c));
}
} // namespace QuadTest

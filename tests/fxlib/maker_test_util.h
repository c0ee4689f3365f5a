// Fixtures of the attribute-maker tests: a located group inside a particle
// system whose view depth of a particle is simply its position's y (identity
// view, maximum view distance 1), the byte image of a maker's serial form,
// and a way to choose the next draw of the random generator.
#pragma once

#include "fxlib/particle_system.h"
#include "fxlib/ps_attrib_maker.h"
#include "fxlib/ps_located.h"
#include "fxlib_test_util.h"
#include "util/memory_stream.h"
#include "util/rand15.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace FxTest
{
struct CMakerGroup
{
    FXLIB::CParticleSystem system;
    FXLIB::CPSLocated group;

    explicit CMakerGroup(bool immortal = false)
    {
        system.setMaxViewDist(1.f);
        group.setOwner(&system);
        FXLIB::CPSLocatedTestAccess::setImmortal(group, immortal);
    }
    ~CMakerGroup() { group.setOwner(nullptr); }

    // One particle whose age, inverse mass and view depth (position y) are
    // all `input`; its distance from the origin and speed are |input|.
    uint32_t add(float input)
    {
        FXLIB::CPSLocatedTestAccess::appendParticle(group, Util::CVector(0.f, input, 0.f),
                                                    Util::CVector(input, 0.f, 0.f), input, input);
        return group.getSize() - 1;
    }
};

// The serial form of a maker (or anything with serial).
template <class S> std::vector<uint8_t> bytesOf(S& object)
{
    Util::CMemoryStream out;
    object.serial(out);
    return out.getBuffer();
}

// Reads `object` from bytes; every byte must be consumed.
template <class S> void readFrom(S& object, const std::vector<uint8_t>& bytes)
{
    Util::CMemoryStream in;
    openForReading(in, bytes);
    object.serial(in);
    EXPECT_EQ(in.getBytesLeft(), 0u);
}

// Makes the next Util::rand15() return `draw` (0 to 32767).
inline void scriptNextDraw(int draw)
{
    uint32_t inverse = 214013u; // inverse of the multiplier modulo 2^32
    for (int i = 0; i < 5; ++i)
        inverse *= 2u - 214013u * inverse;
    const uint32_t wanted = static_cast<uint32_t>(draw) << 16;
    Util::srand15((wanted - 2531011u) * inverse);
}
} // namespace FxTest

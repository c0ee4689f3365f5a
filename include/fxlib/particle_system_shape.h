// The stored form of one particle effect: the serialised particle system as
// raw bytes, from which every instance of the effect makes its own system,
// and the process order that all those systems share (computed by the first
// animation pass of any of them, never invalidated).
//
// The box and the kept float come from the file; nothing in the system reads
// them.
#pragma once

#include "util/memory_stream.h"
#include "util/vector.h"

#include <cstdint>
#include <vector>

namespace FXLIB
{
class CParticleSystem;
}

class CParticleSystemShape
{
public:
    CParticleSystemShape();

    // Version 6 (reading accepts 0 to 6): the system bytes, then settings of
    // older tools (read and ignored, written as zeros), the kept float and
    // the box.
    void serial(Util::IMStream& f);

    // A new system read from the system bytes (null for a zero id), owned by
    // the caller and independent of every other system made from this shape.
    // Errors in the bytes propagate (the stream's and the class registry's
    // exceptions); nothing made by a failed read is kept.
    FXLIB::CParticleSystem* createSystem();
    // Replaces the system bytes with `system` written through a system
    // pointer (objects numbered 1, 2, ... in the order met; null writes id 0).
    void setSystem(FXLIB::CParticleSystem* system);
    const std::vector<uint8_t>& getSystemBytes() const { return m_systemBytes.getBuffer(); }
    void setSystemBytes(const std::vector<uint8_t>& bytes);

    // The step order shared by the systems of this shape; empty until the
    // first animation pass fills it.
    std::vector<uint32_t>& getProcessOrder() { return m_processOrder; }

    bool hasBox() const { return m_hasBox != 0; }
    const Util::CVector& getBoxMin() const { return m_boxMin; }
    const Util::CVector& getBoxMax() const { return m_boxMax; }
    float getKeptFloat() const { return m_keptFloat; }

private:
    uint8_t m_hasBox = 0;
    Util::CVector m_boxMin;
    Util::CVector m_boxMax;
    std::vector<uint32_t> m_processOrder;
    Util::CMemoryStream m_systemBytes{false};
    float m_keptFloat = 1000.f;
};

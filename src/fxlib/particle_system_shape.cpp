/*
 * Keeps a particle system as serialised bytes and builds fresh systems from them on demand.
 * setSystem writes a system into the byte buffer, serial stores or loads that buffer together with
 * the shape's box, and createSystem reads the bytes back into a new object that the caller owns.
 */
#include "fxlib/particle_system_shape.h"

#include "fxlib/particle_system.h"

CParticleSystemShape::CParticleSystemShape() = default;

void CParticleSystemShape::serial(Util::IMStream& f)
{
    const int version = f.serialVersion(6);
    std::vector<uint8_t> bytes = m_systemBytes.getBuffer();
    f.serialBytes(bytes);
    if (f.isReading())
        setSystemBytes(bytes);

    // Settings of older tools: read and ignored, written as zeros.
    uint8_t byte = 0;
    uint32_t word = 0;
    float value = 0.f;
    if (version >= 2)
    {
        for (int k = 0; k < 4; ++k)
        {
            f.serial(byte);
            f.serial(word);
        }
    }
    if (version >= 3)
    {
        for (int k = 0; k < 3; ++k)
        {
            f.serial(byte);
            for (int c = 0; c < 3; ++c)
                f.serial(value);
        }
        f.serial(word);
    }
    if (version >= 4)
    {
        f.serial(m_keptFloat);
        f.serial(byte);
        f.serial(byte);
    }
    if (version >= 5)
    {
        f.serial(m_hasBox);
        // The box follows only when the byte just serialised is non-zero; otherwise the corners
        // keep their values.
        if (m_hasBox != 0)
        {
            f.serial(m_boxMin.x);
            f.serial(m_boxMin.y);
            f.serial(m_boxMin.z);
            f.serial(m_boxMax.x);
            f.serial(m_boxMax.y);
            f.serial(m_boxMax.z);
        }
    }
    if (version >= 6)
        f.serial(byte);
}

void CParticleSystemShape::setSystemBytes(const std::vector<uint8_t>& bytes)
{
    m_systemBytes.reset(false);
    m_systemBytes.setBuffer(bytes);
}

void CParticleSystemShape::setSystem(FXLIB::CParticleSystem* system)
{
    Util::CMemoryStream out;
    out.setSequentialIds(true);
    out.serialPtr(system);
    setSystemBytes(out.getBuffer());
}

FXLIB::CParticleSystem* CParticleSystemShape::createSystem()
{
    // Rewinding lets the same bytes yield one system after another, and the object table is
    // emptied so that ids in them do not resolve to objects from an earlier read.
    m_systemBytes.setPos(0);
    m_systemBytes.clearObjects();
    FXLIB::CParticleSystem* system = nullptr;
    try
    {
        m_systemBytes.serialPtr(system);
    }
    catch (...)
    {
        // The system's read freed what it made; the system itself is ours.
        delete system;
        m_systemBytes.clearObjects();
        throw;
    }
    m_systemBytes.clearObjects();
    return system;
}

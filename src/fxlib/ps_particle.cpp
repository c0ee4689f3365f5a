/*
 * Implements the shared parts of drawable particles: pass dispatch, level of detail, and
 * attributes that are either a constant or an owned maker. Setting a constant deletes the maker,
 * and setting a maker replaces the old one and tells it the owner's capacity and count. Reading
 * drops the old maker first, then the stream decides which of the two forms follows. Textures are
 * held through shared pointers instead, with a plain texture and a texture group excluding each
 * other.
 */
#include "fxlib/ps_particle.h"

#include "driver3d/texture.h"
#include "fxlib/particle_system.h"
#include "fxlib/ps_located.h"
#include "fxlib/ps_particle_mixins.h"
#include "fxlib/ps_value_array.h"
#include "util/stream.h"

namespace FXLIB
{
// --- CPSParticle ----------------------------------------------------------------

void CPSParticle::step(uint32_t pass)
{
    // Pass 1 draws opaque particles, pass 2 transparent ones, and pass 3 goes to the onPass3 hook;
    // other numbers do nothing.
    switch (pass)
    {
    case 2:
        if (drawsTransparent())
            draw(false);
        break;
    case 1:
        if (drawsOpaque())
            draw(true);
        break;
    case 3:
        onPass3();
        break;
    default:
        break;
    }
}

bool CPSParticle::hasLiveParticles() const
{
    return getOwner() && getOwner()->getSize() != 0;
}

void CPSParticle::serial(Util::IMStream& f)
{
    const int version = f.serialVersion(3);
    CPSLocatedBindable::serial(f);
    // Fields follow in stream order, the newest one first. Older streams lack them, so the members
    // keep their current values.
    if (version >= 3)
        f.serial(useModulatedGlobalColor);
    if (version >= 2)
        f.serial(disableAutoLOD);
}

// Yields how many particles to draw and the 16.16 fixed-point stride between them. Take n = 100,
// LOD ratio 0.5, start ratio 0.2 and exponent 2: r = 0.5, x = 0.5 / 0.8 = 0.625, h = 0.39, so
// count = 39. With skipping on, step = 6553600 / 39 = 168041, about 2.56 particles; otherwise it
// stays at one.
void CPSParticle::computeLOD(uint32_t& step, uint32_t& count) const
{
    const uint32_t n = getOwner() ? getOwner()->getSize() : 0;
    step = 0x10000;
    count = n;
    const CParticleSystem* system = getOwnerSystem();
    if (disableAutoLOD || !system || n == 0)
        return;
    const uint8_t bothOn = CParticleSystem::AutoLOD | CParticleSystem::SharingLOD;
    // Both flags must be set; either one alone leaves full detail.
    if ((system->getFlagsA() & bothOn) != bothOn)
        return;
    const float r = 1.f - system->getLODRatio();
    const float t = system->getLODStartRatio();
    // Up to the start ratio everything is drawn. Beyond it, x falls from 1 at r = t to 0 at r = 1.
    if (!(r > t))
        return;
    float x = (r - 1.f) / (t - 1.f);
    x = x < 0.f ? 0.f : (x > 1.f ? 1.f : x);
    const uint32_t exponent = system->getLODExponent() == 0 ? 1 : system->getLODExponent();
    float h = x;
    for (uint32_t k = 1; k < exponent; ++k)
        h *= x;
    count = static_cast<uint32_t>(static_cast<float>(n) * h);
    // At least one particle stays, which also keeps the division below from dividing by zero.
    if (count == 0)
        count = 1;
    // The product needs 64 bits, since n * 0x10000 overflows 32 bits from n = 65536 on. Without
    // this flag the stride remains one particle and only count shrinks.
    if (system->getFlagsB() & CParticleSystem::AutoLODSkipParticles)
        step = static_cast<uint32_t>((uint64_t(n) * 0x10000) / count);
}

// --- maker slots -----------------------------------------------------------------

void notifyMakerCapacity(CPSAttribMakerBase* maker, CPSLocated* owner, uint32_t capacity)
{
    if (!maker || !maker->hasParticleState)
        return;
    const uint32_t count = owner ? owner->getSize() : 0;
    // Each value type has its own notification; the slot knows the type.
    if (auto* m = dynamic_cast<CPSAttribMaker<float>*>(maker))
        m->onCapacityChanged(capacity, count);
    else if (auto* c = dynamic_cast<CPSAttribMaker<Util::CRGBA>*>(maker))
        c->onCapacityChanged(capacity, count);
    else if (auto* i = dynamic_cast<CPSAttribMaker<int32_t>*>(maker))
        i->onCapacityChanged(capacity, count);
    else if (auto* b = dynamic_cast<CPSAttribMaker<CPlaneBasis>*>(maker))
        b->onCapacityChanged(capacity, count);
}

namespace
{
// A new maker with per-particle state hears the owner's capacity and count.
void introduceMaker(CPSAttribMakerBase* maker, CPSLocated* owner)
{
    // A maker set while there is no owner gets no capacity from here.
    if (maker && owner)
        notifyMakerCapacity(maker, owner, owner->getMaxSize());
}
} // namespace

// --- CPSColoredParticle ----------------------------------------------------------

CPSColoredParticle::~CPSColoredParticle()
{
    delete m_colorMaker;
}

void CPSColoredParticle::setColor(const Util::CRGBA& color)
{
    delete m_colorMaker;
    m_colorMaker = nullptr;
    m_color = color;
    onColorChanged();
}

void CPSColoredParticle::setColorMaker(CPSAttribMaker<Util::CRGBA>* maker)
{
    // Passing the maker already in place must not delete it, as it is stored again just below.
    // Null is accepted and returns the particle to m_color.
    if (maker != m_colorMaker)
        delete m_colorMaker;
    m_colorMaker = maker;
    introduceMaker(maker, getOwnerLocated());
    onColorChanged();
}

void CPSColoredParticle::serialColor(Util::IMStream& f)
{
    f.serialVersion(1);
    if (f.isReading())
    {
        // Dropped before the read so that a stream holding a constant leaves no maker behind to
        // override it.
        delete m_colorMaker;
        m_colorMaker = nullptr;
    }
    // On reading, this initial value is replaced by the stream's, which then picks the maker or
    // the constant.
    uint8_t present = m_colorMaker ? 1 : 0;
    f.serial(present);
    if (present)
        f.serialOwnedPtr(m_colorMaker);
    else
        f.serialRGBA(m_color);
    if (f.isReading())
        onColorChanged();
}

// --- float attributes --------------------------------------------------------------

void CPSFloatAttribute::setConstant(float value)
{
    delete m_maker;
    m_maker = nullptr;
    m_value = value;
}

// The owner comes in as an argument because the attribute itself holds no link to a located. The
// maker belongs to the attribute from here on.
void CPSFloatAttribute::setMaker(CPSAttribMaker<float>* maker, CPSLocated* owner)
{
    if (maker != m_maker)
        delete m_maker;
    m_maker = maker;
    introduceMaker(maker, owner);
}

void CPSFloatAttribute::serial(Util::IMStream& f)
{
    f.serialVersion(1);
    if (f.isReading())
    {
        delete m_maker;
        m_maker = nullptr;
    }
    uint8_t present = m_maker ? 1 : 0;
    f.serial(present);
    if (present)
        f.serialOwnedPtr(m_maker);
    else
        f.serial(m_value);
}

// --- CPSRotated3DPlaneParticle ------------------------------------------------------

CPSRotated3DPlaneParticle::~CPSRotated3DPlaneParticle()
{
    delete m_basisMaker;
}

void CPSRotated3DPlaneParticle::setPlaneBasis(const CPlaneBasis& basis)
{
    delete m_basisMaker;
    m_basisMaker = nullptr;
    m_basis = basis;
}

void CPSRotated3DPlaneParticle::setPlaneBasisMaker(CPSAttribMaker<CPlaneBasis>* maker)
{
    if (maker != m_basisMaker)
        delete m_basisMaker;
    m_basisMaker = maker;
    introduceMaker(maker, getOwnerLocated());
}

void CPSRotated3DPlaneParticle::serialBasis(Util::IMStream& f)
{
    f.serialVersion(1);
    if (f.isReading())
    {
        delete m_basisMaker;
        m_basisMaker = nullptr;
    }
    // No presence byte here: the pointer itself is the marker, and the constant basis follows only
    // when it is null. Adding a byte would break existing streams.
    f.serialOwnedPtr(m_basisMaker);
    if (!m_basisMaker)
        serialElement(f, m_basis);
}

// --- CPSTexturedParticle ------------------------------------------------------------

CPSTexturedParticle::~CPSTexturedParticle()
{
    delete m_frameMaker;
}

// Frame and frame maker are kept, so they go on selecting within the new group. The hook runs
// last, once both texture pointers agree.
void CPSTexturedParticle::setTextureGroup(CTextureGrouped* group)
{
    m_texture = nullptr;
    m_textureGroup = group;
    onTextureChanged();
}

void CPSTexturedParticle::setTexture(Driver3D::CTexture* texture)
{
    // Frames only matter with a group, so a plain texture discards the frame maker.
    delete m_frameMaker;
    m_frameMaker = nullptr;
    m_textureGroup = nullptr;
    m_texture = texture;
    onTextureChanged();
}

void CPSTexturedParticle::setFrame(int32_t frame)
{
    delete m_frameMaker;
    m_frameMaker = nullptr;
    m_frame = frame;
}

void CPSTexturedParticle::setFrameMaker(CPSAttribMaker<int32_t>* maker)
{
    if (maker != m_frameMaker)
        delete m_frameMaker;
    m_frameMaker = maker;
    introduceMaker(maker, getOwnerLocated());
}

void CPSTexturedParticle::collectTextures(CPSTextureList& textures) const
{
    if (m_texture)
        textures.push_back(m_texture);
    if (m_textureGroup)
        textures.push_back(Util::CSmartPtr<Driver3D::CTexture>(m_textureGroup.get()));
}

// Stream order is the group flag, the texture, then, for a group only, a maker flag followed by
// the maker or the constant frame. Writing and reading are separate branches that must keep this
// same order.
void CPSTexturedParticle::serialTexture(Util::IMStream& f)
{
    f.serialVersion(1);
    if (f.isReading() && m_frameMaker)
    {
        delete m_frameMaker;
        m_frameMaker = nullptr;
        m_texture = nullptr;
        m_textureGroup = nullptr;
    }
    uint8_t hasGroup = m_textureGroup ? 1 : 0;
    f.serial(hasGroup);
    if (f.isWriting())
    {
        if (hasGroup)
        {
            writeParticleTexture(f, m_textureGroup.get());
            uint8_t hasMaker = m_frameMaker ? 1 : 0;
            f.serial(hasMaker);
            if (hasMaker)
                f.serialOwnedPtr(m_frameMaker);
            else
                f.serial(m_frame);
        }
        else
            writeParticleTexture(f, m_texture.get());
        return;
    }

    const Util::CSmartPtr<Driver3D::CTexture> read = readParticleTexture(f);
    if (hasGroup)
    {
        // A record that is no group is drawn as a plain texture.
        m_textureGroup = dynamic_cast<CTextureGrouped*>(read.get());
        m_texture = m_textureGroup ? nullptr : read;
        // Read even when the cast above failed, because the writer stored the frame data after any
        // group; skipping it would misplace all later reads.
        uint8_t hasMaker = 0;
        f.serial(hasMaker);
        if (hasMaker)
        {
            f.serialOwnedPtr(m_frameMaker);
            m_frame = 0;
        }
        else
            f.serial(m_frame);
    }
    else
    {
        m_textureGroup = nullptr;
        m_texture = read;
    }
    onTextureChanged();
}

// --- CPSMultiTexturedParticle ----------------------------------------------------------

CPSMultiTexturedParticle::~CPSMultiTexturedParticle() = default;

void CPSMultiTexturedParticle::setTexture2(Driver3D::CTexture* texture)
{
    m_texture2 = texture;
    flags |= Touched;
}

void CPSMultiTexturedParticle::setAlternateTexture2(Driver3D::CTexture* texture)
{
    m_alternateTexture2 = texture;
    flags |= Touched;
}

void CPSMultiTexturedParticle::collectTextures(CPSTextureList& textures) const
{
    if (m_texture2)
        textures.push_back(m_texture2);
}

// When the Enabled flag is off, the record ends after the flags. Otherwise the mode comes next,
// and it must be read before the bump factor, whose presence depends on it.
void CPSMultiTexturedParticle::serialMultiTexture(Util::IMStream& f)
{
    const int version = f.serialVersion(1);
    f.serial(flags);
    if (!(flags & Enabled))
    {
        if (f.isReading())
        {
            // Clears textures left from before the read, since the stream has none to replace
            // them.
            m_texture2 = nullptr;
            m_alternateTexture2 = nullptr;
        }
        return;
    }
    f.serial(mode);
    // Version 0 streams carry no bump factor, so the member keeps its value.
    if (mode == EnvBumpMap && version >= 1)
        f.serial(bumpFactor);
    serialParticleTexture(f, m_texture2);
    f.serial(scrollSpeed1[0]);
    f.serial(scrollSpeed1[1]);
    f.serial(scrollSpeed2[0]);
    f.serial(scrollSpeed2[1]);
    // The alternate set is stored only under its own flag; reading a record without it drops the
    // old alternate texture.
    if (flags & AlternateEnabled)
    {
        f.serial(alternateMode);
        serialParticleTexture(f, m_alternateTexture2);
        f.serial(alternateScrollSpeed1[0]);
        f.serial(alternateScrollSpeed1[1]);
        f.serial(alternateScrollSpeed2[0]);
        f.serial(alternateScrollSpeed2[1]);
    }
    else if (f.isReading())
        m_alternateTexture2 = nullptr;
}
} // namespace FXLIB

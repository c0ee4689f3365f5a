/*
 * Draws a ribbon along each particle's recent path by sweeping a small shape through the tail
 * points. Pass 0 of step updates the stored tails; passes 1 and 2 draw through the same
 * drawRibbons. That method picks a cached buffer pair for the current layout and segment count,
 * sets up colours and material, then writes one ring of vertices per tail point, shrinking towards
 * a single end point. Indices and some vertex data are built once per cache entry, while positions
 * are rewritten for each batch. Setters mark the material dirty so that the next draw rebuilds it.
 */
#include "fxlib/ps_ribbon.h"

#include "driver3d/driver.h"
#include "driver3d/index_buffer_holder.h"
#include "driver3d/texture_2d_proc.h"
#include "driver3d/vertex_buffer_holder.h"
#include "fxlib/particle_system.h"
#include "fxlib/ps_located.h"
#include "fxlib/ps_plane_basis.h"
#include "fxlib/ps_quad.h"
#include "fxlib/texture_grouped.h"
#include "util/log.h"
#include "util/matrix3.h"
#include "util/obs_ptr.h"
#include "util/stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <unordered_map>

namespace FXLIB
{
using namespace Driver3D;
using Util::CVector;

namespace
{
struct CRibbonEntry
{
    CVertexBufferHolder vertices;
    CIndexBufferHolder indices;
};

using CRibbonMap = std::unordered_map<uint32_t, std::unique_ptr<CRibbonEntry>>;

// The buffer cache, kept for the life of the process (entries are released
// by releaseCache, never at exit after their device).
struct CRibbonCache
{
    // The map index comes from getLayoutKind, whose four flags give 0 to 15. Another flag there
    // would need more maps here.
    CRibbonMap maps[16];
    Util::CObsPtr<IDriver> driver;
};

CRibbonCache& ribbonCache()
{
    static CRibbonCache* cache = new CRibbonCache;
    return *cache;
}

void emptyCache(CRibbonCache& cache)
{
    for (CRibbonMap& map : cache.maps)
    {
        for (auto& entry : map)
        {
            // The device buffers are reset before their entries are destroyed. Swapping with a new
            // map then also frees the old bucket storage, which clear would keep.
            entry.second->vertices.reset();
            entry.second->indices.reset();
        }
        CRibbonMap().swap(map);
        map.reserve(100);
    }
}

class CGradientTexFn : public I2DTexFn
{
public:
    void eval(Util::CRGBA& colour, float u, float) override
    {
        // All four channels get the same value, so the gradient can fade colour and alpha alike: u
        // = 0.5 gives 127 in each.
        const uint8_t c = uint8_t(int(u * 255.f));
        colour = Util::CRGBA(c, c, c, c);
    }
};

// Scratch of one draw at a time.
std::vector<CVector>& tailScratch()
{
    // Allocated once and never freed, so it needs no destruction at exit. Reusing it saves an
    // allocation per draw, but two draws may not use it at the same time.
    static std::vector<CVector>* points = new std::vector<CVector>;
    return *points;
}

void logOnce(bool& logged, const char* text)
{
    // The caller owns the flag, so each kind of message appears once per run and does not fill the
    // log every frame.
    if (!logged)
        Util::debugPrintf("%s", text);
    logged = true;
}

// The layout of a cache entry.
struct CLayout
{
    bool color;     // per-vertex colour
    bool texture;   // ribbon texture coordinates
    bool fadeSet0;  // the fade uses set 0 (colour maker and fading)
    bool fadeColor; // fade colours in the vertices (fading, no colour maker)
    uint32_t textureSet;
    TVertexFormat format;
};

CLayout layoutOf(bool colorMaker, bool fading, bool texture)
{
    CLayout l;
    // Fading without a colour maker can be stored as constant vertex colours. With a maker those
    // bytes are rewritten for each batch, so the fade moves to a gradient texture on set 0 and the
    // ribbon's own texture, if any, moves to set 1.
    l.color = colorMaker || fading;
    l.texture = texture;
    l.fadeSet0 = colorMaker && fading;
    l.fadeColor = fading && !colorMaker;
    l.textureSet = l.fadeSet0 ? 1 : 0;
    l.format = VF_POSITION;
    if (l.color)
        l.format |= VF_DIFFUSE;
    uint32_t sets = 0;
    // Both uses together give two sets and either one alone gives one, so set numbers have no
    // gaps.
    if (texture || l.fadeSet0)
        ++sets;
    if (texture && l.fadeSet0)
        ++sets;
    for (uint32_t s = 0; s < sets; ++s)
        setTexCoordDim(s, 2, l.format);
    setNumTexCoordSets(l.format, sets);
    return l;
}

void putUV(uint8_t* vertex, int offset, float u, float v)
{
    const float uv[2] = {u, v};
    std::memcpy(vertex + offset, uv, sizeof uv);
}

// Builds a new entry: buffers of B particles, the indices and the constant
// per-vertex data.
std::unique_ptr<CRibbonEntry> makeEntry(const CLayout& layout, uint32_t m, uint32_t b, uint32_t vpr,
                                        uint32_t g, bool strips, bool seam)
{
    auto entry = std::make_unique<CRibbonEntry>();
    // Here m is the number of segments, b the particles per batch, vpr the vertices per ring and g
    // the shape points. There are m + 1 rings, because every segment needs a ring at both ends.
    const uint32_t verticesPerParticle = (m + 1) * vpr;
    entry->vertices.init(layout.format, BUFFER_STREAMED, verticesPerParticle * b, true);
    // Strips join points in pairs, giving g / 2 quads per segment; tubes run all the way round,
    // giving g. A textured triangle with m = 4 and b = 1 has 5 * 4 = 20 vertices and 6 * 4 * 3 =
    // 72 indices.
    const uint32_t q = strips ? g / 2 : g;
    const uint32_t indexCount = 6 * m * b * q;
    entry->indices.init(BUFFER_MANAGED, indexCount, false);

    uint16_t* index = entry->indices.lock(false);
    for (uint32_t p = 0; p < b; ++p)
        for (uint32_t k = 0; k < m; ++k)
        {
            // c is the first vertex of ring k, and adding r reaches the same point on the next
            // ring. Indices are stored in 16 bits, which is why drawRibbons refuses particles with
            // more than 65536 vertices.
            const uint32_t c = p * verticesPerParticle + k * vpr, r = vpr;
            const auto tri = [&index](uint32_t a, uint32_t bb, uint32_t cc)
            {
                *index++ = uint16_t(a);
                *index++ = uint16_t(bb);
                *index++ = uint16_t(cc);
            };
            if (strips)
                for (uint32_t j = 0; j < g / 2; ++j)
                {
                    // Only points 2j and 2j + 1 are joined, so neighbouring pairs stay separate
                    // bands: four points give two bands.
                    tri(c + 2 * j, c + 2 * j + r, c + 2 * j + r + 1);
                    tri(c + 2 * j, c + 2 * j + r + 1, c + 2 * j + 1);
                }
            else
            {
                for (uint32_t j = 0; j + 1 < g; ++j)
                {
                    tri(c + j, c + j + r, c + j + r + 1);
                    tri(c + j, c + j + r + 1, c + j + 1);
                }
                // The closing quad leads back to the first point. With a seam it uses the extra
                // vertex c + g, which has the same position but its own texture coordinate; going
                // back to c would squeeze the whole texture, reversed, into this last quad.
                const uint32_t next = seam ? c + g : c;
                tri(c + g - 1, c + g - 1 + r, next + r);
                tri(c + g - 1, next + r, next);
            }
        }
    entry->indices.unlock();

    uint8_t* base = static_cast<uint8_t*>(entry->vertices.lock(false));
    const uint32_t stride = entry->vertices.getVertexSize();
    const int colorOffset = entry->vertices.getComponentOffset(VC_DIFFUSE);
    const int set0 = entry->vertices.getComponentOffset(VC_TEXCOORD0);
    const int textureOffset = entry->vertices.getComponentOffset(VC_TEXCOORD0 + layout.textureSet);
    for (uint32_t p = 0; p < b; ++p)
        for (uint32_t k = 0; k <= m; ++k)
        {
            // m is at least 2 here, as drawRibbons returns earlier for shorter ribbons, so the
            // division is sound.
            const float t = float(k) / float(m);
            for (uint32_t j = 0; j < vpr; ++j)
            {
                uint8_t* vertex = base + size_t(p * verticesPerParticle + k * vpr + j) * stride;
                // For a textured tube of three points, v takes the values 1, 2/3, 1/3 and, at the
                // seam vertex, 0. Strips alternate between 0 and 1, so each band spans the full
                // texture.
                if (layout.texture)
                    putUV(vertex, textureOffset, t, strips ? float(j % 2) : 1.f - float(j) / float(g));
                if (layout.fadeColor)
                {
                    // With m = 4 the rings get 255, 191, 127, 63 and 0. All four bytes are equal,
                    // so the channel order of the vertex colour does not matter.
                    const uint8_t c = uint8_t(int((1.f - t) * 255.f));
                    std::memset(vertex + colorOffset, c, 4);
                }
                if (layout.fadeSet0)
                    putUV(vertex, set0, 0.5f - 0.5f * t, 0.f);
            }
        }
    entry->vertices.unlock();
    return entry;
}

CRibbonEntry* findEntry(IDriver* driver, uint32_t kind, uint32_t key, const CLayout& layout, uint32_t m,
                        uint32_t b, uint32_t vpr, uint32_t g, bool strips, bool seam)
{
    CRibbonCache& cache = ribbonCache();
    // Without a remembered driver, as at the start or after releaseCache, the maps are emptied
    // before new entries are made.
    if (!cache.driver.get())
    {
        emptyCache(cache);
        cache.driver = driver;
    }
    // A new key yields a null pointer that is filled just below. The kind fixes the layout, and b
    // follows from the sizes in the key, so neither has to be part of it.
    std::unique_ptr<CRibbonEntry>& slot = cache.maps[kind][key];
    if (!slot)
        slot = makeEntry(layout, m, b, vpr, g, strips, seam);
    return slot.get();
}

// The rotation of a ring from the tail direction d (kept when d is too
// short).
void ringRotation(uint32_t orientation, const CVector& d, Util::CMatrix3& r)
{
    const float eps = 0.0001f;
    if (orientation == CPSRibbon::followPath)
    {
        // One component above the threshold is enough. For a shorter direction r is left alone, so
        // the ring keeps the rotation of the one before it.
        if (std::fabs(d.x) > eps || std::fabs(d.y) > eps || std::fabs(d.z) > eps)
            r = makeBasisMatrix(d).m;
    }
    else if (orientation == CPSRibbon::keepUpright)
    {
        // Height is ignored, so a purely vertical direction also leaves r unchanged. For d = (3,
        // 4, 5) the length is 5, a = 0.6 and b = 0.8, which gives the vectors (-0.8, 0.6, 0), (0,
        // 0, 1) and (0.6, 0.8, 0).
        if (std::fabs(d.x) > eps || std::fabs(d.y) > eps)
        {
            const float length = std::sqrt(d.x * d.x + d.y * d.y);
            const float a = d.x / length, b = d.y / length;
            r = Util::CMatrix3(CVector(-b, a, 0), CVector(0, 0, 1), CVector(a, b, 0));
        }
    }
}
} // namespace

Driver3D::CTexture2DProc* CreateGradientTexture()
{
    return new CTexture2DProc(new CGradientTexFn, 16, 1, "*GradBW*");
}

CPSRibbon::CPSRibbon()
{
    setSegDuration(0.06f);
    setInterpolation(0);
    setBlendMode(add);
    // A triangle serves as the starting shape, so a new ribbon has something to sweep before
    // setShape is called.
    const CVector triangle[3] = {CVector(0, 1, 0), CVector(1, -1, 0), CVector(-1, -1, 0)};
    setShape(triangle, 3, false);
    m_block.setCullMode(CULL_NONE);
}

CPSRibbon::~CPSRibbon() = default;

void CPSRibbon::setShape(const CVector* points, uint32_t count, bool stripPairs)
{
    // The points are copied, so the caller's array may go away afterwards.
    m_shape.assign(points, points + count);
    ribbonFlags = stripPairs ? uint8_t(ribbonFlags | StripPairs) : uint8_t(ribbonFlags & ~StripPairs);
}

void CPSRibbon::setTexture(CTexture* texture)
{
    m_texture = texture;
    ribbonFlags |= MaterialDirty;
}

void CPSRibbon::setColorFading(bool on)
{
    ribbonFlags = on ? uint8_t(ribbonFlags | ColorFading) : uint8_t(ribbonFlags & ~ColorFading);
    ribbonFlags |= MaterialDirty;
}

uint32_t CPSRibbon::usedShapePoints() const
{
    const uint32_t g = uint32_t(m_shape.size());
    // Strips need whole pairs, so an odd last point is ignored: five points count as four.
    return isStripPairs() ? g & ~1u : g;
}

uint32_t CPSRibbon::getVertsPerRing() const
{
    // A textured tube repeats its first point to close the texture, so a triangle has four
    // vertices per ring. Strips have no seam and untextured tubes do not need one.
    return usedShapePoints() + (m_texture && !isStripPairs() ? 1 : 0);
}

uint32_t CPSRibbon::getLayoutKind() const
{
    // These bits select the cache map and must cover everything that layoutOf and makeEntry depend
    // on besides the sizes. Otherwise ribbons of different formats would share buffers.
    return (getColorFading() ? 1 : 0) + (m_colorMaker ? 2 : 0) + (m_texture ? 4 : 0) +
           (isStripPairs() ? 8 : 0);
}

uint32_t CPSRibbon::getTriangleCount() const
{
    return getOwner() ? getOwner()->getSize() * tailNbSegs : 0;
}

void CPSRibbon::collectTextures(CPSTextureList& textures, IDriver*)
{
    if (m_texture)
        textures.push_back(m_texture);
}

void CPSRibbon::onParticleCreated(const CPSNewParticleInfo& info)
{
    // The base, which keeps the tails, is told first, then colour and size, so that all
    // per-particle data follows the same indices.
    CPSRibbonBase::onParticleCreated(info);
    colorParticleCreated(info);
    sizeParticleCreated(info);
}

void CPSRibbon::onParticleDeleted(uint32_t index)
{
    CPSRibbonBase::onParticleDeleted(index);
    colorParticleDeleted(index);
    sizeParticleDeleted(index);
}

void CPSRibbon::onCapacityChanged(uint32_t capacity)
{
    CPSRibbonBase::onCapacityChanged(capacity);
    colorCapacityChanged(capacity);
    sizeCapacityChanged(capacity);
}

void CPSRibbon::releaseCache()
{
    CRibbonCache& cache = ribbonCache();
    emptyCache(cache);
    // Forgetting the driver makes the next findEntry call start with empty maps and remember its
    // driver anew.
    cache.driver = nullptr;
}

size_t CPSRibbon::getCacheSize()
{
    size_t n = 0;
    for (const CRibbonMap& map : ribbonCache().maps)
        n += map.size();
    return n;
}

void CPSRibbon::serial(Util::IMStream& f)
{
    const int version = f.serialVersion(3);
    if (version == 1)
    {
        // The old layout: the bindable and renderer fields inline.
        const int a = f.serialVersion(2);
        const int b = f.serialVersion(4);
        CPSLocated* owner = getOwner();
        f.serialPtr(owner);
        setOwnerRaw(owner);
        if (b >= 2)
        {
            int32_t lod = getLOD();
            f.serial(lod);
            setLOD(lod);
        }
        if (b >= 3)
        {
            std::string name = getName();
            f.serialString(name);
            setName(name);
        }
        if (b >= 4)
        {
            uint32_t id = getExternalID();
            f.serial(id);
            setExternalID(id);
        }
        if (a >= 2)
            f.serial(disableAutoLOD);
        serialColor(f);
        serialSize(f);
        m_droppedAngle.serialAngle(f);
        // These bytes have no place in the present class, but they must still be read to keep the
        // stream position right for the fields that follow.
        uint8_t dropped[2] = {0, 0};
        f.serial(dropped[0]);
        f.serial(dropped[1]);
        serialMaterial(f);
        f.serial(dropped[0]);
        // The old layout stores twice the segment count: 12 stands for 6 segments.
        uint32_t segments = tailNbSegs * 2;
        f.serial(segments);
        f.serialPtr(m_texture);
        if (m_texture)
        {
            f.serial(textureParams[0]);
            f.serial(textureParams[1]);
        }
        uint32_t count = uint32_t(m_shape.size());
        f.serial(count);
        f.checkReadCount(count, 12);
        m_shape.resize(count);
        for (CVector& p : m_shape)
            p.serial(f);
        // Values of 0 and 1 halve to nothing and are replaced by 2 segments.
        const uint32_t segs = segments / 2 == 0 ? 2 : segments / 2;
        if (segs > maxTailNbSegs)
            throw Util::EStreamFormat("CPSRibbon: " + std::to_string(segs) + " tail segments (at most " +
                                      std::to_string(maxTailNbSegs) + ")");
        checkFileTails(segs);
        setInterpolation(0);
        setTailNbSegs(segs);
        ribbonFlags &= uint8_t(~ColorFading);
    }
    else
    {
        CPSRibbonBase::serial(f);
        serialColor(f);
        serialSize(f);
        serialMaterial(f);
        // The texture held before the read (as the stored form always did).
        if (m_texture)
            m_texture->mipmaps = false;
        uint32_t count = uint32_t(m_shape.size());
        f.serial(count);
        if (f.isReading())
        {
            // The count is checked, at 12 bytes per point, before the vector is resized to it.
            f.checkReadCount(count, 12);
            m_shape.resize(count);
        }
        for (CVector& p : m_shape)
            p.serial(f);
        bool fading = getColorFading();
        f.serial(fading);
        uint32_t segments = tailNbSegs;
        f.serial(segments);
        if (f.isReading())
        {
            // The limit is tested before any tail is resized, so a bad count ends in an exception
            // and not in a huge allocation.
            if (segments > maxTailNbSegs)
                throw Util::EStreamFormat("CPSRibbon: " + std::to_string(segments) +
                                          " tail segments (at most " + std::to_string(maxTailNbSegs) + ")");
            checkFileTails(segments);
            setColorFading(fading);
            setTailNbSegs(segments);
            m_texture = readParticleTexture(f);
        }
        else
            writeParticleTexture(f, m_texture.get());
        // The two parameters are stored only when there is a texture, so reading relies on the
        // texture having been read first.
        if (m_texture)
        {
            f.serial(textureParams[0]);
            f.serial(textureParams[1]);
        }
    }
    if (version >= 3)
    {
        bool strips = isStripPairs();
        f.serial(strips);
        f.serial(orientation);
        if (f.isReading())
            ribbonFlags = strips ? uint8_t(ribbonFlags | StripPairs) : uint8_t(ribbonFlags & ~StripPairs);
    }
    // Reading changes the texture and flags directly, without their setters, so the material is
    // marked for rebuilding here.
    if (f.isReading())
        ribbonFlags |= MaterialDirty;
}

void CPSRibbon::step(uint32_t pass)
{
    switch (pass)
    {
    case 0:
        if (storesTails())
            updateTails();
        break;
    case 1:
        // The opaque and transparent passes run the same drawing code; the two tests decide which
        // of them a given ribbon takes part in.
        if (drawsOpaque())
            drawRibbons();
        break;
    case 2:
        if (drawsTransparent())
            drawRibbons();
        break;
    default:
        break;
    }
}

void CPSRibbon::setupMaterial(bool tinted)
{
    static Util::CObsPtr<CTexture> untexturedGradient, texturedGradient;
    // The gradient textures are created at first need and then shared by all ribbons. If the kept
    // pointer reads null, a new one is made.
    const auto gradient = [](Util::CObsPtr<CTexture>& kept, bool clamp) -> CTexture*
    {
        CTexture* g = kept.get();
        if (!g)
        {
            g = CreateGradientTexture();
            kept = g;
        }
        if (clamp)
        {
            g->addressU = g->addressV = TADDRESS_CLAMP;
            g->addressChanged = true;
        }
        return g;
    };
    const bool fading = getColorFading();
    CStateBlock& block = m_block;
    if (!m_texture)
    {
        if (m_colorMaker && !tinted && fading)
        {
            block.textures[0] = gradient(untexturedGradient, true);
            useWhiteTextureStages(1);
            block.setColorStage(0, TA_TEXTURE, TA_DIFFUSE, TOP_MODULATE);
            block.setAlphaStage(0, TA_TEXTURE, TA_DIFFUSE, TOP_MODULATE);
        }
        else if (m_colorMaker && !tinted)
            useWhiteTextureStages(0);
        else if (m_colorMaker && fading)
            block.textures[0] = gradient(untexturedGradient, false);
    }
    else if (m_colorMaker && tinted && fading)
    {
        // Stage 0 takes the fade gradient and stage 1 the ribbon's texture, the same order as the
        // coordinate sets that layoutOf assigns.
        block.textures[0] = gradient(texturedGradient, true);
        block.textures[1] = m_texture;
    }
    else
    {
        block.textures[0] = m_texture;
        if (!m_colorMaker && fading)
            useWhiteTextureStages(2);
    }
    ribbonFlags &= uint8_t(~MaterialDirty);
}

void CPSRibbon::drawRibbons()
{
    static bool shapeLogged = false, indexLogged = false;
    CPSLocated* owner = getOwner();
    IDriver* driver = owner ? owner->getDriver() : nullptr;
    CParticleSystem* system = getOwnerSystem();
    if (!driver || !system || owner->getSize() == 0 || !storesTails() || interpolation > 1)
        return;
    uint32_t step, n;
    computeLOD(step, n);
    if (n == 0)
        return;
    // The segment count for this draw is read only after this call. At least 2 are needed, since
    // later steps divide by m - 1.
    updateLOD();
    if (nbOutputSegs < 2)
        return;
    const uint32_t m = nbOutputSegs;
    const uint32_t g = usedShapePoints();
    if (g == 0)
    {
        logOnce(shapeLogged, "<CPSRibbon> a ribbon with an empty shape is not drawn");
        return;
    }
    const uint32_t vpr = getVertsPerRing();
    // The product is taken in 64 bits so that it cannot wrap around before the comparison.
    if (uint64_t(m + 1) * vpr > 65536)
    {
        logOnce(indexLogged,
                "<CPSRibbon> a ribbon needing more than 65536 vertices per particle is not drawn");
        return;
    }
    const bool strips = isStripPairs();
    const bool texturedTube = m_texture && !strips;
    // At least one particle is drawn per batch, even when its vertices alone exceed batchVertices.
    const uint32_t b = std::max(1u, batchVertices / (vpr * (m + 1)));
    const CLayout layout = layoutOf(m_colorMaker != nullptr, getColorFading(), m_texture != nullptr);
    CRibbonEntry* entry =
        findEntry(driver, getLayoutKind(), ((m + 1) << 16) | vpr, layout, m, b, vpr, g, strips, texturedTube);

    const Util::CMatrix34* conversion = system->getConversionMatrix(1, getTailFrameMode());
    // Without a conversion matrix, tail positions are used as they are. The world matrix has to be
    // set before the combined constants are loaded two lines below.
    driver->setWorldMatrix(toEngineMatrix(conversion ? *conversion : Util::CMatrix34::Identity));
    driver->setVertexShader(CPSQuad::getProgram(layout.color, getNumTexCoordSets(layout.format)));
    driver->setWorldViewProjConstants(0);

    // Material inputs.
    const bool b5 = (system->getFlagsB() & CParticleSystem::ForceGlobalColorLighting) != 0;
    const bool tintSource = system->getDistanceColorMaker() || system->getUserColor() != Util::CRGBA::White;
    // The material depends on these outside conditions, which no setter of this class reports.
    // They are compared with those of the last draw, and any difference marks the material dirty.
    uint8_t seen = uint8_t((tintSource ? SeenTinted : 0) | (useModulatedGlobalColor ? SeenModulated : 0) |
                           (b5 ? SeenGlobalB5 : 0));
    const uint8_t seenMask = SeenTinted | SeenModulated | SeenGlobalB5;
    if ((ribbonFlags & seenMask) != seen)
        ribbonFlags = uint8_t((ribbonFlags & ~seenMask) | seen | MaterialDirty);
    const bool untinted = !tintSource && !b5 && !useModulatedGlobalColor;
    if (ribbonFlags & MaterialDirty)
        setupMaterial(!untinted);

    const Util::CRGBA tint =
        b5 || useModulatedGlobalColor ? system->getModulatedGlobalColor() : system->getGlobalColor();
    Util::CRGBA c4;
    // With no colour maker the program's constant must carry the particle colour, tinted if
    // needed. With one, the colours are already in the vertices and the constant only adds the
    // system's colour.
    if (!m_colorMaker)
    {
        if (untinted)
            c4 = m_color;
        else
            c4.modulate(tint, m_color);
    }
    else if (!m_texture)
        c4 = tint;
    else
        c4 = system->getModulatedGlobalColor();
    const float k4 = 0.003921569f;
    driver->setVertexShaderConstant4f(4, c4.R * k4, c4.G * k4, c4.B * k4, c4.A * k4);

    std::vector<CVector>& tail = tailScratch();
    tail.resize(m + 1);
    float sizeScratch[batchVertices];
    const uint32_t perParticle = (m + 1) * vpr;
    CVertexBufferHolder& vertices = entry->vertices;
    const uint32_t stride = vertices.getVertexSize();
    const int textureOffset = vertices.getComponentOffset(VC_TEXCOORD0 + layout.textureSet);
    const float size = getSize();
    // The walk is created once, outside the batch loop, and carries on from batch to batch. The
    // makers instead receive the start of each batch through first, and both must go through the
    // same particles.
    CPSFillIndexWalk walk(0, step);
    for (uint32_t first = 0; first < n;)
    {
        const uint32_t count = std::min(b, n - first);
        uint8_t* base = static_cast<uint8_t*>(vertices.lock(perParticle * count));
        const float* sizes = nullptr;
        if (CPSAttribMaker<float>* maker = getSizeMaker())
            sizes = static_cast<const float*>(
                maker->fillValues(owner, first, sizeScratch, sizeof(float), count, true, step, false));
        // One colour per particle is spread over all perParticle vertices, so every ring gets it.
        if (m_colorMaker)
            m_colorMaker->fillValuesN(owner, first, base + vertices.getComponentOffset(VC_DIFFUSE), stride,
                                      count, perParticle, step);
        for (uint32_t p = 0; p < count; ++p)
        {
            const uint32_t index = walk.next();
            uint8_t* particle = base + size_t(p) * perParticle * stride;
            const float s0 = sizes ? sizes[p] : size;
            const float sizeStep = s0 / float(m - 1);
            getTailPositions(index, tail.data(), sizeof(CVector));
            const float f = getEndFraction(index);
            if (ageSampling && m_texture)
                for (uint32_t k = 0; k <= m; ++k)
                {
                    // With m = 5 and f = 0.5 the rings get u = 1, 0.875, 0.625, 0.375, 0.125 and
                    // 0. This follows the ring sizes computed below, so the texture moves smoothly
                    // with the tail. Only u is written; v stays.
                    const float u = k == 0 ? 1.f : (k == m ? 0.f : 1.f - (f + float(k - 1)) / float(m - 1));
                    for (uint32_t j = 0; j < vpr; ++j)
                        std::memcpy(particle + size_t(k * vpr + j) * stride + textureOffset, &u, sizeof u);
                }
            // Declared per particle, so a ring with too short a direction cannot take over the
            // rotation of another particle.
            Util::CMatrix3 rotation{CVector(), CVector(), CVector()};
            float scale = s0;
            for (uint32_t k = 0; k <= m; ++k)
            {
                uint8_t* ring = particle + size_t(k) * vpr * stride;
                // The last ring shrinks to the end point. Leaving the loop here also avoids
                // reading tail[m + 1] for a direction that does not exist.
                if (k == m)
                {
                    for (uint32_t j = 0; j < vpr; ++j)
                        std::memcpy(ring + size_t(j) * stride, &tail[m], sizeof(CVector));
                    break;
                }
                // The first step is shortened by the fraction f and later ones are full. For a
                // size of 4, m = 5 and f = 0.5, the scales are 4, 3.5, 2.5, 1.5 and 0.5.
                if (k == 1)
                    scale = s0 - f * sizeStep;
                else if (k > 1)
                    scale -= sizeStep;
                // A negative scale would turn the ring inside out, so textured tubes stop at zero.
                if (texturedTube && scale < 0.f)
                    scale = 0.f;
                const bool fixed = orientation != followPath && orientation != keepUpright;
                if (!fixed)
                    ringRotation(orientation, tail[k] - tail[k + 1], rotation);
                for (uint32_t j = 0; j < g; ++j)
                {
                    const CVector point =
                        fixed ? tail[k] + scale * m_shape[j] : tail[k] + rotation * (scale * m_shape[j]);
                    std::memcpy(ring + size_t(j) * stride, &point, sizeof(CVector));
                }
                if (texturedTube)
                    std::memcpy(ring + size_t(g) * stride, ring, sizeof(CVector));
            }
        }
        vertices.unlock();
        vertices.getVertexBuffer(driver);
        driver->setStateBlock(m_block);
        // Strips have g / 2 quads per segment, tubes g, at two triangles each. Two particles with
        // m = 4 give 32 triangles for a four-point strip and 48 for a three-point tube. A last,
        // smaller batch simply uses the front of the index buffer.
        const uint32_t triangles = strips ? count * m * g : 2 * count * m * g;
        driver->drawIndexedTriList(entry->indices.getIndexBuffer(driver), 0, triangles, 0);
        first += count;
    }
}
} // namespace FXLIB

/*
 * Provides the shared drawing steps for particles drawn as quads: vertex buffers and programs
 * common to all instances, colour and material setup, and the filling of colours and texture
 * coordinates. prepareVertexBuffers has to run for the device before a draw. A draw then calls
 * beginQuadDraw once and, for each batch, fillColorsAndTexCoords and drawQuadBatch, with vertex
 * positions left to the caller. The slot picked from the colour maker, textures and scroll speeds
 * fixes the vertex format, and the format fixes the program. Texture setters only mark the
 * two-stage state as touched; the next setupMaterial call applies it.
 */
#include "fxlib/ps_quad.h"

#include "driver3d/driver.h"
#include "driver3d/vertex_shader.h"
#include "fxlib/particle_system.h"
#include "fxlib/ps_located.h"
#include "util/aabbox.h"
#include "util/obs_ptr.h"
#include "util/stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace FXLIB
{
using namespace Driver3D;

namespace
{
// Slots that hold a holder: what the bits can combine to (set 1 only with
// set 0; a per-batch set only when the set is present).
bool slotHasHolder(uint32_t slot)
{
    const bool set0 = (slot & CPSQuad::SlotSet0) != 0;
    const bool set1 = (slot & CPSQuad::SlotSet1) != 0;
    // The colour bit is not tested, so each accepted combination of sets exists both with and
    // without colour.
    if ((slot & CPSQuad::SlotSet0PerBatch) && !set0)
        return false;
    if ((slot & CPSQuad::SlotSet1PerBatch) && !set1)
        return false;
    if (set1 && !set0)
        return false;
    return true;
}

TVertexFormat slotFormat(uint32_t slot)
{
    TVertexFormat format = VF_POSITION;
    if (slot & CPSQuad::SlotColor)
        format |= VF_DIFFUSE;
    // Sets are counted rather than numbered by their bit, so coordinates are packed from set 0. A
    // slot with colour and both sets gives position, diffuse and two 2D sets.
    uint32_t sets = 0;
    if (slot & (CPSQuad::SlotSet0 | CPSQuad::SlotSet0PerBatch))
        ++sets;
    if (slot & (CPSQuad::SlotSet1 | CPSQuad::SlotSet1PerBatch))
        ++sets;
    for (uint32_t set = 0; set < sets; ++set)
        setTexCoordDim(set, 2, format);
    setNumTexCoordSets(format, sets);
    return format;
}

// The holders, built once and kept for the life of the process: destroying
// them at exit would delete device buffers after the device.
struct CQuadBuffers
{
    CQuadBuffers()
    {
        for (uint32_t slot = 0; slot < CPSQuad::numSlots; ++slot)
            if (slotHasHolder(slot))
                holders[slot] = new CVertexBufferHolder;
    }
    // Entries stay null where slotHasHolder refuses the combination, so loops over the array test
    // for null.
    CVertexBufferHolder* holders[CPSQuad::numSlots] = {};
    // The device the holders were last set up for; while it is null, the next prepareVertexBuffers
    // call with a device starts afresh.
    Util::CObsPtr<IDriver> preparedFor;
};

CQuadBuffers& quadBuffers()
{
    static CQuadBuffers* buffers = new CQuadBuffers;
    return *buffers;
}

// The first index tells whether vertices carry a colour: row 0 outputs c[4] alone, row 1
// multiplies it by the vertex colour. The second index is the number of texture coordinate sets, 0
// to 2, and entry 3 is the two-set program with its outputs crossed for bump mapping. The m4x4
// instruction reads c[0] to c[3], so the matrix must be loaded at register 0 and the colour at
// register 4.
const char* const programTexts[2][4] = {
    {
        "vs.1.1\n"
        "dcl_position v0\n"
        "m4x4 oPos, v0, c[0]\n"
        "mov oD0, c[4]\n",
        "vs.1.1\n"
        "dcl_position v0\n"
        "dcl_texcoord0 v7\n"
        "m4x4 oPos, v0, c[0]\n"
        "mov oT0, v7\n"
        "mov oD0, c[4]\n",
        "vs.1.1\n"
        "dcl_position v0\n"
        "dcl_texcoord0 v7\n"
        "dcl_texcoord1 v8\n"
        "m4x4 oPos, v0, c[0]\n"
        "mov oT0, v7\n"
        "mov oT1, v8\n"
        "mov oD0, c[4]\n",
        "vs.1.1\n"
        "dcl_position v0\n"
        "dcl_texcoord0 v7\n"
        "dcl_texcoord1 v8\n"
        "m4x4 oPos, v0, c[0]\n"
        "mov oT1, v7\n"
        "mov oT0, v8\n"
        "mov oD0, c[4]\n",
    },
    {
        "vs.1.1\n"
        "dcl_position v0\n"
        "dcl_color0 v5\n"
        "m4x4 oPos, v0, c[0]\n"
        "mul oD0, c[4], v5\n",
        "vs.1.1\n"
        "dcl_position v0\n"
        "dcl_texcoord0 v7\n"
        "dcl_color0 v5\n"
        "m4x4 oPos, v0, c[0]\n"
        "mov oT0, v7\n"
        "mul oD0, c[4], v5\n",
        "vs.1.1\n"
        "dcl_position v0\n"
        "dcl_texcoord0 v7\n"
        "dcl_texcoord1 v8\n"
        "dcl_color0 v5\n"
        "m4x4 oPos, v0, c[0]\n"
        "mov oT0, v7\n"
        "mov oT1, v8\n"
        "mul oD0, c[4], v5\n",
        "vs.1.1\n"
        "dcl_position v0\n"
        "dcl_texcoord0 v7\n"
        "dcl_texcoord1 v8\n"
        "dcl_color0 v5\n"
        "m4x4 oPos, v0, c[0]\n"
        "mov oT1, v7\n"
        "mov oT0, v8\n"
        "mul oD0, c[4], v5\n",
    },
};

// The eight programs, built when the program starts (their device records
// belong to the device layer and read null once it is gone).
struct CQuadPrograms
{
    CQuadPrograms()
    {
        for (int colored = 0; colored < 2; ++colored)
            for (int index = 0; index < 4; ++index)
                programs[colored][index].reset(new CVertexShader(programTexts[colored][index], false));
    }
    std::unique_ptr<CVertexShader> programs[2][4];
};

CQuadPrograms& quadPrograms()
{
    static CQuadPrograms programs;
    return programs;
}
// Calling the function here forces its local static to be built during static initialisation
// instead of at the first draw.
const CQuadPrograms& programsAtStart = quadPrograms();

// These are (u, v) pairs in vertex order: (0,1), (1,1), (1,0), (0,0). Corner c starts at element 2
// * c.
const float fixedCorners[8] = {0.f, 1.f, 1.f, 1.f, 1.f, 0.f, 0.f, 0.f};

// Writes the fixed corner coordinates into set `set` of maxBatch quads.
void writeFixedCorners(CVertexBufferHolder& holder, uint32_t set)
{
    // The whole of maxBatch is written, so a batch of any smaller size finds its corners in place.
    const uint32_t vertices = 4 * CPSQuad::maxBatch;
    uint8_t* base = static_cast<uint8_t*>(holder.lock(vertices));
    const uint32_t stride = holder.getVertexSize();
    uint8_t* p = base + holder.getComponentOffset(VC_TEXCOORD0 + set);
    // p advances by one whole vertex per corner, so it keeps pointing at the same coordinate set
    // and the other components are left untouched.
    for (uint32_t q = 0; q < CPSQuad::maxBatch; ++q)
        for (uint32_t c = 0; c < 4; ++c, p += stride)
            std::memcpy(p, fixedCorners + 2 * c, 2 * sizeof(float));
    holder.unlock();
}

bool isZero(const float speed[2])
{
    // The comparison is exact: one moving axis, however slow, makes the set a scrolling one.
    return speed[0] == 0.f && speed[1] == 0.f;
}

// Scrolled corners of one particle at time t: (u, v), (u + 1, v),
// (u + 1, v + 1), (u, v + 1) with (u, v) = speed x t.
void writeScrolled(uint8_t* p, uint32_t stride, const float speed[2], float t)
{
    // With speed (0.5, 0) and t = 3, u runs from 1.5 to 2.5 and v from 0 to 1. The values are not
    // brought back into 0 to 1, so a moving axis relies on the wrap addressing chosen in
    // updateTextureAddressing.
    const float u = speed[0] * t, v = speed[1] * t;
    const float corners[8] = {u, v, u + 1.f, v, u + 1.f, v + 1.f, u, v + 1.f};
    for (uint32_t c = 0; c < 4; ++c, p += stride)
        std::memcpy(p, corners + 2 * c, 2 * sizeof(float));
}
} // namespace

// --- the second stage's material ------------------------------------------------

void CPSMultiTexturedParticle::setupMaterial(CTexture* first, IDriver* driver, CPSMaterial& material)
{
    CStateBlock& block = material.getStateBlock();
    const bool bump = (flags & Enabled) && mode == EnvBumpMap;
    // This part runs on every call, ahead of the early return below. The bump matrix is set on the
    // driver and not in the material's block, so another draw may have replaced it since the last
    // call.
    if (bump)
    {
        block.setColorOp(0, TOP_BUMPENVMAP);
        block.setAlphaOp(0, TOP_BUMPENVMAP);
        block.setColorArg1(0, TA_TEXTURE);
        block.setAlphaArg1(0, TA_TEXTURE);
        block.setColorStage(1, TA_TEXTURE, TA_DIFFUSE, TOP_MODULATE);
        block.setAlphaStage(1, TA_TEXTURE, TA_DIFFUSE, TOP_MODULATE);
        // The 2x2 matrix is a plain scale: a bumpFactor of 0.1 gives {0.1, 0, 0, 0.1}, which
        // shifts both axes equally.
        const float m[4] = {bumpFactor, 0.f, 0.f, bumpFactor};
        if (driver)
            driver->setBumpEnvMatrix(0, m);
    }
    // Textures, stages and addressing are redone only after a change. A setter that alters any of
    // them must therefore raise Touched, or the block keeps its old contents.
    if (!(flags & (Touched | FullSetupPending)))
        return;
    flags &= uint8_t(~FullSetupPending);
    if (mode != EnvBumpMap)
    {
        setupStages(mode, first, m_texture2.get(), material);
        flags &= uint8_t(~(UsingAlternate | BumpActive));
    }
    else
    {
        setupStages(EnvBumpMap, first, m_texture2.get(), material);
        flags &= uint8_t(~UsingAlternate);
        flags |= BumpActive;
    }
    // Addressing depends on the mode and scroll speeds as well as the textures, so it is refreshed
    // together with them, and Touched is cleared last.
    updateTextureAddressing(driver);
    flags &= uint8_t(~Touched);
}

void CPSMultiTexturedParticle::setupStages(int32_t mode, CTexture* first, CTexture* second,
                                           CPSMaterial& material)
{
    CStateBlock& block = material.getStateBlock();
    switch (mode)
    {
    case Add:
    case Modulate:
        block.textures[0] = first;
        block.textures[1] = second;
        block.setColorOp(0, TOP_MODULATE);
        // Add and Modulate differ only here, in how stage 1 combines the second texture's colour
        // with the result of stage 0. Alpha takes the same arguments in both modes.
        block.setColorStage(1, TA_TEXTURE, TA_CURRENT, mode == Add ? TOP_ADD : TOP_MODULATE);
        block.setAlphaArg1(1, TA_TEXTURE);
        block.setAlphaArg2(1, TA_CURRENT);
        break;
    // Only the first texture shows. Stage 1 is disabled, so whatever its texture entry holds has
    // no effect.
    case Decal:
        block.textures[0] = first;
        block.setColorOp(0, TOP_SELECTARG1);
        block.setColorArg1(0, TA_TEXTURE);
        block.setColorOp(1, TOP_DISABLE);
        break;
    // The textures change places: the second one sits in stage 0 as the bump map and the first in
    // stage 1. Program 3 crosses the coordinate sets to match, so each texture keeps its own
    // coordinates.
    case EnvBumpMap:
        block.textures[0] = second;
        block.textures[1] = first;
        break;
    default:
        break;
    }
}

// --- CPSQuad ----------------------------------------------------------------------

CPSQuad::CPSQuad(CTexture* texture)
{
    setTexture(texture);
    m_block.setCullMode(CULL_NONE);
    // The block is brought in line with the starting colour and texture here; refreshMaterial
    // repeats the same steps later.
    onColorChanged();
    onTextureChanged();
}

CPSQuad::~CPSQuad() = default;

void CPSQuad::serial(Util::IMStream& f)
{
    // Version 1 streams end after the material, so the second texture's data is read only from
    // version 2 on. The order of these calls is the stored format and must not change.
    const int version = f.serialVersion(2);
    CPSParticle::serial(f);
    serialSize(f);
    serialColor(f);
    serialTexture(f);
    serialMaterial(f);
    if (version >= 2)
        serialMultiTexture(f);
}

bool CPSQuad::extendBoundingBox(Util::CAABBox& box) const
{
    float radius = getSize();
    // With a size maker, the bound is its largest absolute value: a range of -3 to 2 gives a
    // radius of 3. Testing only the maximum would leave the box too small for negative sizes.
    if (const CPSAttribMaker<float>* maker = getSizeMaker())
        radius = std::max(std::fabs(maker->getMinValue()), std::fabs(maker->getMaxValue()));
    const Util::CVector r(radius, radius, radius);
    box.min = box.min - r;
    box.max = box.max + r;
    return true;
}

void CPSQuad::collectTextures(CPSTextureList& textures, IDriver*)
{
    CPSTexturedParticle::collectTextures(textures);
    CPSMultiTexturedParticle::collectTextures(textures);
}

void CPSQuad::onParticleCreated(const CPSNewParticleInfo& info)
{
    // Colour, size and frame each get every creation, deletion and capacity change, so that their
    // per-particle values stay lined up with the particle indices.
    colorParticleCreated(info);
    sizeParticleCreated(info);
    frameParticleCreated(info);
}

void CPSQuad::onParticleDeleted(uint32_t index)
{
    colorParticleDeleted(index);
    sizeParticleDeleted(index);
    frameParticleDeleted(index);
}

void CPSQuad::onCapacityChanged(uint32_t capacity)
{
    colorCapacityChanged(capacity);
    sizeCapacityChanged(capacity);
    frameCapacityChanged(capacity);
}

uint32_t CPSQuad::getTriangleCount() const
{
    // Each particle counts as two triangles. The full particle count is used, before any
    // level-of-detail reduction, and without an owner the result is 0.
    return getOwner() ? 2 * getOwner()->getSize() : 0;
}

void CPSQuad::refreshMaterial()
{
    m_block.setCullMode(CULL_NONE);
    onColorChanged();
    onTextureChanged();
}

void CPSQuad::setTexture2(CTexture* texture)
{
    CPSMultiTexturedParticle::setTexture2(texture);
}

void CPSQuad::setAlternateTexture2(CTexture* texture)
{
    CPSMultiTexturedParticle::setAlternateTexture2(texture);
}

void CPSQuad::onTextureChanged()
{
    // With multitexturing on, which stage takes which texture depends on the mode, so the work is
    // left to setupMaterial. Otherwise the group, if there is one, goes before the single texture
    // in stage 0.
    if (isMultiTextureEnabled())
    {
        flags |= Touched;
        return;
    }
    CTexture* first = m_textureGroup ? static_cast<CTexture*>(m_textureGroup.get()) : m_texture.get();
    m_block.textures[0] = first;
}

void CPSQuad::setTexture(CTexture* texture)
{
    CPSTexturedParticle::setTexture(texture);
    flags |= Touched;
}

void CPSQuad::setTextureGroup(CTextureGrouped* group)
{
    CPSTexturedParticle::setTextureGroup(group);
    flags |= Touched;
}

void CPSQuad::updateTextureAddressing(IDriver*)
{
    // The modes are written to the texture objects themselves, so anything else that uses the same
    // texture sees them. Speed (0.5, 0) gives wrap on U and clamp on V; with multitexturing off
    // both axes clamp. A texture group is not changed.
    const bool multi = isMultiTextureEnabled();
    auto apply = [multi](CTexture* texture, const float speed[2])
    {
        if (!texture)
            return;
        texture->addressU = multi && speed[0] != 0.f ? TADDRESS_WRAP : TADDRESS_CLAMP;
        texture->addressV = multi && speed[1] != 0.f ? TADDRESS_WRAP : TADDRESS_CLAMP;
        texture->addressChanged = true;
    };
    apply(m_texture.get(), scrollSpeed1);
    apply(m_texture2.get(), scrollSpeed2);
}

// --- module state -------------------------------------------------------------------

void CPSQuad::prepareVertexBuffers(IDriver* driver)
{
    CQuadBuffers& buffers = quadBuffers();
    // Calling this again for the same device does nothing, so it can be called freely before
    // drawing. A null driver leaves the holders as they are.
    if (!driver || buffers.preparedFor.get() == driver)
        return;
    buffers.preparedFor = driver;
    for (uint32_t slot = 0; slot < numSlots; ++slot)
    {
        CVertexBufferHolder* holder = buffers.holders[slot];
        if (!holder)
            continue;
        holder->reset();
        holder->init(slotFormat(slot), BUFFER_STREAMED, 0, true);
        // Sets that never change between batches get their corners once, here.
        // fillColorsAndTexCoords skips them, so a set marked per batch must be filled there
        // instead.
        if ((slot & SlotSet0) && !(slot & SlotSet0PerBatch))
            writeFixedCorners(*holder, 0);
        if ((slot & SlotSet1) && !(slot & SlotSet1PerBatch))
            writeFixedCorners(*holder, 1);
    }
}

void CPSQuad::releaseVertexBuffers()
{
    CQuadBuffers& buffers = quadBuffers();
    for (CVertexBufferHolder* holder : buffers.holders)
        if (holder)
            holder->reset();
    // The next draw sets the holders up again, even for the same device.
    buffers.preparedFor = nullptr;
}

void CPSQuad::registerVertexShaders(IDriver* driver)
{
    if (!driver)
        return;
    for (auto& family : quadPrograms().programs)
        for (auto& program : family)
            driver->createVertexShaderDrvInfo(program.get());
}

CVertexBufferHolder* CPSQuad::getHolder(uint32_t slot)
{
    // The result is null for a slot out of range and also for a bit combination that has no
    // holder.
    return slot < numSlots ? quadBuffers().holders[slot] : nullptr;
}

CVertexShader* CPSQuad::getProgram(bool colored, uint32_t index)
{
    // The mask keeps the column within the four programs, so an index of 5 would select program 1.
    return quadPrograms().programs[colored ? 1 : 0][index & 3].get();
}

// --- draw steps ------------------------------------------------------------------------

uint32_t CPSQuad::chooseVertexBufferSlot() const
{
    // The tests here must agree with those in fillColorsAndTexCoords. A set that is not marked per
    // batch already holds fixed corners, and writing scrolled ones into it would spoil them for
    // the next user of the shared buffer.
    const uint32_t color = m_colorMaker ? uint32_t(SlotColor) : 0u;
    uint32_t index;
    if (m_textureGroup)
        index = 6 | color;
    else
        index = (m_texture ? uint32_t(SlotSet0) : 0u) | color;
    if ((index & SlotSet0) && isMultiTextureEnabled())
    {
        if (!isZero(scrollSpeed1))
            index |= SlotSet0PerBatch;
        if (m_texture2)
        {
            // Decal does not show the second texture, so its set keeps the fixed corners even with
            // a scroll speed. A coloured, textured quad with a still first and a scrolling second
            // texture ends up with SlotColor, SlotSet0, SlotSet1 and SlotSet1PerBatch.
            if (mode == Decal || isZero(scrollSpeed2))
                index |= SlotSet1;
            else
                index |= SlotSet1 | SlotSet1PerBatch;
        }
    }
    return index;
}

CVertexBufferHolder* CPSQuad::chooseVertexBuffer(IDriver*) const
{
    return getHolder(chooseVertexBufferSlot());
}

CVertexShader* CPSQuad::chooseVertexShader(const CVertexBufferHolder& holder) const
{
    // The number of coordinate sets, 0 to 2, is also the program's column in programTexts.
    uint32_t index = getNumTexCoordSets(holder.getVertexFormat());
    // The bump variant reads both sets: only for a holder that has them.
    if (isMultiTextureEnabled() && mode == EnvBumpMap && index == 2)
        index = 3;
    return getProgram(m_colorMaker != nullptr, index);
}

void CPSQuad::setupColorAndMaterial(IDriver* driver)
{
    const CParticleSystem* system = getOwnerSystem();
    Util::CRGBA tint = Util::CRGBA::White;
    // Untinted means that the system adds no colour of its own: no distance colour maker, a white
    // user colour and no modulated lighting. A particle without a system counts as untinted.
    bool untinted = true;
    if (system)
    {
        const bool modulated =
            (system->getFlagsB() & CParticleSystem::ForceGlobalColorLighting) || useModulatedGlobalColor;
        tint = modulated ? system->getModulatedGlobalColor() : system->getGlobalColor();
        untinted =
            !system->getDistanceColorMaker() && system->getUserColor() == Util::CRGBA::White && !modulated;
    }
    Util::CRGBA c4;
    if (isMultiTextureEnabled())
    {
        CTexture* first = m_textureGroup ? static_cast<CTexture*>(m_textureGroup.get()) : m_texture.get();
        setupMaterial(first, driver, *this);
        c4 = tint;
    }
    else if (m_colorMaker)
    {
        // The coloured program multiplies c[4] by the vertex colours, so a tinted system only has
        // to supply its tint here. Without a colour maker nothing multiplies later, and the tint
        // and the particle colour are combined on the CPU.
        if (untinted)
        {
            dropStage1Texture();
            c4 = m_color;
        }
        else
            c4 = tint;
    }
    else
    {
        dropStage1Texture();
        if (untinted)
            c4 = m_color;
        else
            c4.modulate(tint, m_color);
    }
    // The factor is 1/255: a channel of 255 becomes 1 and one of 51 becomes 0.2. Register 4 is the
    // one that all the programs read their colour from.
    const float k = 0.003921569f;
    driver->setVertexShaderConstant4f(4, c4.R * k, c4.G * k, c4.B * k, c4.A * k);
}

void CPSQuad::fillColorsAndTexCoords(CVertexBufferHolder& holder, uint32_t first, uint32_t count,
                                     uint32_t step, IDriver*)
{
    CPSLocated* owner = getOwner();
    // Four vertices are locked per particle. The count may not exceed maxBatch, which is also the
    // size of the frame array below.
    uint8_t* base = static_cast<uint8_t*>(holder.lock(4 * count));
    const uint32_t stride = holder.getVertexSize();
    if (m_colorMaker)
        m_colorMaker->fillValues4(owner, first, base + holder.getComponentOffset(VC_DIFFUSE), stride, count,
                                  step);
    if (m_textureGroup)
    {
        // The frame rectangles come with the atlas: a group not uploaded yet
        // builds it now.
        if (m_textureGroup->getNumFrames() == 0)
            m_textureGroup->getBitmap();
        int32_t frames[maxBatch];
        const int32_t* frame = nullptr;
        // Frames are read through the returned pointer, not from the scratch array. Without a
        // frame maker the pointer stays null and all quads show m_frame.
        if (m_frameMaker)
            frame = static_cast<const int32_t*>(
                m_frameMaker->fillValues(owner, first, frames, sizeof(int32_t), count, true, step, false));
        uint8_t* p = base + holder.getComponentOffset(VC_TEXCOORD0);
        for (uint32_t k = 0; k < count; ++k)
        {
            const CTextureFrame& rect = m_textureGroup->getFrame(frame ? frame[k] : m_frame);
            for (uint32_t c = 0; c < 4; ++c, p += stride)
                std::memcpy(p, rect.uv + 2 * c, 2 * sizeof(float));
        }
    }
    if (isMultiTextureEnabled() && (m_texture || m_textureGroup))
    {
        // A texture group has already written set 0 from its frame rectangles, so scrolling is
        // applied to that set only for a single texture.
        const bool scroll0 = !m_textureGroup && m_texture && !isZero(scrollSpeed1);
        const bool scroll1 = m_texture2 && !isZero(scrollSpeed2) && mode != Decal;
        if (scroll0 || scroll1)
        {
            const bool byAge = (flags & ScrollByAge) != 0;
            const CParticleSystem* system = getOwnerSystem();
            const float date = system ? system->getSystemDate() : 0.f;
            const float* ages = owner->getTime().data();
            // The walk turns the k-th quad of the batch into a particle index, following the same
            // first and step as the makers. It is needed only for ages; the system date is the
            // same for all particles.
            CPSFillIndexWalk walk(first, step);
            uint8_t* p0 = base + holder.getComponentOffset(VC_TEXCOORD0);
            uint8_t* p1 = base + holder.getComponentOffset(VC_TEXCOORD0 + 1);
            for (uint32_t k = 0; k < count; ++k)
            {
                const float t = byAge ? ages[walk.next()] : date;
                // Byte offset of the quad's first vertex: with a stride of 28, quad 2 starts at 4
                // * 2 * 28 = 224.
                const uint32_t at = 4 * k * stride;
                if (scroll0)
                    writeScrolled(p0 + at, stride, scrollSpeed1, t);
                if (scroll1)
                    writeScrolled(p1 + at, stride, scrollSpeed2, t);
            }
        }
    }
    holder.unlock();
}

CVertexBufferHolder* CPSQuad::beginQuadDraw(IDriver* driver)
{
    // The order matters: the holder's format decides the program, and the model matrix has to be
    // set before the combined matrix is loaded into c[0] to c[3]. The chosen slot must have a
    // holder, since it is dereferenced here.
    CVertexBufferHolder* holder = chooseVertexBuffer(driver);
    setupColorAndMaterial(driver);
    setupDriverModelMatrix();
    driver->setVertexShader(chooseVertexShader(*holder));
    driver->setWorldViewProjConstants(0);
    return holder;
}

void CPSQuad::drawQuadBatch(CVertexBufferHolder& holder, IDriver* driver, uint32_t n)
{
    // The batch's vertices must be written and unlocked by now. Drawing starts at quad 0, since
    // each batch fills the buffer from its beginning.
    holder.getVertexBuffer(driver);
    driver->setStateBlock(m_block);
    driver->drawQuads(0, n);
}

const float* CPSQuad::fillSizes(float* scratch, uint32_t first, uint32_t n, uint32_t step) const
{
    const CPSAttribMaker<float>* maker = getSizeMaker();
    // Null tells the caller that all particles share the one size from getSize. Otherwise scratch
    // needs room for n floats, and the values are to be read through the returned pointer.
    if (!maker)
        return nullptr;
    return static_cast<const float*>(
        maker->fillValues(getOwner(), first, scratch, sizeof(float), n, true, step, false));
}
} // namespace FXLIB

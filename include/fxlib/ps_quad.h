// Quad particles: the base of the renderers that draw one coloured, textured
// quad per particle (CPSFace, CPSFaceLookAt). It joins the renderer base with
// the colour, texture, second-stage and size mix-ins and a CPSMaterial, and
// supplies everything but the corner positions: the vertex-buffer holder and
// vertex program for the current settings, the colour constant, the per-batch
// colours and texture coordinates, and the batch draw.
//
// Module state shared by every quad renderer (one batch at a time, one
// thread): a table of 32 holder slots, 14 of them filled, indexed by
//   bit 0 per-vertex colour, bit 1 texture set 0, bit 2 set 0 written per
//   batch, bit 3 set 1, bit 4 set 1 written per batch;
// vertices hold position (3 floats), colour (4 bytes), set 0, set 1 (2 floats
// each) as present. The holders are streamed with a system copy; the static
// sets hold the fixed corner coordinates (0, 1), (1, 1), (1, 0), (0, 0) of
// 800 quads, written once per device and never overwritten by drawing. Hence
// batches of at most maxBatch quads.
//
// Eight vs.1.1 programs (plain or per-vertex coloured; 0, 1, 2 texture sets,
// or the bump variant with the sets exchanged): v0 position, v5 colour, v7
// set 0, v8 set 1; c0-c3 world-view-projection, c4 the colour constant.
#pragma once

#include "driver3d/vertex_buffer_holder.h"
#include "fxlib/ps_material.h"
#include "fxlib/ps_particle.h"
#include "fxlib/ps_particle_mixins.h"

#include <cstdint>

namespace Driver3D
{
class CVertexShader;
}

namespace FXLIB
{
class CPSQuad : public CPSParticle,
                public CPSColoredParticle,
                public CPSTexturedParticle,
                public CPSMultiTexturedParticle,
                public CPSSizedParticle,
                public CPSMaterial
{
public:
    static constexpr uint32_t maxBatch = 800;
    static constexpr uint32_t numSlots = 32;

    // Holder slot bits.
    enum TSlotBit : uint32_t
    {
        SlotColor = 1 << 0,
        SlotSet0 = 1 << 1,
        SlotSet0PerBatch = 1 << 2,
        SlotSet1 = 1 << 3,
        SlotSet1PerBatch = 1 << 4,
    };

    explicit CPSQuad(Driver3D::CTexture* texture = nullptr);
    ~CPSQuad() override;

    // Version 2: the renderer base, size, colour, texture, material, then
    // (version 2) the second stage. Reading does not refresh the material.
    void serial(Util::IMStream& f) override;
    // Grows `box` by the largest absolute size on every side; true.
    bool extendBoundingBox(Util::CAABBox& box) const override;
    void collectTextures(CPSTextureList& textures, Driver3D::IDriver* driver) override;
    void onParticleCreated(const CPSNewParticleInfo& info) override;
    void onParticleDeleted(uint32_t index) override;
    void onCapacityChanged(uint32_t capacity) override;
    bool drawsTransparent() const override { return getBlendMode() != alphaTest; }
    bool drawsOpaque() const override { return !drawsTransparent(); }
    bool queryFlagB() const override { return true; }
    uint32_t getTriangleCount() const override;
    float queryAmount() const override { return 0.f; }

    // Cull none, then onColorChanged and onTextureChanged.
    virtual void refreshMaterial();
    virtual void setTexture2(Driver3D::CTexture* texture);
    virtual void setAlternateTexture2(Driver3D::CTexture* texture);

    CPSLocated* getOwnerLocated() const override { return getOwner(); }
    void onColorChanged() override {}
    // With multi-texturing: `touched`; else the group (or the texture)
    // becomes the stage-0 texture.
    void onTextureChanged() override;
    void setTexture(Driver3D::CTexture* texture) override;
    void setTextureGroup(CTextureGrouped* group) override;
    // Clamp, or wrap along an axis whose scroll speed is not 0 (with
    // multi-texturing), for the texture and the second texture.
    void updateTextureAddressing(Driver3D::IDriver* driver) override;

    // --- module state ---
    // Sets the 14 holders up for `driver`; nothing while the driver last
    // prepared for is alive and the holders were not released since.
    static void prepareVertexBuffers(Driver3D::IDriver* driver);
    // Frees every holder's device buffer and copy (before the device goes).
    static void releaseVertexBuffers();
    // Creates the device side of the eight programs.
    static void registerVertexShaders(Driver3D::IDriver* driver);
    // The holder of a slot (null for the 18 empty ones).
    static Driver3D::CVertexBufferHolder* getHolder(uint32_t slot);
    // Program `index` (0 to 3) of the plain or coloured family.
    static Driver3D::CVertexShader* getProgram(bool colored, uint32_t index);

    // --- draw steps ---
    uint32_t chooseVertexBufferSlot() const;
    Driver3D::CVertexBufferHolder* chooseVertexBuffer(Driver3D::IDriver* driver) const;
    // The program for `holder`'s set count (index 3, the bump variant, in
    // mode 3 when the holder has both sets), coloured with a colour maker.
    Driver3D::CVertexShader* chooseVertexShader(const Driver3D::CVertexBufferHolder& holder) const;
    // Material and c4, once per draw.
    void setupColorAndMaterial(Driver3D::IDriver* driver);
    // Colours and per-batch texture coordinates of `count` particles from
    // sequence index `first` (16.16 `step`).
    void fillColorsAndTexCoords(Driver3D::CVertexBufferHolder& holder, uint32_t first, uint32_t count,
                                uint32_t step, Driver3D::IDriver* driver);

protected:
    // Steps 3 and 4 of every quad draw: the holder, colour and material, the
    // model matrix, the program and its matrix constants.
    Driver3D::CVertexBufferHolder* beginQuadDraw(Driver3D::IDriver* driver);
    // Binds the holder (its corners written) and draws n quads.
    void drawQuadBatch(Driver3D::CVertexBufferHolder& holder, Driver3D::IDriver* driver, uint32_t n);
    // Sizes of a batch: the maker's values (possibly its own storage) or
    // null, in which case every particle has getSize().
    const float* fillSizes(float* scratch, uint32_t first, uint32_t n, uint32_t step) const;
};
} // namespace FXLIB

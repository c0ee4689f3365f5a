// Attribute mix-ins of the particle renderers: each holds one per-particle
// attribute as a constant or as an attribute maker (owned: deleted when
// replaced, when a constant takes its place and with the mix-in). A mix-in
// whose maker is set ignores its constant while drawing.
//
// The joining renderer implements getOwnerLocated (one override serves every
// mix-in) and forwards its owner's particle notifications to each mix-in's
// makerParticleCreated / makerParticleDeleted / makerCapacityChanged, which
// tell only makers that keep per-particle state.
//
// Serial forms (one per mix-in, each with its own version byte, maximum 1);
// makers travel as owned polymorphic pointers, textures as texture records
// (texture_grouped.h) in both directions.
#pragma once

#include "fxlib/ps_attrib_maker.h"
#include "fxlib/ps_plane_basis.h"
#include "fxlib/ps_process.h"
#include "fxlib/texture_grouped.h"
#include "util/rgba.h"
#include "util/smart_ptr.h"

#include <cstdint>

namespace Driver3D
{
class CTexture;
class IDriver;
} // namespace Driver3D

namespace FXLIB
{
class CPSLocated;
class CPSMaterial;

// Per-particle notifications of one maker slot (no-ops for makers without
// per-particle state or an empty slot).
template <class T> void notifyMakerCreated(CPSAttribMaker<T>* maker, const CPSNewParticleInfo& info)
{
    if (maker && maker->hasParticleState)
        maker->onParticleCreated(info);
}
template <class T> void notifyMakerDeleted(CPSAttribMaker<T>* maker, uint32_t index)
{
    if (maker && maker->hasParticleState)
        maker->onParticleDeleted(index);
}
void notifyMakerCapacity(CPSAttribMakerBase* maker, CPSLocated* owner, uint32_t capacity);

class CPSColoredParticle
{
public:
    CPSColoredParticle() = default;
    CPSColoredParticle(const CPSColoredParticle&) = delete;
    CPSColoredParticle& operator=(const CPSColoredParticle&) = delete;
    virtual ~CPSColoredParticle();
    virtual CPSLocated* getOwnerLocated() const = 0;
    // The colour set-up changed.
    virtual void onColorChanged() = 0;

    // Deletes the maker and sets the constant.
    void setColor(const Util::CRGBA& color);
    // Takes the maker (owned; null for the constant).
    void setColorMaker(CPSAttribMaker<Util::CRGBA>* maker);
    const Util::CRGBA& getColor() const { return m_color; }
    CPSAttribMaker<Util::CRGBA>* getColorMaker() const { return m_colorMaker; }

    // Version 1; byte maker present; the maker, or the constant as R, G, B, A.
    void serialColor(Util::IMStream& f);
    void colorParticleCreated(const CPSNewParticleInfo& info) { notifyMakerCreated(m_colorMaker, info); }
    void colorParticleDeleted(uint32_t index) { notifyMakerDeleted(m_colorMaker, index); }
    void colorCapacityChanged(uint32_t capacity)
    {
        notifyMakerCapacity(m_colorMaker, getOwnerLocated(), capacity);
    }

protected:
    Util::CRGBA m_color = Util::CRGBA::White;
    CPSAttribMaker<Util::CRGBA>* m_colorMaker = nullptr;
};

// A float attribute (size, 2D angle): constant or maker. Version 1; byte
// maker present; the maker, or the float.
class CPSFloatAttribute
{
public:
    explicit CPSFloatAttribute(float value) : m_value(value) {}
    CPSFloatAttribute(const CPSFloatAttribute&) = delete;
    CPSFloatAttribute& operator=(const CPSFloatAttribute&) = delete;
    ~CPSFloatAttribute() { delete m_maker; }

    void setConstant(float value);
    void setMaker(CPSAttribMaker<float>* maker, CPSLocated* owner);
    float getConstant() const { return m_value; }
    CPSAttribMaker<float>* getMaker() const { return m_maker; }
    void serial(Util::IMStream& f);

private:
    float m_value;
    CPSAttribMaker<float>* m_maker = nullptr;
};

class CPSSizedParticle
{
public:
    virtual ~CPSSizedParticle() = default;
    virtual CPSLocated* getOwnerLocated() const = 0;

    // Deletes the size maker and sets the constant.
    void setSize(float size) { m_size.setConstant(size); }
    void setSizeMaker(CPSAttribMaker<float>* maker) { m_size.setMaker(maker, getOwnerLocated()); }
    float getSize() const { return m_size.getConstant(); }
    CPSAttribMaker<float>* getSizeMaker() const { return m_size.getMaker(); }

    void serialSize(Util::IMStream& f) { m_size.serial(f); }
    void sizeParticleCreated(const CPSNewParticleInfo& info) { notifyMakerCreated(m_size.getMaker(), info); }
    void sizeParticleDeleted(uint32_t index) { notifyMakerDeleted(m_size.getMaker(), index); }
    void sizeCapacityChanged(uint32_t capacity)
    {
        notifyMakerCapacity(m_size.getMaker(), getOwnerLocated(), capacity);
    }

private:
    CPSFloatAttribute m_size{0.3f};
};

// The angle is in 1/256 of a turn.
class CPSRotated2DParticle
{
public:
    virtual ~CPSRotated2DParticle() = default;
    virtual CPSLocated* getOwnerLocated() const = 0;

    void setAngle(float angle) { m_angle.setConstant(angle); }
    void setAngleMaker(CPSAttribMaker<float>* maker) { m_angle.setMaker(maker, getOwnerLocated()); }
    float getAngle() const { return m_angle.getConstant(); }
    CPSAttribMaker<float>* getAngleMaker() const { return m_angle.getMaker(); }

    // The size's layout.
    void serialAngle(Util::IMStream& f) { m_angle.serial(f); }
    void angleParticleCreated(const CPSNewParticleInfo& info)
    {
        notifyMakerCreated(m_angle.getMaker(), info);
    }
    void angleParticleDeleted(uint32_t index) { notifyMakerDeleted(m_angle.getMaker(), index); }
    void angleCapacityChanged(uint32_t capacity)
    {
        notifyMakerCapacity(m_angle.getMaker(), getOwnerLocated(), capacity);
    }

private:
    CPSFloatAttribute m_angle{0.f};
};

class CPSRotated3DPlaneParticle
{
public:
    CPSRotated3DPlaneParticle() = default;
    CPSRotated3DPlaneParticle(const CPSRotated3DPlaneParticle&) = delete;
    CPSRotated3DPlaneParticle& operator=(const CPSRotated3DPlaneParticle&) = delete;
    virtual ~CPSRotated3DPlaneParticle();
    virtual CPSLocated* getOwnerLocated() const = 0;

    void setPlaneBasis(const CPlaneBasis& basis);
    void setPlaneBasisMaker(CPSAttribMaker<CPlaneBasis>* maker);
    const CPlaneBasis& getPlaneBasis() const { return m_basis; }
    CPSAttribMaker<CPlaneBasis>* getPlaneBasisMaker() const { return m_basisMaker; }

    // Version 1; the maker pointer (0 for none); without one, X then Y.
    void serialBasis(Util::IMStream& f);
    void basisParticleCreated(const CPSNewParticleInfo& info) { notifyMakerCreated(m_basisMaker, info); }
    void basisParticleDeleted(uint32_t index) { notifyMakerDeleted(m_basisMaker, index); }
    void basisCapacityChanged(uint32_t capacity)
    {
        notifyMakerCapacity(m_basisMaker, getOwnerLocated(), capacity);
    }

protected:
    CPSAttribMaker<CPlaneBasis>* m_basisMaker = nullptr;
    CPlaneBasis m_basis{Util::CVector(1.f, 0.f, 0.f), Util::CVector(0.f, 1.f, 0.f)};
};

// A texture, or a texture group with a frame per particle (constant or
// maker).
class CPSTexturedParticle
{
public:
    CPSTexturedParticle() = default;
    CPSTexturedParticle(const CPSTexturedParticle&) = delete;
    CPSTexturedParticle& operator=(const CPSTexturedParticle&) = delete;
    // Drops the texture, keeps the group, tells onTextureChanged.
    virtual void setTextureGroup(CTextureGrouped* group);
    // Deletes the frame maker, drops the group, keeps the texture, tells
    // onTextureChanged.
    virtual void setTexture(Driver3D::CTexture* texture);
    virtual ~CPSTexturedParticle();
    virtual CPSLocated* getOwnerLocated() const = 0;
    virtual void onTextureChanged() = 0;

    Driver3D::CTexture* getTexture() const { return m_texture.get(); }
    CTextureGrouped* getTextureGroup() const { return m_textureGroup.get(); }
    // The frame of every particle of a group: constant or maker (owned).
    void setFrame(int32_t frame);
    void setFrameMaker(CPSAttribMaker<int32_t>* maker);
    int32_t getFrame() const { return m_frame; }
    CPSAttribMaker<int32_t>* getFrameMaker() const { return m_frameMaker; }

    // Appends the texture, then the group.
    void collectTextures(CPSTextureList& textures) const;
    // Version 1; byte group present; with a group: its record, byte maker
    // present, the maker (the constant reads as 0) or the int32 frame;
    // without: the texture's record.
    void serialTexture(Util::IMStream& f);
    void frameParticleCreated(const CPSNewParticleInfo& info) { notifyMakerCreated(m_frameMaker, info); }
    void frameParticleDeleted(uint32_t index) { notifyMakerDeleted(m_frameMaker, index); }
    void frameCapacityChanged(uint32_t capacity)
    {
        notifyMakerCapacity(m_frameMaker, getOwnerLocated(), capacity);
    }

protected:
    Util::CSmartPtr<Driver3D::CTexture> m_texture;
    Util::CSmartPtr<CTextureGrouped> m_textureGroup;
    CPSAttribMaker<int32_t>* m_frameMaker = nullptr;
    int32_t m_frame = 0;
};

// The second texture stage. The alternate settings are read, kept and
// written, and take no part in drawing.
class CPSMultiTexturedParticle
{
public:
    enum TMode : int32_t
    {
        Add = 0,
        Modulate = 1,
        Decal = 2,
        EnvBumpMap = 3,
    };
    enum TFlag : uint8_t
    {
        Touched = 1 << 0,
        Enabled = 1 << 1,
        AlternateEnabled = 1 << 2,
        UsingAlternate = 1 << 3,
        BumpActive = 1 << 4,
        FullSetupPending = 1 << 5,
        ScrollByAge = 1 << 6,
        AlternateScrollByAge = 1 << 7,
    };

    CPSMultiTexturedParticle() = default;
    CPSMultiTexturedParticle(const CPSMultiTexturedParticle&) = delete;
    CPSMultiTexturedParticle& operator=(const CPSMultiTexturedParticle&) = delete;
    virtual ~CPSMultiTexturedParticle();
    // Applies the stages' address modes to the device.
    virtual void updateTextureAddressing(Driver3D::IDriver* driver) = 0;

    // The material set-up of the two stages, once per draw: the bump states
    // and matrix on every call in mode 3; the stage textures and operations
    // only while `touched` (or bit 5) is set. `first` is the first stage's
    // texture (the group or the texture).
    void setupMaterial(Driver3D::CTexture* first, Driver3D::IDriver* driver, CPSMaterial& material);
    // Stage textures and colour operations of one mode (alpha operations are
    // left as they are).
    static void setupStages(int32_t mode, Driver3D::CTexture* first, Driver3D::CTexture* second,
                            CPSMaterial& material);

    // Both set `touched`.
    void setTexture2(Driver3D::CTexture* texture);
    void setAlternateTexture2(Driver3D::CTexture* texture);
    Driver3D::CTexture* getTexture2() const { return m_texture2.get(); }
    Driver3D::CTexture* getAlternateTexture2() const { return m_alternateTexture2.get(); }
    bool isMultiTextureEnabled() const { return (flags & Enabled) != 0; }

    // Appends texture2 (never the alternate one).
    void collectTextures(CPSTextureList& textures) const;
    // Version 1; byte flags; when enabled: mode, bumpFactor (mode 3), the
    // second texture's record, the two scroll speeds, then with the alternate
    // settings their mode, texture record and scroll speeds.
    void serialMultiTexture(Util::IMStream& f);

    int32_t mode = Add;
    int32_t alternateMode = Add;
    float scrollSpeed1[2] = {0.f, 0.f};
    float scrollSpeed2[2] = {0.f, 0.f};
    float alternateScrollSpeed1[2] = {0.f, 0.f};
    float alternateScrollSpeed2[2] = {0.f, 0.f};
    uint8_t flags = Touched;
    // The diagonal of the bump environment matrix in mode 3.
    float bumpFactor = 1.f;

protected:
    Util::CSmartPtr<Driver3D::CTexture> m_texture2;
    Util::CSmartPtr<Driver3D::CTexture> m_alternateTexture2;
};
} // namespace FXLIB

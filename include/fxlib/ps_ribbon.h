// Ribbons ("CPSRibbon"): behind every particle, a cross-section shape (by
// default a triangle) swept along its tail, shrinking linearly to a point at
// the tail's end. A closed outline sweeps a tube; with stripPairs the points
// taken in pairs sweep flat strips. Coloured per particle, textured, faded
// along the length.
//
// Geometry is built on the CPU every draw into a cached vertex buffer. The
// cache (module state shared by every ribbon, one draw at a time) holds, per
// layout kind (colorFading + 2 colour maker + 4 texture + 8 stripPairs) and
// key ((segments + 1) << 16 | vertices per ring), a vertex holder whose system
// copy carries the constant per-vertex data and a 16-bit index holder. It is
// emptied when the device it was made for is gone and by
// FXLIB::releaseVertexBuffers.
//
// A ribbon whose rings would need indices beyond 16 bits, or whose shape is
// empty, is not drawn (logged once).
#pragma once

#include "fxlib/ps_material.h"
#include "fxlib/ps_particle_mixins.h"
#include "fxlib/ps_ribbon_base.h"
#include "util/smart_ptr.h"
#include "util/vector.h"

#include <cstdint>
#include <vector>

namespace Driver3D
{
class CTexture;
class CTexture2DProc;
} // namespace Driver3D

namespace FXLIB
{
class CPSTexturedParticleNoAnim
{
public:
    virtual ~CPSTexturedParticleNoAnim() = default;
    virtual void setTexture(Driver3D::CTexture* texture) = 0;
    virtual Driver3D::CTexture* getTexture() = 0;
    virtual const Driver3D::CTexture* getTexture() const = 0;
};

// Reads and drops the 2D angle of version-1 ribbon files.
class CDummy2DAngle : public CPSRotated2DParticle
{
public:
    CPSLocated* getOwnerLocated() const override { return nullptr; }
};

// A new 16 x 1 "*GradBW*" procedural texture: at u, all four channels
// u x 255 truncated.
Driver3D::CTexture2DProc* CreateGradientTexture();

class CPSRibbon : public CPSRibbonBase,
                  public CPSColoredParticle,
                  public CPSSizedParticle,
                  public CPSMaterial,
                  public CPSTexturedParticleNoAnim
{
public:
    enum TOrientation : uint32_t
    {
        followPath = 0,
        keepUpright = 1,
        fixedOrientation = 2,
    };
    enum TRibbonFlag : uint8_t
    {
        StripPairs = 1 << 0,
        ColorFading = 1 << 1,
        SeenTinted = 1 << 2,    // distance colour maker or user colour
        SeenModulated = 1 << 3, // useModulatedGlobalColor
        SeenGlobalB5 = 1 << 4,  // the system's switch B5
        MaterialDirty = 1 << 5,
    };
    // Batches hold at most this many vertices (one particle when it needs
    // more).
    static constexpr uint32_t batchVertices = 512;

    CPSRibbon();
    ~CPSRibbon() override;

    std::string getClassName() const override { return "CPSRibbon"; }
    // Version 3 (see the source for versions 1 and 2). The texture is read as
    // a particle texture record and written as one.
    void serial(Util::IMStream& f) override;
    // Pass 0 updates the tails; passes 1 and 2 draw.
    void step(uint32_t pass) override;
    void collectTextures(CPSTextureList& textures, Driver3D::IDriver* driver) override;
    void onParticleCreated(const CPSNewParticleInfo& info) override;
    void onParticleDeleted(uint32_t index) override;
    void onCapacityChanged(uint32_t capacity) override;
    bool drawsTransparent() const override { return getBlendMode() != alphaTest; }
    bool drawsOpaque() const override { return !drawsTransparent(); }
    bool queryFlagA() const override { return false; }
    bool queryFlagB() const override { return true; }
    float queryAmount() const override { return 0.f; }
    uint32_t getTriangleCount() const override;

    CPSLocated* getOwnerLocated() const override { return getOwner(); }
    void onColorChanged() override { ribbonFlags |= MaterialDirty; }
    void setTexture(Driver3D::CTexture* texture) override;
    Driver3D::CTexture* getTexture() override { return m_texture.get(); }
    const Driver3D::CTexture* getTexture() const override { return m_texture.get(); }
    void setColorFading(bool on) override;
    bool getColorFading() const override { return (ribbonFlags & ColorFading) != 0; }

    // Copies the points; strip pairs take them two by two (an odd last
    // point is left out of the strips).
    void setShape(const Util::CVector* points, uint32_t count, bool stripPairs);
    const std::vector<Util::CVector>& getShape() const { return m_shape; }
    bool isStripPairs() const { return (ribbonFlags & StripPairs) != 0; }
    // Vertices per ring: the shape's points (an even count for strip pairs),
    // plus the seam vertex of a textured tube.
    uint32_t getVertsPerRing() const;
    // The layout kind of the cache (0 to 15).
    uint32_t getLayoutKind() const;

    // Empties the cache (every entry's holders released).
    static void releaseCache();
    // Entries in the cache, for tests.
    static size_t getCacheSize();

    float textureParams[2] = {1.f, 1.f};
    uint32_t orientation = followPath;
    uint8_t ribbonFlags = ColorFading | MaterialDirty;

private:
    void drawRibbons();
    void setupMaterial(bool tinted);
    // The shape points used (strip pairs drop an odd last point).
    uint32_t usedShapePoints() const;

    Util::CSmartPtr<Driver3D::CTexture> m_texture;
    std::vector<Util::CVector> m_shape;
};
} // namespace FXLIB

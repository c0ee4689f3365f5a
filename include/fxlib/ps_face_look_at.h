// Camera-facing quads ("CPSFaceLookAt"): every particle drawn as a quad that
// faces the viewer, turned in the screen plane by its 2D angle (1/256 of a
// turn, the low 8 bits of the angle's integer part), as a square of half-side
// size or, with independentSizes, a rectangle of half-width size and
// half-height secondSize. Optionally kept upright about the world Z axis
// (lockUpToZ), oriented along the particle's projected velocity
// (alignOnMotion) or stretched into a streak along its screen motion
// (motionBlurCoeff, constant angle only).
//
// Corner order (matching the quads' fixed texture coordinates): top left,
// top right, bottom right, bottom left, i.e. P - wU + hV, P + wU + hV,
// P + wU - hV, P - wU - hV with U = cos a I + sin a K, V = cos a K - sin a I.
//
// Angles become table indices by flooring (per-particle angles, one size) or
// truncation toward zero (the constant angle; per-particle angles with two
// sizes); truncation saturates at the int32 range and takes NaN as 0.
#pragma once

#include "fxlib/ps_quad.h"

#include <cstdint>

namespace FXLIB
{
// Fills CPSFaceLookAt::cornerTable: entry i, with a = i pi / 128, c = cos a as
// a float and s = sin a: (-c - s, c - s, c - s, c + s), the half-diagonals
// (-1, 1) and (1, 1) of the unit square turned by a, on the right and up
// axes. Idempotent.
void buildQuadCornerTable();

class CPSFaceLookAt : public CPSQuad, public CPSRotated2DParticle
{
public:
    // The quad's height attribute when independentSizes is set; its maker
    // reads the renderer's group.
    class CSecondSize : public CPSSizedParticle
    {
    public:
        explicit CSecondSize(CPSFaceLookAt* owner) : m_owner(owner) { setSize(0.3f); }
        CPSLocated* getOwnerLocated() const override { return m_owner->getOwner(); }

    private:
        CPSFaceLookAt* m_owner;
    };

    static float cornerTable[256][4];

    explicit CPSFaceLookAt(Driver3D::CTexture* texture = nullptr);
    ~CPSFaceLookAt() override;

    std::string getClassName() const override { return "CPSFaceLookAt"; }
    // Version 4: the quad part, the angle, motionBlurCoeff, the threshold
    // when the coefficient is not 0, then independentSizes with the second
    // size (version 2), alignOnMotion (3), lockUpToZ (4). Reading refreshes
    // the material.
    void serial(Util::IMStream& f) override;
    void onParticleCreated(const CPSNewParticleInfo& info) override;
    void onParticleDeleted(uint32_t index) override;
    void onCapacityChanged(uint32_t capacity) override;
    bool queryFlagA() const override { return false; }
    // Prepares the shared buffers, then draws every particle the level of
    // detail keeps, in batches of maxBatch.
    void draw(bool opaque) override;
    CPSLocated* getOwnerLocated() const override { return getOwner(); }

    CSecondSize& getSecondSize() { return m_secondSize; }

    float motionBlurCoeff = 0.f;
    // Upper bound of the screen-space motion length of the streak.
    float motionBlurThreshold = 0.5f;
    bool independentSizes = false;
    bool alignOnMotion = false;
    bool lockUpToZ = false;

private:
    template <class TWalk> void drawParticles(uint32_t count, uint32_t step);

    CSecondSize m_secondSize{this};
};
} // namespace FXLIB

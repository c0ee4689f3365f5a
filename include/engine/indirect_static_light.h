// The indirect light of moving and skinned instances: a precomputed grid of
// samples over a box in the light's local space, each cell holding six
// colours (light arriving along +X, -X, +Y, -Y, +Z, -Z of the light's axes).
// For every animated or skinned instance linked to it, the light
// interpolates the grid at the instance's position and turns the six colours
// into six colours along the instance's own local axes, written with the
// light's factor into the link (CLightInfo::axisColors, indirectFactor,
// active). The light draws nothing.
//
// Grid coordinates: cell i spans [i, i + 1) and its sample lies at i + 0.5 of
// the unit cube scaled by gridSize; worldToGrid puts the sample of cell i at
// coordinate i, so a point at a cell centre reads that cell alone.
//
// Serial form (no tag): version 0, the light record, uint32 colour count and
// the colours as four bytes each in memory order (B, G, R, A), gridSize,
// factor, bounds (min, then max). Reading refuses (Util::EStreamFormat) a
// gridSize outside [1, 256], a count other than gridSize^3 x 6 and bounds
// that do not increase on every axis, and keeps the light's grid then.
#pragma once

#include "engine/light.h"
#include "util/aabbox.h"
#include "util/matrix3.h"
#include "util/matrix34.h"
#include "util/rgba.h"
#include "util/vector.h"

#include <cstdint>
#include <vector>

namespace Engine
{
class CIndirectStaticLight : public CLight
{
public:
    static constexpr int MaxGridSize = 256;

    std::vector<Util::CRGBA> colors; // gridSize^3 cells of six, cell (x, y, z) at (x + n (y + n z)) x 6
    int32_t gridSize = 0;
    Util::CVector factor; // handed unchanged to every link
    Util::CAABBox bounds{Util::CVector(-1.f, -1.f, -1.f), Util::CVector(1.f, 1.f, 1.f)};
    Util::CMatrix3 toLightAxes;  // world direction -> light axes
    Util::CMatrix34 worldToGrid; // world position -> grid coordinates

    CIndirectStaticLight();

    std::string getClassName() const override { return "CIndirectStaticLight"; }
    void serial(Util::IMStream& stream) override;
    void computeWorldBBox(Util::CAABBox& box) override { getWorldBBox(box); }
    void render(CSceneRenderContext* ctx) override {}
    void renderAfterProbes(CSceneRenderContext* ctx) override {}
    void renderAfterOpaque(CSceneRenderContext* ctx) override {}
    // bounds through the light's world matrix.
    void getWorldBBox(Util::CAABBox& out) override;
    // The light's, then toLightAxes and worldToGrid.
    void updateWorldMatrix() override;
    // Recomputes the link's indirect-light values; an instance neither
    // animated nor skinned gets active 0.
    void updateLink(CLightInfo* link) override;
    // Raises the instance's light-use count when it is animated or skinned
    // (the refresh that adds a link updates it in the same pass).
    void onLinkAdded(CLightInfo* link) override;
    // Lowers the count again for such an instance.
    void onLinkRemoved(CLightInfo* link) override;

    // True when the grid holds gridSize^3 cells of six colours.
    bool hasValidGrid() const;
    // The six colours of cell (x, y, z), each index clamped to the grid.
    // Requires a valid grid.
    const Util::CRGBA* getCell(int x, int y, int z) const;
    // Per axis the positive colour when the component is above 0, else the
    // negative one, times |component|; the three products summed.
    static Util::CVector weightAxisColors(const Util::CVector& direction, const Util::CVector colours[6]);

private:
    // True when the instance is animated in its hierarchy or skinned.
    static bool isMoving(const CInstance* instance);
};
} // namespace Engine

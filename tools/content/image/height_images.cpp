// Height images: grey (R = G = B), alpha 255, tiling; higher is brighter.
// They share their layouts with the albedo images of the same surface.
#include "generators.h"

#include "content/image/colour.h"
#include "content/image/image_space.h"
#include "content/image/noise.h"
#include "content/image/patterns.h"

#include <cmath>

namespace Content
{
namespace
{
constexpr float Pi = 3.14159265358979f;
// Half the width of the ramp from joint to block, in image units: 0.6 texel in an image 256 wide.
// The blends run from minus this to plus this around the joint's border, which softens the step
// there.
constexpr float EdgeSoftness = 0.6f / 256.f;

Util::CRGBA height(float h)
{
    return toRGBA(CColour::grey(h));
}
} // namespace

void makeBrickHeight(Util::CBitmap& out, const CImageEntry& entry)
{
    // Brick faces stand out of the mortar joints.
    const CBrickLayout& layout = brickLayout();
    shadeImage(out, entry.width, entry.height,
               [&](float u, float v)
               {
                   const CBlockHit hit = layout.at(u, v);
                   const float grain = tilingNoise(u, v, entry.seed, {8, 8, 5, 0.55f});
                   // The hash takes only the brick's wrapped row and column, so the offset is
                   // constant over one brick, stays below 0.05, and is the same on both sides of
                   // the image border for a brick that crosses it.
                   const float tilt = 0.05f * hashUnit(entry.seed, uint32_t(hit.row), uint32_t(hit.column));
                   // Leaving out tilt and grain, a face climbs from 0.55 at the joint to 0.80 at
                   // 4/256 of the image further in, which bevels its rim.
                   const float face =
                       0.55f + tilt + 0.25f * smoothStep(0.f, 4.f / 256.f, hit.edge) + 0.06f * grain;
                   const float joint = 0.2f + 0.04f * grain;
                   return height(mix(joint, face, smoothStep(-EdgeSoftness, EdgeSoftness, hit.edge)));
               });
}

void makeStoneHeight(Util::CBitmap& out, const CImageEntry& entry)
{
    // Rounded cobbles: the same cells as "stone" when given the same seed.
    shadeImage(out, entry.width, entry.height,
               [&](float u, float v)
               {
                   const CCellSample cells = stoneCells(u, v, entry.seed);
                   // Zero on the border between two cells, where the two nearest points are
                   // equally far, and larger towards a cell's own point.
                   const float gap = cells.second - cells.nearest;
                   const float grain = tilingNoise(u, v, entry.seed + 1, {16, 16, 4, 0.55f});
                   // The root makes the sides steep and the top flat: a ramp value of 0.25 already
                   // gives half the dome.
                   const float dome = std::sqrt(smoothStep(0.012f, 0.09f, gap));
                   return height(0.15f + 0.65f * dome + 0.06f * grain);
               });
}

void makeTilesHeight(Util::CBitmap& out, const CImageEntry& entry)
{
    const CGridLayout& layout = tileLayout();
    shadeImage(out, entry.width, entry.height,
               [&](float u, float v)
               {
                   const CBlockHit hit = layout.at(u, v);
                   const float glaze = tilingNoise(u, v, entry.seed, {4, 4, 4, 0.5f});
                   const float tile = 0.62f + 0.12f * smoothStep(0.f, 3.f / 256.f, hit.edge) + 0.02f * glaze;
                   return height(mix(0.25f, tile, smoothStep(-EdgeSoftness, EdgeSoftness, hit.edge)));
               });
}

void makePanelHeight(Util::CBitmap& out, const CImageEntry& entry)
{
    // Plates with sunken seams and raised rivets, as in "metal_panel".
    const CGridLayout& layout = panelLayout();
    shadeImage(out, entry.width, entry.height,
               [&](float u, float v)
               {
                   const CBlockHit hit = layout.at(u, v);
                   const float dents = tilingNoise(u, v, entry.seed, {4, 4, 3, 0.5f});
                   float plate = 0.55f + 0.05f * smoothStep(0.f, 3.f / 256.f, hit.edge) + 0.03f * dents;
                   const float rivet = rivetDistance(layout, hit);
                   // Distance is in units of the rivet's radius, so this is a half sphere: 0.6
                   // gives sqrt(1 - 0.36) = 0.8 and adds 0.24. The test also keeps the root's
                   // argument positive.
                   if (rivet < 1.f)
                       plate += 0.3f * std::sqrt(1.f - rivet * rivet);
                   return height(mix(0.15f, plate, smoothStep(-EdgeSoftness, EdgeSoftness, hit.edge)));
               });
}

void makeWaterHeight(Util::CBitmap& out, const CImageEntry& entry)
{
    // Smooth swell for DU/DV distortion.
    shadeImage(out, entry.width, entry.height,
               [&](float u, float v)
               {
                   const float swell = tilingNoise(u, v, entry.seed, {2, 2, 4, 0.5f});
                   // Whole wave counts, 3 along u and 2 along v, let the sine meet itself at the
                   // borders. The swell tiles too, so bending the phase with it opens no seam.
                   const float waves = std::sin(2.f * Pi * (3.f * u + 2.f * v + 0.3f * swell));
                   return height(0.5f + 0.28f * swell + 0.14f * waves);
               });
}
} // namespace Content

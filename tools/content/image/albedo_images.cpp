// Albedo images: surface colours that tile over the unit square.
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

// Blend width across a joint edge (about one texel of a 256 image), so edges
// do not alias.
constexpr float EdgeSoftness = 0.6f / 256.f;

// Turns a signed distance from a joint edge, positive inside the block, into a blend factor: 0 up
// to -0.6/256, one half on the edge itself, and 1 from 0.6/256 on.
float edgeBlend(float edge)
{
    return smoothStep(-EdgeSoftness, EdgeSoftness, edge);
}

// Shared body of the two plaster images, which differ in tint and seed. Broad blotches and fine
// grain only scale the tint's brightness. The grain uses seed + 1 so that its pattern is not tied
// to that of the blotches.
void makePlaster(Util::CBitmap& out, const CImageEntry& entry, const CColour& tint)
{
    shadeImage(out, entry.width, entry.height,
               [&](float u, float v)
               {
                   const float blotch = tilingNoise(u, v, entry.seed, {2, 2, 3, 0.5f});
                   const float grain = tilingNoise(u, v, entry.seed + 1, {32, 32, 3, 0.6f});
                   return toRGBA(tint * (1.f + 0.12f * blotch + 0.08f * grain));
               });
}
} // namespace

void makeBrick(Util::CBitmap& out, const CImageEntry& entry)
{
    const CBrickLayout& layout = brickLayout();
    const CColour mortar(0.58f, 0.55f, 0.50f), dark(0.50f, 0.20f, 0.14f), light(0.72f, 0.37f, 0.25f);
    shadeImage(out, entry.width, entry.height,
               [&](float u, float v)
               {
                   const CBlockHit hit = layout.at(u, v);
                   const float grain = tilingNoise(u, v, entry.seed, {8, 8, 5, 0.55f});
                   const float coarse = tilingNoise(u, v, entry.seed + 1, {2, 2, 3, 0.5f});
                   // Depends on the seed, row and column alone, so the whole brick gets one tone:
                   // 0 is the dark colour, 1 the light one.
                   const float tone = hashUnit(entry.seed, uint32_t(hit.row), uint32_t(hit.column));
                   // Bricks darken towards their edges.
                   const float bevel = 0.82f + 0.18f * smoothStep(0.f, 4.f / 256.f, hit.edge);
                   // The bevel factor is 0.82 at the brick's edge and reaches 1 at a distance of
                   // 4/256, four texels into the brick on a 256 image.
                   const CColour brick =
                       mix(dark, light, tone) * ((1.f + 0.18f * grain + 0.1f * coarse) * bevel);
                   const CColour joint = mortar * (1.f + 0.1f * grain);
                   // hit.edge is negative in the mortar, so the blend gives the joint colour there
                   // and the brick colour inside.
                   return toRGBA(mix(joint, brick, edgeBlend(hit.edge)));
               });
}

void makeStone(Util::CBitmap& out, const CImageEntry& entry)
{
    const CColour soil(0.24f, 0.21f, 0.18f), grey(0.52f, 0.51f, 0.50f), brown(0.56f, 0.48f, 0.40f);
    shadeImage(out, entry.width, entry.height,
               [&](float u, float v)
               {
                   const CCellSample cells = stoneCells(u, v, entry.seed);
                   // Zero on the border between two cells, where both distances are equal, and
                   // growing towards the inside of a stone. It serves as the distance from the
                   // joint.
                   const float gap = cells.second - cells.nearest;
                   const float grain = tilingNoise(u, v, entry.seed + 1, {16, 16, 4, 0.55f});
                   // The cell number gives each stone one tone between grey and brown.
                   const float tone = hashUnit(entry.seed, cells.cell, 7);
                   // Stones are darkest, at 0.75, up to a gap of 0.01 and reach full brightness at
                   // 0.07, which rounds them off visually.
                   const float shade = 0.75f + 0.25f * smoothStep(0.01f, 0.07f, gap);
                   const CColour stone = mix(grey, brown, tone) * (shade * (1.f + 0.15f * grain));
                   // Soil shows up to a gap of 0.012 and pure stone from 0.02, with an even mix at
                   // 0.016. The shading above is still near its dark end there, about 0.77 at
                   // 0.02, so stones emerge from the soil dark.
                   return toRGBA(mix(soil * (1.f + 0.2f * grain), stone, smoothStep(0.012f, 0.02f, gap)));
               });
}

void makePlasterRed(Util::CBitmap& out, const CImageEntry& entry)
{
    makePlaster(out, entry, CColour(0.70f, 0.33f, 0.28f));
}

void makePlasterBlue(Util::CBitmap& out, const CImageEntry& entry)
{
    makePlaster(out, entry, CColour(0.33f, 0.45f, 0.68f));
}

void makeWood(Util::CBitmap& out, const CImageEntry& entry)
{
    // Four vertical planks; the grain runs along v, each plank has one butt
    // joint at its own height.
    const int planks = 4;
    // Full width of a joint. Half of it is taken off the edge distance below, because the distance
    // is measured from the joint's middle line.
    const float joint = 3.f / 256.f;
    const CColour early(0.62f, 0.43f, 0.26f), late(0.42f, 0.26f, 0.14f), gap(0.16f, 0.10f, 0.06f);
    shadeImage(out, entry.width, entry.height,
               [&](float u, float v)
               {
                   // Plank edges sit on u = k / planks, the image edge among them.
                   const float across = u * float(planks);
                   // The modulo wraps the right image edge to the first plank: u = 1 would give
                   // across = 4 and so plank 0.
                   const int plank = int(std::floor(across)) % planks;
                   const float fraction = across - std::floor(across);
                   // Dividing by the plank count turns the distance back into units of u,
                   // comparable with endEdge. For u = 0.3, across is 1.2, the plank is 1, the
                   // fraction 0.2 and the distance 0.05.
                   const float sideEdge = std::min(fraction, 1.f - fraction) / float(planks);
                   // The last argument separates draws for the same plank: 3 picks the joint's
                   // height, 4 the tone further down.
                   const float end = hashUnit(entry.seed, uint32_t(plank), 3);
                   // remainder brings the difference into -0.5 to 0.5, so the distance wraps over
                   // the top and bottom of the image. With v = 0.95 and end = 0.05, 0.9 becomes
                   // -0.1 and the distance is 0.1, not 0.9.
                   const float endEdge = std::fabs(std::remainder(v - end, 1.f));
                   // The nearer joint wins. The result is negative inside a joint and positive on
                   // the wood, as edgeBlend expects.
                   const float edge = std::min(sideEdge, endEdge) - 0.5f * joint;

                   const float warp = tilingNoise(u, v, entry.seed, {4, 2, 4, 0.5f});
                   // 24 whole cycles across u let the rings meet at the image edges, and the warp
                   // that bends them is tiling noise too.
                   const float rings = 0.5f + 0.5f * std::sin(2.f * Pi * (u * 24.f + 1.4f * warp));
                   const float fibre = tilingNoise(u, v, entry.seed + 1, {64, 4, 2, 0.5f});
                   const float tone = 0.9f + 0.2f * hashUnit(entry.seed, uint32_t(plank), 4);
                   // Squaring the rings favours the early colour and narrows the late bands: a
                   // ring value of 0.5 mixes in only a quarter of the late colour.
                   const CColour wood = mix(early, late, rings * rings) * (tone * (1.f + 0.1f * fibre));
                   return toRGBA(mix(gap, wood, edgeBlend(edge)));
               });
}

void makeMetalPanel(Util::CBitmap& out, const CImageEntry& entry)
{
    const CGridLayout& layout = panelLayout();
    const CColour steel(0.55f, 0.57f, 0.60f), seam(0.18f, 0.19f, 0.21f);
    shadeImage(out, entry.width, entry.height,
               [&](float u, float v)
               {
                   const CBlockHit hit = layout.at(u, v);
                   // Brushed: streaks along u.
                   const float brushed = tilingNoise(u, v, entry.seed, {4, 128, 2, 0.5f});
                   const float stain = tilingNoise(u, v, entry.seed + 1, {2, 2, 3, 0.5f});
                   // One brightness per panel, since the hash takes only its row and column
                   // besides the seed.
                   const float tone =
                       0.92f + 0.12f * hashUnit(entry.seed, uint32_t(hit.row), uint32_t(hit.column));
                   CColour plate = steel * (tone * (1.f + 0.06f * brushed + 0.08f * stain));
                   const float rivet = rivetDistance(layout, hit);
                   // Values below 1 lie on a rivet. Its brightness factor falls from 1.15 at
                   // distance 0 to 0.8 at the rim, while the plate just outside keeps 1, so the
                   // rivet stands out by a dark rim.
                   if (rivet < 1.f)
                       plate = plate * (1.15f - 0.35f * rivet);
                   return toRGBA(mix(seam, plate, edgeBlend(hit.edge)));
               });
}

void makeFabric(Util::CBitmap& out, const CImageEntry& entry)
{
    // Plain weave of 32 threads each way; the image edges cross the middle of
    // a thread, as every interior step within one does.
    const float threads = 32.f;
    const CColour warp(0.22f, 0.30f, 0.36f), weft(0.30f, 0.38f, 0.42f);
    shadeImage(out, entry.width, entry.height,
               [&](float u, float v)
               {
                   // The half-thread shift puts u = 0 at 0.5, mid-thread. At u = 1 the value is
                   // 32.5, and as thread 32 has the same parity as thread 0, the weave continues
                   // across the edge. An odd thread count would break this.
                   const float tu = u * threads + 0.5f, tv = v * threads + 0.5f;
                   // Checkerboard of crossings: warp is on top where the two thread numbers add up
                   // to an even number.
                   const bool warpOver = (int(std::floor(tu)) + int(std::floor(tv))) % 2 == 0;
                   // Across the thread that lies on top.
                   const float across = warpOver ? tu - std::floor(tu) : tv - std::floor(tv);
                   // 0 at both sides of the upper thread and 1 along its middle, so brightness
                   // runs from 0.65 to 1 and the thread looks round.
                   const float profile = std::sin(Pi * across);
                   const float fuzz = tilingNoise(u, v, entry.seed, {32, 32, 2, 0.5f});
                   const float dye = tilingNoise(u, v, entry.seed + 1, {2, 2, 3, 0.5f});
                   const CColour thread = warpOver ? warp : weft;
                   return toRGBA(thread * ((0.65f + 0.35f * profile) * (1.f + 0.08f * fuzz + 0.08f * dye)));
               });
}

void makeSand(Util::CBitmap& out, const CImageEntry& entry)
{
    const CColour sand(0.76f, 0.66f, 0.48f);
    shadeImage(out, entry.width, entry.height,
               [&](float u, float v)
               {
                   const float drift = tilingNoise(u, v, entry.seed, {2, 2, 3, 0.5f});
                   // Six whole ripples along v, so top and bottom meet. The drift noise bends them
                   // and is used again below for the broad tone.
                   const float ripples = std::sin(2.f * Pi * (6.f * v + 0.8f * drift));
                   const float grain = tilingNoise(u, v, entry.seed + 1, {64, 64, 2, 0.6f});
                   return toRGBA(sand * (0.92f + 0.05f * ripples + 0.1f * grain + 0.04f * drift));
               });
}

void makeTiles(Util::CBitmap& out, const CImageEntry& entry)
{
    const CGridLayout& layout = tileLayout();
    const CColour grout(0.72f, 0.71f, 0.68f), white(0.88f, 0.89f, 0.90f), blue(0.28f, 0.42f, 0.68f);
    shadeImage(out, entry.width, entry.height,
               [&](float u, float v)
               {
                   const CBlockHit hit = layout.at(u, v);
                   // Alternates like a chessboard: row 0, column 0 is white and row 0, column 1
                   // blue. The colours alternate across the image edge only while the layout has
                   // even numbers of rows and columns.
                   const bool isBlue = (hit.row + hit.column) % 2 == 1;
                   const float glaze = tilingNoise(u, v, entry.seed, {4, 4, 4, 0.5f});
                   const float tone =
                       0.95f + 0.08f * hashUnit(entry.seed, uint32_t(hit.row), uint32_t(hit.column));
                   // Darkens the tile's rim to 0.85, easing to full brightness at 3/256 from the
                   // edge.
                   const float bevel = 0.85f + 0.15f * smoothStep(0.f, 3.f / 256.f, hit.edge);
                   const CColour tile = (isBlue ? blue : white) * (tone * bevel * (1.f + 0.04f * glaze));
                   const CColour joint = grout * (1.f + 0.1f * glaze);
                   return toRGBA(mix(joint, tile, edgeBlend(hit.edge)));
               });
}

void makeMarble(Util::CBitmap& out, const CImageEntry& entry)
{
    const CColour stone(0.92f, 0.91f, 0.88f), vein(0.33f, 0.34f, 0.38f);
    shadeImage(out, entry.width, entry.height,
               [&](float u, float v)
               {
                   const float turbulence = tilingNoise(u, v, entry.seed, {2, 2, 5, 0.55f});
                   // Whole frequencies along u and v keep the veins tiling.
                   const float s = std::fabs(std::sin(Pi * (2.f * u + 1.f * v + 1.6f * turbulence)));
                   // s is 0 along the middle of a vein, where this gives 1. The sixth power keeps
                   // veins thin: s = 0.1 gives about 0.53, s = 0.5 only about 0.016.
                   const float veins = std::pow(1.f - s, 6.f);
                   const float cloud = tilingNoise(u, v, entry.seed + 1, {4, 4, 4, 0.5f});
                   // The 0.85 lets some stone colour through even in the middle of a vein.
                   return toRGBA(mix(stone * (1.f + 0.04f * cloud), vein, 0.85f * veins));
               });
}

void makeGrating(Util::CBitmap& out, const CImageEntry& entry)
{
    // Bars (opaque) between square holes (transparent), for alpha test: alpha
    // is only 0 or 255. The colour runs on under the holes, so filtering
    // brings no black fringe.
    const CGridLayout holes{8, 6.f / 128.f};
    const CColour metal(0.36f, 0.37f, 0.38f);
    shadeImage(out, entry.width, entry.height,
               [&](float u, float v)
               {
                   const CBlockHit hit = holes.at(u, v);
                   const float rust = tilingNoise(u, v, entry.seed, {4, 4, 4, 0.5f});
                   // The grid's blocks are the holes, so the distance is negative on the bars and
                   // is negated to measure into the metal. Bars go from 0.8 at the hole's rim to
                   // full brightness 2/128 further in.
                   const float bevel = 0.8f + 0.2f * smoothStep(0.f, 2.f / 128.f, -hit.edge);
                   const CColour bar = metal * (bevel * (1.f + 0.15f * rust));
                   // A hard comparison instead of edgeBlend, which would produce partial alpha
                   // along the rim. A distance of exactly 0 counts as hole.
                   return toRGBA(bar.withAlpha(hit.edge < 0.f ? 1.f : 0.f));
               });
}

void makeGlass(Util::CBitmap& out, const CImageEntry& entry)
{
    // Tinted glass with streaks; alpha stays strictly between 0 and 255.
    const CColour tint(0.74f, 0.87f, 0.90f);
    shadeImage(out, entry.width, entry.height,
               [&](float u, float v)
               {
                   const float streaks = tilingNoise(u, v, entry.seed, {2, 16, 3, 0.5f});
                   // One diagonal band per image. Adding 1 to u or v adds a full period, so it
                   // tiles.
                   const float sheen = 0.5f + 0.5f * std::sin(2.f * Pi * (u + v));
                   const float alpha = 0.32f + 0.12f * streaks + 0.08f * sheen;
                   // Sheen raises both brightness and opacity. The clamp to 0.1 and 0.8 holds
                   // whatever the streaks add, keeping alpha at roughly 26 to 204 of 255.
                   return toRGBA(
                       (tint * (0.95f + 0.08f * sheen)).withAlpha(std::min(0.8f, std::max(0.1f, alpha))));
               });
}
} // namespace Content

// Sprites: lens flares and particles. Coordinates are centred: p = 2 (u, v) - 1,
// r = |p|, so r = 1 at the middle of each side.
#include "generators.h"

#include "content/image/colour.h"
#include "content/image/image_space.h"
#include "content/image/noise.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace Content
{
namespace
{
constexpr float Pi = 3.14159265358979f;

struct CCentred
{
    float x, y, r;
};
CCentred centred(float u, float v)
{
    const float x = 2.f * u - 1.f, y = 2.f * v - 1.f;
    return {x, y, std::sqrt(x * x + y * y)};
}

// A flare texel: colour times intensity, alpha the intensity. The window
// falls to 0 before r = 0.95, so the border texels are black and transparent.
Util::CRGBA flareTexel(const CColour& colour, float intensity, float r)
{
    const float i = clamp01(intensity * (1.f - smoothStep(0.78f, 0.94f, r)));
    return toRGBA((colour * i).withAlpha(i));
}

// A sprite texel of one colour with the given alpha.
Util::CRGBA spriteTexel(const CColour& colour, float alpha)
{
    return toRGBA(colour.withAlpha(clamp01(alpha)));
}

// A sprite drawn with additive blending, where alpha takes no part: the
// colour is weighted by the coverage so that the quad's corners add nothing.
Util::CRGBA glowTexel(const CColour& colour, float alpha)
{
    const float a = clamp01(alpha);
    return toRGBA((colour * a).withAlpha(a));
}
} // namespace

void makeFlareMain(Util::CBitmap& out, const CImageEntry& entry)
{
    shadeImage(out, entry.width, entry.height,
               [](float u, float v)
               {
                   const CCentred p = centred(u, v);
                   const float angle = std::atan2(p.y, p.x);
                   const float core = std::exp(-p.r * p.r * 40.f);
                   const float glow = 0.45f * std::exp(-p.r * 4.f);
                   const float rays =
                       0.3f * std::pow(std::fabs(std::cos(3.f * angle)), 24.f) * std::exp(-p.r * 3.f);
                   return flareTexel(CColour(1.f, 0.95f, 0.85f), core + glow + rays, p.r);
               });
}

void makeFlareRing(Util::CBitmap& out, const CImageEntry& entry)
{
    // A thin ring around a fainter halo, with a small bright centre.
    shadeImage(out, entry.width, entry.height,
               [](float u, float v)
               {
                   const CCentred p = centred(u, v);
                   const float ring = 0.6f * std::exp(-std::pow((p.r - 0.6f) / 0.06f, 2.f));
                   const float centre = std::exp(-p.r * p.r * 30.f);
                   const float halo = 0.15f * (1.f - smoothStep(0.f, 0.6f, p.r));
                   return flareTexel(CColour(0.75f, 0.9f, 1.f), centre + ring + halo, p.r);
               });
}

void makeFlareHex(Util::CBitmap& out, const CImageEntry& entry)
{
    // An aperture hexagon, brighter towards its middle.
    shadeImage(out, entry.width, entry.height,
               [](float u, float v)
               {
                   const CCentred p = centred(u, v);
                   float hex = 0.f;
                   for (int k = 0; k < 3; ++k)
                   {
                       const float a = Pi / 6.f + float(k) * Pi / 3.f;
                       hex = std::max(hex, std::fabs(p.x * std::cos(a) + p.y * std::sin(a)));
                   }
                   const float body = (1.f - smoothStep(0.6f, 0.64f, hex)) * (0.5f - 0.3f * hex / 0.64f);
                   const float centre = 0.5f * std::exp(-p.r * p.r * 20.f);
                   return flareTexel(CColour(0.85f, 1.f, 0.8f), body + centre, p.r);
               });
}

void makeFlareGlow(Util::CBitmap& out, const CImageEntry& entry)
{
    shadeImage(out, entry.width, entry.height,
               [](float u, float v)
               {
                   const CCentred p = centred(u, v);
                   return flareTexel(CColour(1.f, 0.85f, 0.7f), std::exp(-p.r * p.r * 6.f), p.r);
               });
}

void makeBall(Util::CBitmap& out, const CImageEntry& entry)
{
    // A soft white disc: opaque in the middle, transparent from r = 1 on
    // (the corners).
    shadeImage(out, entry.width, entry.height,
               [](float u, float v)
               {
                   const CCentred p = centred(u, v);
                   return glowTexel(CColour(1.f, 1.f, 1.f), 1.f - smoothStep(0.25f, 1.f, p.r));
               });
}

void makeSpark(Util::CBitmap& out, const CImageEntry& entry)
{
    // A four-pointed star with a hot centre.
    shadeImage(out, entry.width, entry.height,
               [](float u, float v)
               {
                   const CCentred p = centred(u, v);
                   const float arms = std::exp(-std::fabs(p.x) * 18.f) * std::exp(-std::fabs(p.y) * 2.5f) +
                                      std::exp(-std::fabs(p.y) * 18.f) * std::exp(-std::fabs(p.x) * 2.5f);
                   const float core = std::exp(-p.r * p.r * 25.f);
                   const float i = clamp01(arms + core) * (1.f - smoothStep(0.85f, 1.f, p.r));
                   return glowTexel(mix(CColour(1.f, 0.75f, 0.35f), CColour(1.f, 1.f, 0.95f), core), i);
               });
}

void makeSmoke(Util::CBitmap& out, const CImageEntry& entry)
{
    // A grey puff: billowing noise under a round falloff.
    shadeImage(out, entry.width, entry.height,
               [&](float u, float v)
               {
                   const CCentred p = centred(u, v);
                   const float billow = tilingNoise(u, v, entry.seed, {4, 4, 4, 0.55f});
                   const float falloff = 1.f - smoothStep(0.2f, 0.95f, p.r + 0.25f * billow);
                   const float shade = 0.55f + 0.2f * billow;
                   return spriteTexel(CColour::grey(shade), 0.8f * falloff);
               });
}

void makeLeaf(Util::CBitmap& out, const CImageEntry& entry)
{
    // A leaf along v: pointed at both ends, a lighter midrib, a darker edge.
    shadeImage(out, entry.width, entry.height,
               [&](float u, float v)
               {
                   const CCentred p = centred(u, v);
                   const float along = p.y / 0.9f;
                   const float halfWidth =
                       0.55f * std::sqrt(std::max(0.f, 1.f - along * along)) * (1.f - 0.3f * along);
                   const float inside = halfWidth - std::fabs(p.x);
                   const float alpha =
                       smoothStep(-0.03f, 0.03f, inside) * (1.f - smoothStep(0.95f, 1.f, std::fabs(along)));
                   const float rib = std::exp(-std::fabs(p.x) * 40.f);
                   const float veins = 0.5f + 0.5f * std::sin(2.f * Pi * (5.f * p.y - 3.f * std::fabs(p.x)));
                   const float mottle = tilingNoise(u, v, entry.seed, {8, 8, 3, 0.5f});
                   const CColour leaf = CColour(0.24f, 0.46f, 0.14f) * (0.9f + 0.1f * veins + 0.1f * mottle);
                   const CColour edge = CColour(0.18f, 0.32f, 0.10f);
                   CColour colour = mix(edge, leaf, smoothStep(0.f, 0.08f, inside));
                   colour = mix(colour, CColour(0.55f, 0.70f, 0.35f), 0.6f * rib);
                   return spriteTexel(colour, alpha);
               });
}

void makeEmber(Util::CBitmap& out, const CImageEntry& entry)
{
    // A small glowing coal: white-yellow core, red rim, soft halo.
    shadeImage(out, entry.width, entry.height,
               [](float u, float v)
               {
                   const CCentred p = centred(u, v);
                   const float heat = std::exp(-p.r * p.r * 9.f);
                   const CColour colour =
                       mix(CColour(0.8f, 0.15f, 0.02f), CColour(1.f, 0.9f, 0.5f), heat * heat);
                   return glowTexel(colour, heat * (1.f - smoothStep(0.8f, 1.f, p.r)));
               });
}

void makeFire(Util::CBitmap& out, const CImageEntry& entry)
{
    // Frame n of 8 of a looping flame: noise that rises through the frame and
    // turns over in a third dimension, both with period 8 frames, under a
    // teardrop mask. Intensity maps to black, red, orange, yellow, white.
    const size_t underscore = entry.name.find('_');
    const int frame = underscore == std::string::npos ? 0 : std::atoi(entry.name.c_str() + underscore + 1);
    const float t = float(frame % 8) / 8.f;
    shadeImage(
        out, entry.width, entry.height,
        [&](float u, float v)
        {
            const CCentred p = centred(u, v);
            const float flicker = tilingNoise(u, v - t, entry.seed, {4, 4, 3, 0.5f}, t, 1);
            // Wide at the base (y = -1), narrowing to a tip.
            const float height = 0.5f * (p.y + 1.f);
            const float width = 0.55f * (1.f - height) + 0.05f;
            const float body = 1.f - smoothStep(0.f, width, std::fabs(p.x + 0.08f * flicker * height));
            const float base = smoothStep(0.f, 0.12f, height) * (1.f - smoothStep(0.75f, 0.98f, height));
            const float heat = clamp01(body * base * (0.85f + 0.5f * flicker) * (1.15f - 0.6f * height));
            CColour colour =
                mix(CColour(0.5f, 0.04f, 0.f), CColour(1.f, 0.45f, 0.05f), smoothStep(0.1f, 0.5f, heat));
            colour = mix(colour, CColour(1.f, 0.95f, 0.7f), smoothStep(0.6f, 1.f, heat));
            return glowTexel(colour, heat);
        });
}
} // namespace Content

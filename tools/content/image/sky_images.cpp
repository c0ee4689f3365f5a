// The sky: the environment cube faces, the spot light's cookie and the sky
// scene's backdrop.
#include "content/image/cube_faces.h"
#include "generators.h"

#include "content/image/colour.h"
#include "content/image/image_space.h"
#include "driver3d/cubic_texture_proc.h"

#include <cmath>

namespace Content
{
namespace
{
const CColour Zenith(0.20f, 0.38f, 0.72f), Horizon(0.86f, 0.84f, 0.78f);
const CColour GroundNear(0.46f, 0.41f, 0.34f), GroundFar(0.20f, 0.18f, 0.15f);
const CColour Sun(1.0f, 0.97f, 0.88f);

Util::CVector normalised(const Util::CVector& v)
{
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return length > 0.f ? v * (1.f / length) : Util::CVector(0.f, 1.f, 0.f);
}

// Sky colour at elevation sin(elevation) = up, in [-1, 1].
CColour skyAt(float up)
{
    if (up >= 0.f)
        return mix(Horizon, Zenith, std::pow(up, 0.45f));
    return mix(GroundNear, GroundFar, std::pow(-up, 0.5f));
}

void makeEnvFace(Util::CBitmap& out, const CImageEntry& entry, int face)
{
    renderCubeFace(out, face, entry.width, skyEnvironment);
}
} // namespace

void renderCubeFace(Util::CBitmap& out, int face, uint32_t size, const FEnvironment& environment)
{
    Util::CVector corner, column, row;
    Driver3D::CCubicTextureProc::faceBasis(face, corner, column, row);
    const float step = 2.f / float(size);
    out.create(size, size, Util::CBitmap::PixelRGBA);
    for (uint32_t i = 0; i < size; ++i)
        for (uint32_t j = 0; j < size; ++j)
        {
            const Util::CVector direction =
                corner + column * (step * (float(j) + 0.5f)) + row * (step * (float(i) + 0.5f));
            texelAt(out, j, i) = environment(direction);
        }
}

Util::CRGBA skyEnvironment(const Util::CVector& direction)
{
    static const Util::CVector sun = normalised(Util::CVector(0.35f, 0.55f, 0.76f));
    const Util::CVector d = normalised(direction);
    CColour colour = skyAt(d.y);
    // A sun disc of about 2 degrees with a soft glow around it.
    const float c = Util::dot(d, sun);
    const float disc = smoothStep(0.99925f, 0.99950f, c);
    const float glow = 0.35f * std::pow(std::max(c, 0.f), 48.f);
    colour = mix(colour + Sun * glow, Sun, disc);
    return toRGBA(colour.withAlpha(1.f));
}

void makeEnvPX(Util::CBitmap& out, const CImageEntry& entry)
{
    makeEnvFace(out, entry, 0);
}
void makeEnvNX(Util::CBitmap& out, const CImageEntry& entry)
{
    makeEnvFace(out, entry, 1);
}
void makeEnvPY(Util::CBitmap& out, const CImageEntry& entry)
{
    makeEnvFace(out, entry, 2);
}
void makeEnvNY(Util::CBitmap& out, const CImageEntry& entry)
{
    makeEnvFace(out, entry, 3);
}
void makeEnvPZ(Util::CBitmap& out, const CImageEntry& entry)
{
    makeEnvFace(out, entry, 4);
}
void makeEnvNZ(Util::CBitmap& out, const CImageEntry& entry)
{
    makeEnvFace(out, entry, 5);
}

// A spot cube's +Z face: black behind the spot, and inside the soft round
// edge of the cone the grey `pane(x, y, r)` gives at the point (x, y) of the
// face's plane, r from its centre. Built from the direction, so it lands where
// the spot's +Z face points.
template <typename Pane> void renderSpotFace(Util::CBitmap& out, const CImageEntry& entry, Pane pane)
{
    renderCubeFace(out, 4, entry.width,
                   [&pane](const Util::CVector& direction)
                   {
                       if (direction.z <= 0.f)
                           return Util::CRGBA(0, 0, 0, 255);
                       const float x = direction.x / direction.z, y = direction.y / direction.z;
                       const float r = std::sqrt(x * x + y * y);
                       const float round = 1.f - smoothStep(0.78f, 0.92f, r);
                       return toRGBA(CColour::grey(round * pane(x, y, r)));
                   });
}

void makeCookie(Util::CBitmap& out, const CImageEntry& entry)
{
    // A window gobo: four panes behind a cross of bars.
    renderSpotFace(out, entry,
                   [](float x, float y, float)
                   { return smoothStep(0.035f, 0.055f, std::min(std::fabs(x), std::fabs(y))); });
}

void makeSpotDisc(Util::CBitmap& out, const CImageEntry& entry)
{
    // A plain spot's cone: a disc, a little brighter at its centre.
    renderSpotFace(out, entry, [](float, float, float r) { return 1.f - 0.25f * r * r; });
}

void makeBlack(Util::CBitmap& out, const CImageEntry& entry)
{
    out.create(entry.width, entry.height, Util::CBitmap::PixelRGBA);
    out.fill(0, Util::CRGBA(0, 0, 0, 255).toUint32());
}

void makeSkyGradient(Util::CBitmap& out, const CImageEntry& entry)
{
    // Horizon at the bottom row, zenith at the top, the sun up to the right.
    const float sunU = 0.68f, sunV = 0.72f, sunRadius = 0.035f;
    shadeImage(out, entry.width, entry.height,
               [&](float u, float v)
               {
                   CColour colour = skyAt(v);
                   const float du = u - sunU, dv = v - sunV;
                   const float r = std::sqrt(du * du + dv * dv);
                   const float glow = 0.4f * std::exp(-r * 9.f);
                   colour = mix(colour + Sun * glow, Sun, 1.f - smoothStep(sunRadius * 0.85f, sunRadius, r));
                   return toRGBA(colour.withAlpha(1.f));
               });
}
} // namespace Content

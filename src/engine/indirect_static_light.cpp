/*
 * Lights moving instances from a cubic grid of stored indirect colours, six per cell, one for each
 * direction along the light's axes. A link update finds the instance's place in the grid, blends
 * the eight surrounding cells, and turns the result into six colours along the instance's own
 * axes. Both matrices it uses are prepared by updateWorldMatrix, which must therefore run after
 * the grid, its bounds or the light's placement change. Instances that do not move are left out by
 * the same test in the link update and in the use counts.
 */
#include "engine/indirect_static_light.h"

#include "engine/light_info.h"
#include "util/stream.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace Engine
{
namespace
{
// floor(g) as a cell index, kept within [-1, n] before conversion so that a
// position far outside the grid (or not a number) converts safely; the cells
// are clamped afterwards anyway.
int cellIndex(float g, int n)
{
    // With 4 cells, g = -0.3 gives -1 and g = 3.6 gives 3. In both cases getCell clamps the two
    // neighbours to the same border cell, so the border colour continues outward.
    const double low = std::floor(double(g));
    if (!(low >= -1.0))
        return -1;
    return low > double(n) ? n : int(low);
}

// The 8-bit weight of the fraction of g: fmod(g, 1), plus 1 when g is
// negative, times 255 truncated, within [0, 256].
int cellWeight(float g)
{
    if (!std::isfinite(g))
        return 0;
    // The fraction must be measured from the floor that cellIndex uses: -0.3 becomes 0.7 and a
    // weight of 178, and 2.25 becomes 63.
    double f = std::fmod(double(g), 1.0);
    if (g < 0.f)
        f += 1.0;
    return std::clamp(int(f * 255.0), 0, 256);
}

Util::CRGBA blend(Util::CRGBA a, Util::CRGBA b, int w)
{
    Util::CRGBA out;
    out.blend(a, b, w);
    return out;
}

// A zero axis (a degenerate matrix) stays zero.
Util::CVector normedOrZero(const Util::CVector& v)
{
    return v.normed();
}
} // namespace

CIndirectStaticLight::CIndirectStaticLight() = default;

bool CIndirectStaticLight::isMoving(const CInstance* instance)
{
    return instance->isAnimatedInHierarchy() || instance->isSkinned();
}

void CIndirectStaticLight::serial(Util::IMStream& stream)
{
    stream.serialVersion(0);
    CLight::serial(stream);
    if (stream.isWriting())
    {
        // The order of fields here must match the reading half below: count, colours, grid size,
        // factor, then bounds.
        uint32_t count = uint32_t(colors.size());
        stream.serial(count);
        if (count)
            stream.serialBuffer(colors.data(), count * 4);
        stream.serial(gridSize);
        stream.serial(factor.x), stream.serial(factor.y), stream.serial(factor.z);
        stream.serial(bounds.min.x), stream.serial(bounds.min.y), stream.serial(bounds.min.z);
        stream.serial(bounds.max.x), stream.serial(bounds.max.y), stream.serial(bounds.max.z);
        return;
    }

    uint32_t count = 0;
    stream.serial(count);
    // Checks the count against the stream before memory is reserved for it.
    stream.checkReadCount(count, 4);
    std::vector<Util::CRGBA> readColors(count);
    if (count)
        stream.serialBuffer(readColors.data(), count * 4);
    // Everything is read into locals first, so a rejected grid leaves the present one whole.
    int32_t readGridSize = 0;
    Util::CVector readFactor;
    Util::CAABBox readBounds;
    stream.serial(readGridSize);
    stream.serial(readFactor.x), stream.serial(readFactor.y), stream.serial(readFactor.z);
    stream.serial(readBounds.min.x), stream.serial(readBounds.min.y), stream.serial(readBounds.min.z);
    stream.serial(readBounds.max.x), stream.serial(readBounds.max.y), stream.serial(readBounds.max.z);

    if (readGridSize < 1 || readGridSize > MaxGridSize)
        throw Util::EStreamFormat("Indirect static light " + describe() + ": grid size " +
                                  std::to_string(readGridSize) + " outside [1, 256]");
    const uint64_t n = uint64_t(readGridSize);
    // Six colours for each of n * n * n cells: a grid size of 4 needs 384.
    if (uint64_t(count) != n * n * n * 6)
        throw Util::EStreamFormat("Indirect static light " + describe() + ": " + std::to_string(count) +
                                  " colours for a grid of " + std::to_string(readGridSize));
    // Written so that NaN bounds are refused too.
    if (!(readBounds.min.x < readBounds.max.x && readBounds.min.y < readBounds.max.y &&
          readBounds.min.z < readBounds.max.z))
        throw Util::EStreamFormat("Indirect static light " + describe() +
                                  ": bounds do not increase on every axis");

    // Strictly increasing bounds have been established by now, which updateWorldMatrix needs
    // because it divides by their extent. The derived matrices are not rebuilt here.
    colors.swap(readColors);
    gridSize = readGridSize;
    factor = readFactor;
    bounds = readBounds;
}

void CIndirectStaticLight::getWorldBBox(Util::CAABBox& out)
{
    out = bounds.transformed(worldMatrix);
}

void CIndirectStaticLight::updateWorldMatrix()
{
    CLight::updateWorldMatrix();
    const Util::CMatrix3& rotation = worldMatrix.m;
    // Normalising the axes removes the light's scale, so the inverse converts directions from
    // world to light axes without changing length when the axes are perpendicular.
    const Util::CMatrix3 axes(normedOrZero(rotation.getI()), normedOrZero(rotation.getJ()),
                              normedOrZero(rotation.getK()));
    toLightAxes = axes.inverse();

    const Util::CVector extent = bounds.max - bounds.min;
    const Util::CVector scale(float(gridSize) / extent.x, float(gridSize) / extent.y,
                              float(gridSize) / extent.z);
    // u -> n u - 0.5 after p -> (p - min) / (max - min), in one step.
    Util::CMatrix3 diagonal;
    diagonal.setScale(scale);
    // The half cell puts whole numbers at cell centres. With bounds from 0 to 10 and 4 cells the
    // scale is 0.4: position 1.25, the centre of cell 0, gives 0, and position 5 gives 1.5,
    // halfway between cells 1 and 2.
    const Util::CVector offset(-bounds.min.x * scale.x - 0.5f, -bounds.min.y * scale.y - 0.5f,
                               -bounds.min.z * scale.z - 0.5f);
    worldToGrid = Util::CMatrix34(diagonal, offset) * getInvWorldMatrix();
}

// getCell depends on this holding: it clamps to gridSize - 1 and indexes colors without a check of
// its own.
bool CIndirectStaticLight::hasValidGrid() const
{
    if (gridSize < 1 || gridSize > MaxGridSize)
        return false;
    const uint64_t n = uint64_t(gridSize);
    return colors.size() == n * n * n * 6;
}

const Util::CRGBA* CIndirectStaticLight::getCell(int x, int y, int z) const
{
    const int last = gridSize - 1;
    x = std::clamp(x, 0, last);
    y = std::clamp(y, 0, last);
    z = std::clamp(z, 0, last);
    // x varies fastest, then y, then z, with six colours in a row per cell. For size 4, cell (1,
    // 2, 3) is 1 + 4 * (2 + 4 * 3) = 57, so its colours start at 342. The pointer lasts as long as
    // colors is not changed.
    return &colors[(size_t(x) + size_t(gridSize) * (size_t(y) + size_t(gridSize) * size_t(z))) * 6];
}

// The six colours are ordered +x, -x, +y, -y, +z, -z. The sign of a component picks the colour and
// its size is the weight: direction (0.6, -0.8, 0) gives 0.6 of colour 0 plus 0.8 of colour 3.
Util::CVector CIndirectStaticLight::weightAxisColors(const Util::CVector& direction,
                                                     const Util::CVector colours[6])
{
    const Util::CVector& x = direction.x > 0.f ? colours[0] : colours[1];
    const Util::CVector& y = direction.y > 0.f ? colours[2] : colours[3];
    const Util::CVector& z = direction.z > 0.f ? colours[4] : colours[5];
    return x * std::fabs(direction.x) + y * std::fabs(direction.y) + z * std::fabs(direction.z);
}

void CIndirectStaticLight::updateLink(CLightInfo* link)
{
    CInstance* instance = link->getInstance();
    if (!isMoving(instance) || !hasValidGrid())
    {
        link->active = 0;
        return;
    }

    // One sample at the instance's position serves the whole instance, whatever its size.
    const Util::CVector g = worldToGrid * instance->getWorldPosition();
    const int x = cellIndex(g.x, gridSize), y = cellIndex(g.y, gridSize), z = cellIndex(g.z, gridSize);
    const int wx = cellWeight(g.x), wy = cellWeight(g.y), wz = cellWeight(g.z);
    const Util::CRGBA* c000 = getCell(x, y, z);
    const Util::CRGBA* c010 = getCell(x, y + 1, z);
    const Util::CRGBA* c100 = getCell(x + 1, y, z);
    const Util::CRGBA* c110 = getCell(x + 1, y + 1, z);
    const Util::CRGBA* c001 = getCell(x, y, z + 1);
    const Util::CRGBA* c011 = getCell(x, y + 1, z + 1);
    const Util::CRGBA* c101 = getCell(x + 1, y, z + 1);
    const Util::CRGBA* c111 = getCell(x + 1, y + 1, z + 1);

    Util::CVector colours[6];
    for (int i = 0; i < 6; ++i)
    {
        // Blends along y, then x, in the two z layers, and then between the layers, for each of
        // the six directions. The weights must go with the axes in this order.
        const Util::CRGBA t3 = blend(blend(c000[i], c010[i], wy), blend(c100[i], c110[i], wy), wx);
        const Util::CRGBA t6 = blend(blend(c001[i], c011[i], wy), blend(c101[i], c111[i], wy), wx);
        colours[i] = blend(t3, t6, wz).toVector();
    }

    const Util::CMatrix3& rotation = instance->getWorldMatrix().m;
    // The instance's axes expressed in the light's axes, the frame the stored colours refer to;
    // normalising them keeps the instance's scale out of the brightness.
    const Util::CVector axes[3] = {toLightAxes * normedOrZero(rotation.getI()),
                                   toLightAxes * normedOrZero(rotation.getJ()),
                                   toLightAxes * normedOrZero(rotation.getK())};
    for (int a = 0; a < 3; ++a)
    {
        // Even entries take light along the positive axis and odd ones along the negative, the
        // same pairing as the grid's colours.
        link->axisColors[2 * a] = weightAxisColors(axes[a], colours);
        link->axisColors[2 * a + 1] = weightAxisColors(axes[a] * -1.f, colours);
    }
    link->indirectFactor = factor;
    link->active = 1;
}

void CIndirectStaticLight::onLinkAdded(CLightInfo* link)
{
    CInstance* instance = link->getInstance();
    if (isMoving(instance))
        instance->incLightUseCount();
}

// Mirrors onLinkAdded. The use count balances as long as isMoving gives the same answer when a
// link is added and when it is removed.
void CIndirectStaticLight::onLinkRemoved(CLightInfo* link)
{
    CInstance* instance = link->getInstance();
    if (isMoving(instance))
        instance->decLightUseCount();
}
} // namespace Engine

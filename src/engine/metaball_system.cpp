/*
 * Turns child balls into a triangle surface where a sampled field crosses a threshold, and draws
 * it. A table built once maps each inside/outside pattern of a cube's eight corners to a base
 * pattern and a renaming of corners. On render, polygonise sums the balls into field and walks the
 * cubes; polygoniseCube leaves corner values, positions and gradients in members, from which
 * emitTriangle and emitEdgeVertex append to vertices. verticesVersion tells render when that list
 * must be copied again. setGridSize has to come before polygonising, as it fills both field and
 * caseTable.
 */
#include "engine/metaball_system.h"

#include "driver3d/driver.h"
#include "engine/metaball.h"
#include "engine/scene_render_context.h"
#include "util/stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace Engine
{
namespace
{
// Corner permutations: new corner i takes old corner T[i].
const int RotateX[8] = {2, 3, 6, 7, 0, 1, 4, 5};
// Corner numbers are made of bits: bit 0 is x, bit 1 is y, bit 2 is z. A turn about y therefore
// keeps bit 1, as where corner 2 takes corner 3.
const int RotateY[8] = {1, 5, 3, 7, 0, 4, 2, 6};
const int RotateZ[8] = {1, 3, 0, 2, 5, 7, 4, 6};
const int Mirror[3][8] = {{1, 0, 3, 2, 5, 4, 7, 6}, {2, 3, 0, 1, 6, 7, 4, 5}, {4, 5, 6, 7, 0, 1, 2, 3}};

// Each pair in edges names the two ends of a cube edge, one inside and one outside, between which
// a triangle vertex lies.
struct CBaseConfiguration
{
    int configuration;
    // These numbers skip 9, so they cannot serve as an index into the table: configuration 129 is
    // case 10 but sits at index 9.
    int baseCase;
    std::vector<std::pair<int, int>> edges; // three per triangle, in drawing order
};

// The hand-made triangles of the 22 base configurations (bit c = corner c
// inside).
const std::vector<CBaseConfiguration>& baseConfigurations()
{
    static const std::vector<CBaseConfiguration> table = {
        {0, 0, {}},
        {1, 1, {{0, 1}, {0, 2}, {0, 4}}},
        {3, 2, {{0, 4}, {1, 5}, {0, 2}, {0, 2}, {1, 5}, {1, 3}}},
        {33, 3, {{0, 1}, {0, 2}, {0, 4}, {5, 4}, {5, 7}, {5, 1}}},
        {14, 4, {{0, 1}, {1, 5}, {0, 2}, {0, 2}, {1, 5}, {2, 6}, {2, 6}, {1, 5}, {3, 7}}},
        {15, 5, {{0, 4}, {3, 7}, {2, 6}, {0, 4}, {1, 5}, {3, 7}}},
        {30,
         6,
         {{4, 6}, {4, 5}, {4, 0}, {0, 2}, {0, 1}, {1, 5}, {0, 2}, {1, 5}, {2, 6}, {2, 6}, {1, 5}, {3, 7}}},
        {105,
         7,
         {{0, 1}, {0, 2}, {0, 4}, {2, 3}, {1, 3}, {3, 7}, {4, 5}, {5, 7}, {5, 1}, {6, 4}, {6, 2}, {6, 7}}},
        {77,
         8,
         {{4, 6}, {4, 0}, {6, 7}, {0, 4}, {0, 1}, {6, 7}, {0, 1}, {3, 7}, {6, 7}, {0, 1}, {1, 3}, {3, 7}}},
        {129, 10, {{0, 1}, {0, 2}, {0, 4}, {6, 7}, {3, 7}, {5, 7}}},
        {131, 11, {{0, 4}, {1, 5}, {0, 2}, {0, 2}, {1, 5}, {1, 3}, {6, 7}, {3, 7}, {5, 7}}},
        {146, 12, {{4, 6}, {4, 5}, {0, 4}, {6, 7}, {3, 7}, {5, 7}, {1, 0}, {1, 5}, {1, 3}}},
        {153,
         13,
         {{4, 6}, {4, 5}, {0, 2}, {0, 2}, {4, 5}, {0, 1}, {2, 3}, {5, 7}, {6, 7}, {2, 3}, {1, 3}, {5, 7}}},
        {141,
         14,
         {{6, 2}, {4, 0}, {0, 1}, {6, 2}, {0, 1}, {5, 7}, {6, 2}, {5, 7}, {6, 7}, {0, 1}, {1, 3}, {5, 7}}},
        {79, 15, {{0, 4}, {1, 5}, {4, 6}, {4, 6}, {1, 5}, {3, 7}, {4, 6}, {3, 7}, {6, 7}}},
        {199,
         16,
         {{0, 4},
          {5, 7},
          {4, 6},
          {0, 4},
          {2, 3},
          {5, 7},
          {2, 3},
          {3, 7},
          {5, 7},
          {0, 4},
          {1, 5},
          {2, 3},
          {2, 3},
          {1, 5},
          {1, 3}}},
        {207, 17, {{0, 4}, {1, 5}, {4, 6}, {4, 6}, {1, 5}, {5, 7}}},
        {109,
         18,
         {{4, 6},
          {0, 4},
          {0, 1},
          {4, 6},
          {0, 1},
          {6, 7},
          {6, 7},
          {0, 1},
          {1, 3},
          {6, 7},
          {1, 3},
          {3, 7},
          {5, 4},
          {5, 7},
          {5, 1}}},
        {111,
         19,
         {{4, 6}, {0, 4}, {6, 7}, {6, 7}, {0, 4}, {3, 7}, {0, 4}, {4, 5}, {3, 7}, {4, 5}, {5, 7}, {3, 7}}},
        {231, 20, {{4, 6}, {4, 0}, {4, 5}, {3, 2}, {3, 7}, {3, 1}}},
        {239, 21, {{4, 6}, {4, 0}, {4, 5}}},
        {255, 22, {}},
    };
    return table;
}

// The base-table index of each configuration, -1 for the others.
const int* baseIndexOfConfiguration()
{
    static int index[256];
    static bool built = false;
    if (!built)
    {
        // Index 0 is a real entry, so configurations outside the table need -1 to be told apart.
        std::fill(std::begin(index), std::end(index), -1);
        const std::vector<CBaseConfiguration>& table = baseConfigurations();
        for (size_t i = 0; i < table.size(); ++i)
            index[table[i].configuration] = int(i);
        built = true;
    }
    return index;
}

// Applies one turn or mirror to the configuration and to cornerMap together, so that cornerMap[i]
// still names the original corner now at i. With RotateY, configuration 2 (corner 1 inside)
// becomes 1, and an identity map gets 1 at place 0.
void permute(const int* permutation, int& configuration, int* cornerMap)
{
    int moved = 0;
    int map[8];
    for (int i = 0; i < 8; ++i)
    {
        if (configuration >> permutation[i] & 1)
            moved |= 1 << i;
        map[i] = cornerMap[permutation[i]];
    }
    configuration = moved;
    std::copy(map, map + 8, cornerMap);
}
} // namespace

// ---------------------------------------------------------------- case table

bool CMetaballSystem::findCase(int configuration, int rx, int ry, int rz, int mirrors, CCase& out)
{
    int map[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    for (int i = 0; i < rx; ++i)
        permute(RotateX, configuration, map);
    for (int i = 0; i < ry; ++i)
        permute(RotateY, configuration, map);
    for (int i = 0; i < rz; ++i)
        permute(RotateZ, configuration, map);
    for (int axis = 0; axis < 3; ++axis)
        if (mirrors >> axis & 1)
            permute(Mirror[axis], configuration, map);
    const int index = baseIndexOfConfiguration()[configuration & 255];
    // Without a match out stays untouched, and the caller goes on to the next transformation.
    if (index < 0)
        return false;
    out.baseCase = baseConfigurations()[size_t(index)].baseCase;
    std::copy(map, map + 8, out.cornerMap);
    // Each mirror reverses a triangle's winding and two cancel out: mirrors 3 gives flip 0,
    // mirrors 7 gives flip 1.
    out.flip = uint8_t(((mirrors & 1) + (mirrors >> 1 & 1) + (mirrors >> 2 & 1)) & 1);
    return true;
}

// Built on the first call: each configuration takes the first of up to 8 * 4 * 4 * 4 = 512
// transformations that leads to a base pattern. Configuration 2 matches at rz 1, where corner 0
// takes corner 1 and corner 1 takes corner 3, so base edge (0, 1) stands for edge (1, 3).
const CMetaballSystem::CCase* CMetaballSystem::getCaseTable()
{
    static CCase table[256];
    static bool built = false;
    if (built)
        return table;
    for (int configuration = 0; configuration < 256; ++configuration)
    {
        bool found = false;
        // Mirrors vary slowest, so a plain rotation wins whenever one fits.
        for (int mirrors = 0; mirrors < 8 && !found; ++mirrors)
            for (int rx = 0; rx < 4 && !found; ++rx)
                for (int ry = 0; ry < 4 && !found; ++ry)
                    for (int rz = 0; rz < 4 && !found; ++rz)
                        found = findCase(configuration, rx, ry, rz, mirrors, table[configuration]);
    }
    built = true;
    return table;
}

// Searches by case number. The reference is to static data and outlives the call; an unknown case
// gives an empty list.
const std::vector<std::pair<int, int>>& CMetaballSystem::getBaseTriangles(int baseCase)
{
    static const std::vector<std::pair<int, int>> none;
    for (const CBaseConfiguration& entry : baseConfigurations())
        if (entry.baseCase == baseCase)
            return entry.edges;
    return none;
}

// ---------------------------------------------------------------- system

CMetaballSystem::CMetaballSystem()
{
    vertexBuffer.init(VertexFormat, Driver3D::BUFFER_STREAMED, 0, true);
}

// The size counts samples along each axis, so 32 gives 32768 floats, all reset. It must not be
// negative, as the conversion to size_t would ask for a huge field.
void CMetaballSystem::setGridSize(int n)
{
    gridSize = n;
    field.assign(size_t(n) * size_t(n) * size_t(n), 0.f);
    std::copy(getCaseTable(), getCaseTable() + 256, caseTable);
}

void CMetaballSystem::serial(Util::IMStream& stream)
{
    CSingleMaterialInstance::serial(stream);
    Util::CAABBox box = bounds;
    int32_t n = gridSize;
    serialGrid(stream, box, n);
    if (stream.isReading())
        setGrid(box, n);
}

// Works through the caller's variables and changes no grid member, so a derived class can read the
// rest of its data before it calls setGrid. The checks apply to reading only; the size limit also
// bounds the field, which at 128 per axis already has 2097152 samples.
void CMetaballSystem::serialGrid(Util::IMStream& stream, Util::CAABBox& box, int32_t& n)
{
    stream.serial(box.min.x), stream.serial(box.min.y), stream.serial(box.min.z);
    stream.serial(box.max.x), stream.serial(box.max.y), stream.serial(box.max.z);
    stream.serial(n);
    if (stream.isWriting())
        return;
    if (n < 0 || n > MaxGridSize)
        throw Util::EStreamFormat("Metaball system " + describe() + ": grid size " + std::to_string(n) +
                                  " outside [0, 128]");
    // Written so that NaN bounds are refused too.
    if (!(box.min.x < box.max.x && box.min.y < box.max.y && box.min.z < box.max.z))
        throw Util::EStreamFormat("Metaball system " + describe() + ": bounds do not increase on every axis");
}

void CMetaballSystem::setGrid(const Util::CAABBox& box, int32_t n)
{
    bounds = box;
    setGridSize(n);
}

void CMetaballSystem::computeWorldBBox(Util::CAABBox& box)
{
    box = bounds.transformed(worldMatrix);
}

void CMetaballSystem::render(CSceneRenderContext* ctx)
{
    if (!ctx)
        return;
    // Set before polygonising, because CMetaballSystemAuto places its balls by this time.
    currentTime = ctx->sceneDate;
    polygonise(ctx->driver);
    if (vertices.empty() || !ctx->driver)
        return;
    const uint32_t count = uint32_t(vertices.size());
    // The passes of one frame draw the same triangles: the holder's copy is
    // written (and so sent to the device) once per polygonisation.
    if (copiedVersion != verticesVersion)
    {
        void* to = vertexBuffer.lock(count);
        std::memcpy(to, vertices.data(), vertices.size() * sizeof(CVertex));
        vertexBuffer.unlock();
        copiedVersion = verticesVersion;
    }
    if (!vertexBuffer.getVertexBuffer(ctx->driver))
        return;
    ctx->driver->drawTriList(0, count / 3);
}

// Rebuilds the surface at most once per driver frame: a second pass in the same frame finds the
// frame count unchanged and keeps the list. Without a driver there is no count to compare, so the
// surface is rebuilt on each call.
void CMetaballSystem::polygonise(Driver3D::IDriver* driver)
{
    if (driver)
    {
        const uint64_t frame = driver->getFrameCount();
        if (frame == lastFrame)
            return;
        lastFrame = frame;
    }
    if (field.empty())
        return;

    const Util::CVector extent = bounds.max - bounds.min;
    // Bounds from -1 to 1 with gridSize 32 give 16 cells per unit, a cell size of 1/16 and an
    // offset of 16, so local -1 lands on sample 0 and local 0 on sample 16.
    cellsPerUnit =
        Util::CVector(float(gridSize) / extent.x, float(gridSize) / extent.y, float(gridSize) / extent.z);
    cellSize = Util::CVector(1.f / cellsPerUnit.x, 1.f / cellsPerUnit.y, 1.f / cellsPerUnit.z);
    Util::CMatrix3 scale;
    scale.setScale(cellsPerUnit);
    const Util::CVector offset(-bounds.min.x * cellsPerUnit.x, -bounds.min.y * cellsPerUnit.y,
                               -bounds.min.z * cellsPerUnit.z);
    worldToGrid = Util::CMatrix34(scale, offset) * getInvWorldMatrix();

    // The field starts below a positive threshold, so cubes no ball reaches stay empty. With
    // threshold 1 the balls must add more than 0.25 for a sample to count as inside.
    std::fill(field.begin(), field.end(), 0.75f * threshold);
    for (CInstance* child : children)
        if (const CMetaball* ball = dynamic_cast<const CMetaball*>(child))
            addBall(*ball);

    vertices.clear();
    ++verticesVersion;
    // The range leaves a border because gradients read the neighbours of each corner: at gridSize
    // 32 the last cube is 29, its far corner 30 and that corner's neighbour 31. Below gridSize 4
    // no cube is visited.
    for (int z = 1; z <= gridSize - 3; ++z)
        for (int y = 1; y <= gridSize - 3; ++y)
            for (int x = 1; x <= gridSize - 3; ++x)
                polygoniseCube(x, y, z);
}

void CMetaballSystem::addBall(const CMetaball& ball)
{
    const Util::CVector position = ball.getWorldPosition();
    const Util::CVector c = worldToGrid * position;
    const float r = (worldToGrid * (position + Util::CVector(ball.radius, 0.f, 0.f)) - c).norm();
    const double n = double(gridSize);
    // The sample bounds are tested in floating point before any conversion: a
    // ball far outside the grid, or at a position that is not a number, is
    // skipped here.
    double low[3], high[3];
    const float centre[3] = {c.x, c.y, c.z};
    for (int axis = 0; axis < 3; ++axis)
    {
        low[axis] = std::floor(double(centre[axis]) - double(r));
        high[axis] = std::ceil(double(centre[axis]) + double(r));
        if (!(low[axis] < n) || !(high[axis] >= 0.0))
            return;
    }
    int first[3], last[3];
    for (int axis = 0; axis < 3; ++axis)
    {
        // Clamping keeps the indexes inside the field: centre 2.5 with radius 4 spans -2 to 7 and
        // is cut to 0 to 7.
        first[axis] = int(std::max(low[axis], 0.0));
        last[axis] = int(std::min(high[axis], n - 1.0));
    }
    const float r2 = r * r;
    // A radius too large to square (or not a number) would give NaN
    // contributions everywhere: such a ball is skipped too.
    if (!(r2 > 0.f) || !std::isfinite(r2))
        return;
    for (int z = first[2]; z <= last[2]; ++z)
        for (int y = first[1]; y <= last[1]; ++y)
            for (int x = first[0]; x <= last[0]; ++x)
            {
                const float dx = float(x) - c.x, dy = float(y) - c.y, dz = float(z) - c.z;
                const float d2 = dx * dx + dy * dy + dz * dz;
                if (d2 < r2)
                {
                    // The contribution falls from 1 at the centre to 0 at the radius; halfway out
                    // k is 0.75 and the sample gains about 0.42. Contributions add up, which makes
                    // close balls flow together.
                    const float k = (r2 - d2) / r2;
                    field[(size_t(z) * gridSize + y) * gridSize + x] += k * k * k;
                }
            }
}

// Sets one bit per corner above the threshold, looks the pattern up and emits its triangles. Cubes
// wholly inside or outside return before the gradients, which cost six samples for each of eight
// corners.
void CMetaballSystem::polygoniseCube(int x, int y, int z)
{
    int configuration = 0;
    for (int c = 0; c < 8; ++c)
    {
        m_values[c] = sample(x + (c & 1), y + (c >> 1 & 1), z + (c >> 2 & 1));
        if (m_values[c] > threshold)
            configuration |= 1 << c;
    }
    const CCase& entry = caseTable[configuration];
    if (entry.baseCase <= 0 || entry.baseCase == 22)
        return;
    for (int c = 0; c < 8; ++c)
    {
        const int sx = x + (c & 1), sy = y + (c >> 1 & 1), sz = z + (c >> 2 & 1);
        m_positions[c] =
            Util::CVector(bounds.min.x + float(sx) * cellSize.x, bounds.min.y + float(sy) * cellSize.y,
                          bounds.min.z + float(sz) * cellSize.z);
        // Lower neighbour minus upper one points towards the falling field, which is out of the
        // surface.
        m_gradients[c] = Util::CVector(sample(sx - 1, sy, sz) - sample(sx + 1, sy, sz),
                                       sample(sx, sy - 1, sz) - sample(sx, sy + 1, sz),
                                       sample(sx, sy, sz - 1) - sample(sx, sy, sz + 1));
    }
    const std::vector<std::pair<int, int>>& edges = getBaseTriangles(entry.baseCase);
    for (size_t i = 0; i + 2 < edges.size(); i += 3)
        emitTriangle(entry.cornerMap, entry.flip != 0, &edges[i]);
}

// Takes three pairs from edges. Their corners are those of the base pattern, so cornerMap turns
// them into this cube's, and flip swaps the last two vertices to undo the winding change of a
// mirror.
void CMetaballSystem::emitTriangle(const int* cornerMap, bool flip, const std::pair<int, int>* edges)
{
    const int order[3] = {0, flip ? 2 : 1, flip ? 1 : 2};
    for (int k : order)
        emitEdgeVertex(cornerMap[edges[k].first], cornerMap[edges[k].second]);
}

void CMetaballSystem::emitEdgeVertex(int i, int j)
{
    const float t = (threshold - m_values[i]) / (m_values[j] - m_values[i]);
    CVertex vertex;
    vertex.position = m_positions[i] + (m_positions[j] - m_positions[i]) * t;
    vertex.normal = (m_gradients[i] + (m_gradients[j] - m_gradients[i]) * t).normed();
    vertices.push_back(vertex);
}
} // namespace Engine

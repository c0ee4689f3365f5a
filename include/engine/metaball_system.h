// A metaball system: the iso-surface of a scalar field sampled on a regular
// grid over a local box, drawn with the system's single material. The field
// is a base value (0.75 x threshold) plus, for every child CMetaball, the
// contribution ((r^2 - d^2) / r^2)^3 within its radius r (grid units). Once
// per device frame render samples the field and polygonises it by marching
// cubes, with a 256-entry case table derived from 22 base configurations by
// the cube's rotations and mirrors.
//
// Spaces: bounds and the generated vertices are in the system's local space
// (drawn with its world matrix); grid coordinates put sample i at i.
// Corner c = dx + 2 dy + 4 dz of a cube with base sample (x, y, z) is sample
// (x + dx, y + dy, z + dz). A sample above the threshold (strictly) is inside.
//
// Serial form (no tag): the single-material instance record, bounds (min,
// then max, six floats), gridSize. Reading refuses (Util::EStreamFormat) a
// gridSize outside [0, 128] and bounds that do not increase on every axis,
// and keeps the system's values then.
#pragma once

#include "driver3d/vertex_buffer_holder.h"
#include "engine/single_material_instance.h"
#include "util/aabbox.h"
#include "util/matrix34.h"
#include "util/vector.h"

#include <cstdint>
#include <vector>

namespace Driver3D
{
class IDriver;
}

namespace Engine
{
class CMetaball;

class CMetaballSystem : public CSingleMaterialInstance
{
public:
    static constexpr int MaxGridSize = 128;
    static constexpr uint32_t VertexFormat = 0x11; // position, normal

    // One case-table entry: the base configuration reached, with base corner
    // i standing for corner cornerMap[i] of the actual cube, and whether the
    // mirrors used reverse the winding.
    struct CCase
    {
        int32_t baseCase = -1; // the base case number (0 to 22), -1 before the table is built
        int32_t cornerMap[8] = {0, 1, 2, 3, 4, 5, 6, 7};
        uint8_t flip = 0;
    };

    struct CVertex
    {
        Util::CVector position; // local space
        Util::CVector normal;   // unit, out of the surface
    };

    Util::CAABBox bounds{Util::CVector(-1.f, -1.f, -1.f), Util::CVector(1.f, 1.f, 1.f)};
    int32_t gridSize = 0;     // samples per axis
    float threshold = 0.5f;   // not stored
    std::vector<float> field; // sample (x, y, z) at (z n + y) n + x
    CCase caseTable[256];
    Util::CVector cellsPerUnit; // gridSize / (max - min), per axis
    Util::CVector cellSize;     // 1 / cellsPerUnit
    Util::CMatrix34 worldToGrid = Util::CMatrix34::Identity;
    std::vector<CVertex> vertices; // three per triangle, unindexed
    uint64_t verticesVersion = 0;  // steps whenever polygonise rebuilds vertices
    // Streamed, with a copy: render writes the copy only when verticesVersion
    // moved past copiedVersion, so later passes of a frame reuse what the
    // device was sent.
    Driver3D::CVertexBufferHolder vertexBuffer;
    uint64_t copiedVersion = ~uint64_t(0);
    uint64_t lastFrame = ~uint64_t(0); // device frame of the last polygonisation
    double currentTime = 0.0;          // seconds: the context time of the last render

    CMetaballSystem();

    std::string getClassName() const override { return "CMetaballSystem"; }
    void serial(Util::IMStream& stream) override;
    // bounds through the world matrix.
    void computeWorldBBox(Util::CAABBox& box) override;
    bool isRenderable() const override { return true; }
    bool receivesLight() const override { return true; }
    bool hasStaticGeometry() const override { return false; }
    // Polygonises (once per device frame), then draws the triangles with the
    // shader the caller set; the vertices go to the device once per
    // polygonisation.
    void render(CSceneRenderContext* ctx) override;
    uint32_t getVertexFormat() const override { return VertexFormat; }

    // Rebuilds the field and the vertex list, at most once per device frame
    // (every call without a device).
    virtual void polygonise(Driver3D::IDriver* driver);

    // gridSize = n, the field n^3 zeros, the case table rebuilt. Requires n in
    // [0, MaxGridSize].
    void setGridSize(int n);

    // The configuration moved by rx, ry, rz quarter turns about X, Y, Z and
    // then the mirrors of `mirrors` (bit 0 X, 1 Y, 2 Z); true with the entry
    // when that lands on a base configuration.
    static bool findCase(int configuration, int rx, int ry, int rz, int mirrors, CCase& out);
    // The 256 entries, each the first match over mirror sets (outermost),
    // then rx, ry, rz.
    static const CCase* getCaseTable();
    // The triangles of a base case as edges (pairs of base corners), three
    // per triangle; null for a number without triangles.
    static const std::vector<std::pair<int, int>>& getBaseTriangles(int baseCase);

    float sample(int x, int y, int z) const { return field[(size_t(z) * gridSize + y) * gridSize + x]; }

protected:
    // The grid part of the stored form (bounds, gridSize) into or out of
    // `box` and `n`; reading refuses unusable values and changes nothing.
    void serialGrid(Util::IMStream& stream, Util::CAABBox& box, int32_t& n);
    void setGrid(const Util::CAABBox& box, int32_t n);
    void addBall(const CMetaball& ball);
    void polygoniseCube(int x, int y, int z);
    // Emits the three edge vertices of one triangle of the cube being
    // polygonised (second and third exchanged when `flip`).
    void emitTriangle(const int* cornerMap, bool flip, const std::pair<int, int>* edges);
    void emitEdgeVertex(int i, int j);

    // The cube being polygonised.
    float m_values[8] = {};
    Util::CVector m_positions[8];
    Util::CVector m_gradients[8];
};

// A metaball system that makes its own balls from a seed and moves them on
// cosine paths at the render context's time. The balls are children of the
// system living in its scene; they are made again (the old ones removed from
// the scene, which deletes them) whenever their number differs from
// ballCount.
//
// Serial form: the system's, then version bytes 1 and 0, ballCount, seed,
// radiusRange, frequencyRange, amplitudeRange. Reading refuses
// (Util::EStreamFormat) a ballCount outside [0, 1024].
class CMetaballSystemAuto : public CMetaballSystem
{
public:
    static constexpr int MaxBallCount = 1024;

    struct CBallMotion
    {
        Util::CObsPtr<CMetaball> ball;
        Util::CVector frequency; // cycles per second, per axis
        Util::CVector phase;     // radians
        Util::CVector amplitude;
    };

    int32_t ballCount = 0;
    uint32_t seed = 0;
    float radiusRange[2] = {0.f, 0.f};
    float frequencyRange[2] = {0.f, 0.f};
    float amplitudeRange[2] = {0.f, 0.f};
    std::vector<CBallMotion> motions;

    std::string getClassName() const override { return "CMetaballSystemAuto"; }
    void serial(Util::IMStream& stream) override;
    // Makes the balls when needed, moves them to currentTime, then the
    // system's polygonise.
    void polygonise(Driver3D::IDriver* driver) override;

private:
    void rebuildBalls();
    void moveBalls();
};
} // namespace Engine

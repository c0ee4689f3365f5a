// Private records of the geometry kit: triangles as the builder keeps them and
// the steps finish() runs over them.
#pragma once

#include "content/geom/mesh_builder.h"
#include "content/geom/mesh_data.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace Content
{
// One triangle corner with every attribute a primitive gives (mesh space).
struct CBuildCorner
{
    Util::CVector position;
    Util::CVector normal; // unit
    float u = 0.f, v = 0.f;
    float chartU = 0.f, chartV = 0.f; // unwrapped charts only (metres)
    uint8_t bones[4] = {0, 0, 0, 0};
    float weights[4] = {0.f, 0.f, 0.f, 0.f};
    uint32_t influenceCount = 0;
};

struct CBuildTriangle
{
    CBuildCorner corners[3];
    uint32_t part = 0;
    int32_t chart = -1; // -1: planar grouping; else an unwrapped chart id
};

// A finished vertex before it is written in a format.
struct CFinalVertex
{
    Util::CVector position, normal, tangent;
    float u = 0.f, v = 0.f;
    float lightU = 0.f, lightV = 0.f;
    uint8_t bones[4] = {0, 0, 0, 0};
    float weights[4] = {0.f, 0.f, 0.f, 0.f};
    uint32_t influenceCount = 0;
    uint32_t part = 0;
};

// "mesh 'name' part 'part': what" (the part left out when empty).
std::invalid_argument refusal(const std::string& mesh, const std::string& part, const std::string& what);

// Tangent of each corner (3 per triangle), by the kit's rule.
std::vector<Util::CVector> computeTangents(const std::vector<CBuildTriangle>& triangles);

// Light-map charts and atlas of one light-mapped part. triangles are the
// part's triangles; lightUV receives 2 floats per corner and triangleCharts
// the chart of each triangle.
void buildAtlas(const std::vector<const CBuildTriangle*>& triangles, const CFinishOptions& options,
                const std::string& mesh, const std::string& part, CLightMapAtlas& atlas,
                std::vector<float>& lightUV, std::vector<uint32_t>& triangleCharts);

// Welds the positions, checks closure and, when `caster`, fills the silhouette
// data (refusing a caster that is open, inconsistently wound or over the
// 16-bit limits). indices are every part's triangles, in part order.
void buildSilhouette(const std::vector<CFinalVertex>& vertices, const std::vector<uint32_t>& indices,
                     bool caster, const std::string& mesh, CMeshData& out);

// Orders vertices into bone groups (vertices is reordered; newIndex maps old
// vertex numbers to new ones) and fills the groups. Each vertex's weights are
// made the group's, summing to exactly 1 as the shader sums them.
void buildBoneGroups(std::vector<CFinalVertex>& vertices, std::vector<uint32_t>& newIndex,
                     std::vector<CBoneGroup>& groups);
} // namespace Content

namespace Content
{
// The texture axes of a plane with unit normal n, by the UV rule: v runs along
// t x n; on walls v is up, on floors and ceilings t is +X.
void planarAxes(const Util::CVector& n, Util::CVector& t, Util::CVector& v);
} // namespace Content

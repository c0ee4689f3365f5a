// The geometry kit's output: one mesh as plain records, laid out field for
// field as the engine's mesh record (vertex bytes, sub-mesh index lists, local
// box, bone groups and names, silhouette data), so filling an engine mesh from
// it is a copy. Plus what only the tools need: the light-map atlas of each part
// and which chart each triangle landed in.
//
// Every index is 16-bit: vertex, position and edge counts never exceed 65535.
#pragma once

#include "driver3d/primitive_set.h"
#include "driver3d/vertex_format.h"
#include "util/aabbox.h"
#include "util/matrix34.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Content
{
// Flags of one part (one sub-mesh and its material).
struct CPartFlags
{
    bool normalMapped = false; // UVs must follow the kit's orientation rule
    bool lightMapped = false;  // gets a light-map atlas and set-2 UVs
};

// One chart of a light-map atlas, in texels. The rectangle includes the gutter;
// the chart's light-map UVs lie in the rectangle shrunk by `gutter` texels.
struct CChartRect
{
    uint32_t x = 0, y = 0;
    uint32_t width = 0, height = 0;
    uint32_t gutter = 0;
    bool planar = false; // a planar chart (else a primitive's unwrap)
};

// The light-map layout of one part.
struct CLightMapAtlas
{
    uint32_t width = 0, height = 0; // texels; powers of two, square or 2:1
    float requestedDensity = 0.f;   // texels per metre asked for
    float density = 0.f;            // texels per metre used
    uint32_t halvings = 0;          // times the density was halved to fit
    std::vector<CChartRect> charts;
};

struct CPartData
{
    std::string name;
    CPartFlags flags;
    // One triangle-list range over this part's own indices.
    Driver3D::CPrimitiveSet primitives;
    // Light-mapped parts only: the atlas, and the chart index of each triangle
    // (in the order of the part's index list).
    CLightMapAtlas atlas;
    std::vector<uint32_t> triangleCharts;
};

// Silhouette data. Edge k of a face joins its corners k and k + 1 (mod 3).
struct CSilhouetteFace
{
    uint16_t positions[3]; // welded position indices
    uint16_t vertices[3];  // indices into the mesh's vertices
    uint16_t edges[3];
};

// start and end follow the winding of the edge's first face; the second face
// traverses it end to start.
struct CSilhouetteEdge
{
    uint16_t start = 0, end = 0;
    int32_t firstFace = 0;
};

// a x + b y + c z + d = 0, (a, b, c) unit, pointing to the front side.
struct CFacePlane
{
    float a = 0.f, b = 0.f, c = 0.f, d = 0.f;
};

struct CSilhouetteData
{
    std::vector<CSilhouetteFace> faces;
    std::vector<CSilhouetteEdge> edges;
    std::vector<CFacePlane> planes; // one per face
    std::vector<Util::CVector> positions;
};

// A run of consecutive vertices skinned by the same bones.
struct CBoneGroup
{
    uint32_t count = 0;               // bones used, 1 to 4
    uint16_t bones[4] = {0, 0, 0, 0}; // ascending; the first `count` are used
    int32_t spare = 0;                // stored with the group, always 0 here
    std::vector<float> weights;       // `count` weights per vertex of the run
};

struct CMeshData
{
    std::string name;
    Driver3D::TVertexFormat format = 0;
    uint32_t stride = 0;
    uint32_t vertexCount = 0;
    std::vector<uint8_t> vertices; // vertexCount x stride bytes
    Util::CAABBox box;             // of the vertex positions

    std::vector<CPartData> parts;

    uint32_t droppedTriangles = 0; // zero-area triangles left out
    // Over welded positions: every edge met by exactly two faces traversing it
    // in opposite directions. Known for every mesh; silhouette is kept only
    // for shadow casters (which must be closed).
    bool closed = false;
    uint32_t weldedPositions = 0;
    std::shared_ptr<CSilhouetteData> silhouette;

    bool skinned = false;
    std::vector<CBoneGroup> boneGroups;
    std::vector<std::string> boneNames;
    std::vector<Util::CMatrix34> bindPose; // bone to mesh space, per bone
};
} // namespace Content

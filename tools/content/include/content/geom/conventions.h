// Conventions of the geometry kit: every rule the kit's output follows, each
// with the reason it holds. Everything that makes or checks geometry for the
// demo follows these; change them here or nowhere.
//
// - Y is up and 1 unit is 1 metre; views are left-handed.
//   Why: the engine's cameras and lights are set up in these units and axes.
// - Front faces: (p1 - p0) x (p2 - p0) points out of the surface.
//   Why: the engine's face planes use the same sign, and default culling
//   removes the other side. Rooms are boxes seen from inside, so their faces
//   point inward.
// - Texture UVs (set 1) are in metres times a scale per part, and v runs along
//   T x N, where T = dP/du.
//   Why: the shader rebuilds B = N x T and reads the normal map's green as
//   +dh/dv, so only this orientation makes bumps raised. It also puts a
//   picture's bottom row at the bottom of a wall.
//   Rule: on every triangle of a normal-mapped part, (dP/du x dP/dv).N < 0.
//   Mirrored or swapped UVs are refused there.
// - Tangent, per vertex: the normalised sum of its triangles' dP/du weighted by
//   area, made orthogonal to N (Gram-Schmidt) and unit length. A triangle with
//   no UV area contributes nothing; a vertex left without a tangent gets N x X
//   normalised (N x Z when N is parallel to X).
//   Why: the shaders rebuild B = N x T with no handedness sign, so a
//   sign-carrying tangent scheme would buy nothing.
// - Normals: flat on planar faces; smooth on curved primitives, with hard edges
//   at caps and seams (vertices are split there).
//   Why: planar walls must light evenly; curved surfaces must not facet.
// - Light maps use light-map set 1 of a material: generator index 1 reads
//   stream set 2, because generator set i reads stream set 1 + i, and the
//   default set 0 of a texture lookup reads the uv set.
#pragma once

#include "driver3d/vertex_format.h"

#include <cstdint>

namespace Content
{
// Vertex layouts of the demo's meshes. Stream set 0 carries the tangent as
// three floats, set 1 the texture uv, set 2 the light-map uv.

// Static, light-mapped: position, normal, tangent f3, uv f2, light-map uv f2.
const Driver3D::TVertexFormat FORMAT_STATIC_LIGHTMAPPED = 0x01800B11;
const uint32_t FORMAT_STATIC_LIGHTMAPPED_SIZE = 52;
// Moving rigid: position, normal, tangent f3, uv f2.
const Driver3D::TVertexFormat FORMAT_MOVING_RIGID = 0x01000311;
const uint32_t FORMAT_MOVING_RIGID_SIZE = 44;
// Skinned: position, palette (4 bytes), weights f3, normal, tangent f3, uv f2.
const Driver3D::TVertexFormat FORMAT_SKINNED = 0x0100031D;
const uint32_t FORMAT_SKINNED_SIZE = 60;

// Stream texture-coordinate sets.
const uint32_t STREAM_SET_TANGENT = 0;
const uint32_t STREAM_SET_UV = 1;
const uint32_t STREAM_SET_LIGHTMAP = 2;

// Indices are 16-bit: a mesh holds at most this many vertices, welded
// positions and silhouette edges.
const uint32_t MAX_INDEXED = 65535;
// The shader's bone-matrix array.
const uint32_t MAX_BONES = 40;
// Influences a vertex keeps (the largest, renormalised).
const uint32_t MAX_INFLUENCES = 4;

// Light-map charts: texels of gutter on every side of a chart.
const uint32_t CHART_GUTTER = 2;
// Largest atlas side any preset may ask for.
const uint32_t MAX_ATLAS_SIDE = 2048;
// Planar charts: faces join when their unit normals differ by at most this
// much and their plane offsets by at most PLANE_OFFSET_TOLERANCE metres.
const float PLANE_NORMAL_TOLERANCE = 1e-3f;
const float PLANE_OFFSET_TOLERANCE = 1e-4f;
} // namespace Content

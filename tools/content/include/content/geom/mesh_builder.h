// Mesh builder: collects parts and placed primitives, then finishes them into
// one CMeshData for a given vertex format.
//
// Every primitive goes to the current part (the last one added) and is placed
// with an affine transform from its own frame to mesh space. Each makes its
// positions, normals, texture UVs (by the rules of conventions.h) and chart
// ids; the light-map charts, tangents, vertex sharing, skin groups and
// silhouette data are made by finish().
//
// Primitive frames (before placement):
// - quad and holed rectangle: x in [0, width], y in [0, height], z = 0, front
//   facing -Z (a viewer at -Z looking along +Z sees them upright);
// - box and room: centred on the origin; box faces point out, room faces in;
// - cylinder and frustum: axis +Y from y = 0 to y = height;
// - sphere: centred on the origin;
// - tube: along the given path.
// Planar faces take their UVs from their mesh-space position (metres), curved
// ones from their own unwrap (metres in the primitive's frame); both times the
// part's uv scale.
//
// Refusals throw std::invalid_argument naming the mesh and the part; a builder
// that refused a primitive keeps what it had before.
#pragma once

#include "content/geom/mesh_data.h"
#include "util/matrix34.h"
#include "util/vector.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Content
{
// Options of finish(): the light-map preset's density and atlas limit.
struct CFinishOptions
{
    float lightMapDensity = 4.f; // texels per metre
    uint32_t atlasLimit = 256;   // largest atlas side, a power of two up to 2048
};

// A hole of a holed rectangle, in the rectangle's frame (metres).
struct CHole
{
    float x0 = 0.f, y0 = 0.f, x1 = 0.f, y1 = 0.f;
};

// Corner of a raw triangle, in the frame given to addTriangles.
struct CRawVertex
{
    Util::CVector position;
    Util::CVector normal; // (0, 0, 0): the face's own normal
    float u = 0.f, v = 0.f;
    // Chart-local coordinates in metres; read when the triangle has a chart id.
    float chartU = 0.f, chartV = 0.f;
    // (bone, weight) pairs; the four largest are kept and renormalised.
    std::vector<std::pair<uint32_t, float>> influences;
};

struct CRawTriangle
{
    CRawVertex corners[3];
    // -1: grouped into planar charts; otherwise triangles of one addTriangles
    // call with the same id form one unwrapped chart laid out by chartU/V.
    int32_t chart = -1;
};

// Faces of a room, by the side of the box they lie on.
enum ERoomFace : uint32_t
{
    ROOM_POS_X = 1,
    ROOM_NEG_X = 2,
    ROOM_POS_Y = 4, // ceiling
    ROOM_NEG_Y = 8, // floor
    ROOM_POS_Z = 16,
    ROOM_NEG_Z = 32,
    ROOM_ALL = 63
};

struct CBuildTriangle;

class CMeshBuilder
{
public:
    explicit CMeshBuilder(std::string meshName);
    ~CMeshBuilder();
    CMeshBuilder(const CMeshBuilder&);
    CMeshBuilder& operator=(const CMeshBuilder&);

    const std::string& getName() const { return m_name; }

    // Adds a part and makes it current. uvScale multiplies the texture UVs.
    uint32_t addPart(const std::string& name, const CPartFlags& flags, float uvScale = 1.f);
    // The whole mesh casts shadows: finish() then builds silhouette data and
    // refuses a mesh that is not closed.
    void setCastsShadows(bool casts) { m_castsShadows = casts; }

    // Adds a bone (mesh-space bind frame); its number is returned. At most 40.
    uint32_t addBone(const std::string& name, const Util::CMatrix34& bindPose);
    uint32_t getBoneCount() const { return static_cast<uint32_t>(m_boneNames.size()); }

    void addQuad(const Util::CMatrix34& place, float width, float height, uint32_t divisionsX = 1,
                 uint32_t divisionsY = 1);
    void addHoledRectangle(const Util::CMatrix34& place, float width, float height,
                           const std::vector<CHole>& holes);
    void addBox(const Util::CMatrix34& place, const Util::CVector& size);
    void addRoom(const Util::CMatrix34& place, const Util::CVector& size, uint32_t faces = ROOM_ALL);
    void addCylinder(const Util::CMatrix34& place, float radius, float height, uint32_t segments, bool caps);
    void addFrustum(const Util::CMatrix34& place, float bottomRadius, float topRadius, float height,
                    uint32_t segments, bool caps);
    // rings: latitude bands, at least 2.
    void addSphere(const Util::CMatrix34& place, float radius, uint32_t segments, uint32_t rings);
    // A capped tube along a polyline of at least 2 points, ringsPerSpan rings
    // per span. With a bone prefix, one bone per span is added (named prefix
    // followed by the span number, framed x = side, y = along, z = x cross y at
    // the span's start) and the tube is skinned to them, joints shared
    // half and half.
    void addTube(const Util::CMatrix34& place, const std::vector<Util::CVector>& path, float radius,
                 uint32_t segments, uint32_t ringsPerSpan, const std::string& bonePrefix = std::string());
    void addTriangles(const Util::CMatrix34& place, const std::vector<CRawTriangle>& triangles);

    // Zero-area triangles left out so far.
    uint32_t getDroppedTriangles() const { return m_dropped; }
    uint32_t getTriangleCount() const;

    // The finished mesh. Refuses (std::invalid_argument, naming the mesh and
    // part): more than 65535 vertices, welded positions or edges; mirrored UVs
    // in a normal-mapped part; an open or inconsistently wound shadow caster;
    // a light-mapped part that does not fit at 1 texel per metre; a skinned
    // format with a vertex that has no bone.
    CMeshData finish(Driver3D::TVertexFormat format, const CFinishOptions& options = CFinishOptions()) const;

private:
    friend struct CPrimitiveEmitter;

    std::string m_name;
    struct CPart
    {
        std::string name;
        CPartFlags flags;
        float uvScale = 1.f;
    };
    std::vector<CPart> m_parts;
    std::vector<CBuildTriangle> m_triangles;
    std::vector<std::string> m_boneNames;
    std::vector<Util::CMatrix34> m_bindPose;
    bool m_castsShadows = false;
    uint32_t m_dropped = 0;
    int32_t m_nextChart = 0;
};
} // namespace Content

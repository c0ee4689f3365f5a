// Finishing a mesh: UV check, tangents, light-map atlases, vertex sharing, skin
// groups, silhouette data and the vertex bytes, in that order. Nothing is
// returned unless every step accepted the mesh.
#include "content/geom/mesh_builder.h"

#include "build_internal.h"
#include "content/geom/conventions.h"
#include "content/geom/vertex_writer.h"

#include <meshoptimizer.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Content
{
// The exception is returned, not thrown, so the throw stands at the call site and the compiler
// sees that control ends there.
std::invalid_argument refusal(const std::string& mesh, const std::string& part, const std::string& what)
{
    std::string text = "mesh '" + mesh + "'";
    if (!part.empty())
        text += " part '" + part + "'";
    return std::invalid_argument(text + ": " + what);
}

CMeshBuilder::CMeshBuilder(std::string meshName) : m_name(std::move(meshName)) {}
// These members are defined here because CBuildTriangle is complete only after build_internal.h,
// and destroying or copying the stored triangles needs the full type.
CMeshBuilder::~CMeshBuilder() = default;
CMeshBuilder::CMeshBuilder(const CMeshBuilder&) = default;
CMeshBuilder& CMeshBuilder::operator=(const CMeshBuilder&) = default;

// Checks before it stores, so a refused part leaves the builder as it was. The returned index is
// the value a triangle keeps in its part field, and finish() uses it to index both m_parts and the
// output parts.
uint32_t CMeshBuilder::addPart(const std::string& name, const CPartFlags& flags, float uvScale)
{
    if (!std::isfinite(uvScale) || !(uvScale > 0.f))
        throw refusal(m_name, name, "the uv scale must be above 0");
    m_parts.push_back(CPart{name, flags, uvScale});
    return static_cast<uint32_t>(m_parts.size() - 1);
}

// Names and bind poses are parallel arrays: the returned index is valid in both, so they must grow
// together. When the limit is reached, the message names the part added last, if there is one, to
// show where in the build it happened.
uint32_t CMeshBuilder::addBone(const std::string& name, const Util::CMatrix34& bindPose)
{
    if (m_boneNames.size() >= MAX_BONES)
        throw refusal(m_name, m_parts.empty() ? std::string() : m_parts.back().name,
                      "more than " + std::to_string(MAX_BONES) + " bones (bone '" + name + "')");
    m_boneNames.push_back(name);
    m_bindPose.push_back(bindPose);
    return static_cast<uint32_t>(m_boneNames.size() - 1);
}

uint32_t CMeshBuilder::getTriangleCount() const
{
    return static_cast<uint32_t>(m_triangles.size());
}

namespace
{
struct CDerivatives
{
    // Change of position per unit of u; stays zero when the triangle has no uv area.
    double dPdu[3] = {0, 0, 0};
    double uvArea = 0; // du1 dv2 - du2 dv1
    double area = 0;
};

// Solves the two edge equations e = dP/du * du + dP/dv * dv for dP/du. For positions (0,0,0),
// (2,0,0), (0,1,0) with uvs (0,0), (1,0), (0,1), uvArea is 1, area is 1 and dP/du is (2,0,0).
// Values are widened to double before subtracting, so small triangles far from the origin lose no
// further precision.
CDerivatives derivatives(const CBuildTriangle& tri)
{
    CDerivatives d;
    const CBuildCorner* c = tri.corners;
    const double e1[3] = {double(c[1].position.x) - c[0].position.x,
                          double(c[1].position.y) - c[0].position.y,
                          double(c[1].position.z) - c[0].position.z};
    const double e2[3] = {double(c[2].position.x) - c[0].position.x,
                          double(c[2].position.y) - c[0].position.y,
                          double(c[2].position.z) - c[0].position.z};
    const double du1 = double(c[1].u) - c[0].u, dv1 = double(c[1].v) - c[0].v;
    const double du2 = double(c[2].u) - c[0].u, dv2 = double(c[2].v) - c[0].v;
    d.uvArea = du1 * dv2 - du2 * dv1;
    const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                         e1[0] * e2[1] - e1[1] * e2[0]};
    d.area = 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (d.uvArea != 0.0)
        for (int k = 0; k < 3; ++k)
            d.dPdu[k] = (e1[k] * dv2 - e2[k] * dv1) / d.uvArea;
    return d;
}

// Attributes that make a vertex for its tangent: one part, position, normal, uv.
struct CShadingKey
{
    float position[3], normal[3], uv[2];
    uint32_t part;
};

// Attributes that make a finished vertex.
struct CVertexKey
{
    // Bytes decide equality, so 0.0 and -0.0 count as different and no tolerance applies. An
    // attribute added to CFinalVertex needs a place here too, or corners that differ only in it
    // would be merged.
    float position[3], normal[3], tangent[3], uv[2], light[2], weights[4];
    uint32_t part;
    uint8_t bones[4];
    uint32_t influenceCount;
};
// 17 floats, the part, four bone bytes and the influence count make 68 + 4 + 4 + 4 = 80.
static_assert(sizeof(CVertexKey) == 80, "vertex keys are compared byte for byte: no padding");
static_assert(sizeof(CShadingKey) == 36, "shading keys are compared byte for byte: no padding");

void copy3(float* to, const Util::CVector& v)
{
    to[0] = v.x;
    to[1] = v.y;
    to[2] = v.z;
}
} // namespace

// Works in three steps: number the corners that share a shading key, add up the tangent directions
// of the triangles around each shared key, then make each sum a unit vector perpendicular to the
// normal. The result has one entry per corner, in triangle order, so finish() can index it by the
// same corner number.
std::vector<Util::CVector> computeTangents(const std::vector<CBuildTriangle>& triangles)
{
    const size_t corners = triangles.size() * 3;
    std::vector<CShadingKey> keys(corners);
    for (size_t i = 0; i < corners; ++i)
    {
        const CBuildCorner& c = triangles[i / 3].corners[i % 3];
        CShadingKey& k = keys[i];
        std::memset(&k, 0, sizeof k);
        copy3(k.position, c.position);
        copy3(k.normal, c.normal);
        k.uv[0] = c.u;
        k.uv[1] = c.v;
        k.part = triangles[i / 3].part;
    }
    std::vector<unsigned int> remap(corners);
    // Without an index buffer each corner counts as its own vertex; remap then gives each corner
    // the number of its distinct key.
    const size_t unique = corners == 0
                              ? 0
                              : meshopt_generateVertexRemap(remap.data(), nullptr, corners, keys.data(),
                                                            corners, sizeof(CShadingKey));
    std::vector<double> sums(unique * 3, 0.0);
    for (size_t t = 0; t < triangles.size(); ++t)
    {
        const CDerivatives d = derivatives(triangles[t]);
        const double length =
            std::sqrt(d.dPdu[0] * d.dPdu[0] + d.dPdu[1] * d.dPdu[1] + d.dPdu[2] * d.dPdu[2]);
        if (d.uvArea == 0.0 || !(length > 0.0) || !std::isfinite(length))
            continue; // no UV area: contributes nothing
        for (int k = 0; k < 3; ++k)
        {
            double* sum = &sums[remap[t * 3 + k] * 3];
            // The direction is normalised first, so only the triangle's area sets its weight, not
            // how far the texture is stretched. With dP/du = (2,0,0) and area 1 the sum grows by
            // (1,0,0).
            for (int a = 0; a < 3; ++a)
                sum[a] += d.dPdu[a] / length * d.area;
        }
    }
    std::vector<Util::CVector> unit(unique);
    std::vector<bool> done(unique, false);
    std::vector<Util::CVector> result(corners);
    for (size_t i = 0; i < corners; ++i)
    {
        const unsigned int s = remap[i];
        // The first corner to reach a shared key computes the tangent for all of them. Its normal
        // serves the others because the normal is part of the key.
        if (!done[s])
        {
            const Util::CVector& nf = triangles[i / 3].corners[i % 3].normal;
            const double n[3] = {nf.x, nf.y, nf.z};
            double t[3] = {sums[s * 3], sums[s * 3 + 1], sums[s * 3 + 2]};
            double along = t[0] * n[0] + t[1] * n[1] + t[2] * n[2];
            // Removes the part of the sum that lies along the normal, which needs the normal to be
            // of unit length.
            for (int a = 0; a < 3; ++a)
                t[a] -= n[a] * along;
            double length = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
            // Reached when no triangle contributed, when the contributions cancelled out or when
            // the sum ran along the normal. For N = (0,1,0) the result is (0,0,-1); for N =
            // (1,0,0) the first cross product is zero and the second gives (0,-1,0).
            if (!(length > 1e-9))
            {
                // No tangent from the triangles: N x X, or N x Z when N is along X.
                t[0] = 0.0, t[1] = n[2], t[2] = -n[1];
                length = std::sqrt(t[1] * t[1] + t[2] * t[2]);
                if (!(length > 1e-6))
                {
                    t[0] = n[1], t[1] = -n[0], t[2] = 0.0;
                    length = std::sqrt(t[0] * t[0] + t[1] * t[1]);
                }
            }
            unit[s] = Util::CVector(float(t[0] / length), float(t[1] / length), float(t[2] / length));
            done[s] = true;
        }
        result[i] = unit[s];
    }
    return result;
}

// Works on a copy of the triangles and leaves the builder unchanged, so one builder can be
// finished again in another format. Tangents and light-map uvs must exist before vertices are
// shared, because both are part of the vertex key. Bone groups renumber the vertices, so they come
// before the index lists and the silhouette are built.
CMeshData CMeshBuilder::finish(Driver3D::TVertexFormat format, const CFinishOptions& options) const
{
    if (m_parts.empty())
        throw refusal(m_name, std::string(), "a mesh needs at least one part");
    if (Driver3D::getNumTexCoordSets(format) > Driver3D::MAX_TEXCOORD_SETS ||
        !(format & Driver3D::VF_POSITION))
        throw refusal(m_name, std::string(), "the vertex format is not valid for a mesh");
    if (!std::isfinite(options.lightMapDensity))
        throw refusal(m_name, std::string(), "the light-map density is not finite");
    const uint32_t limit = options.atlasLimit;
    // A power of two shares no bit with the number below it: 256 & 255 is 0, while 300 & 299 is
    // 296. Zero would pass that test, so it is refused separately.
    if (limit == 0 || (limit & (limit - 1)) != 0 || limit > MAX_ATLAS_SIDE)
        throw refusal(m_name, std::string(), "the atlas limit must be a power of two up to 2048");
    const bool skinned =
        (format & Driver3D::VF_SKIN_PALETTE) != 0 || (format & Driver3D::VF_SKIN_WEIGHTS) != 0;

    // Triangles in part order, each part's in the order they were added.
    std::vector<CBuildTriangle> triangles(m_triangles);
    // After this each part is one contiguous run of triangles, which the copy of light-map uvs
    // below depends on.
    std::stable_sort(triangles.begin(), triangles.end(),
                     [](const CBuildTriangle& a, const CBuildTriangle& b) { return a.part < b.part; });

    // All triangles are checked before any atlas or vertex is made. A triangle with zero uv area
    // passes here, and computeTangents() gives it no weight.
    for (size_t t = 0; t < triangles.size(); ++t)
    {
        const CBuildTriangle& tri = triangles[t];
        const CPart& part = m_parts[tri.part];
        // (dP/du x dP/dv).N has the sign of the uv area, as the face is front-facing.
        if (part.flags.normalMapped && derivatives(tri).uvArea > 0.0)
            throw refusal(m_name, part.name, "mirrored or swapped UVs in a normal-mapped part");
        if (skinned)
            for (const CBuildCorner& c : tri.corners)
                if (c.influenceCount == 0)
                    throw refusal(m_name, part.name, "a vertex of a skinned mesh has no bone");
    }

    const std::vector<Util::CVector> tangents = computeTangents(triangles);

    CMeshData out;
    out.name = m_name;
    out.format = format;
    out.stride = Driver3D::getVertexSize(format);
    out.droppedTriangles = m_dropped;
    out.parts.resize(m_parts.size());
    // Two floats for each of three corners. Parts without a light map keep zeros, so these fields
    // never split their vertices.
    std::vector<float> lightUV(triangles.size() * 6, 0.f);
    for (uint32_t p = 0; p < m_parts.size(); ++p)
    {
        CPartData& part = out.parts[p];
        part.name = m_parts[p].name;
        part.flags = m_parts[p].flags;
        if (!part.flags.lightMapped)
            continue;
        std::vector<const CBuildTriangle*> own;
        size_t first = triangles.size();
        for (size_t t = 0; t < triangles.size(); ++t)
            if (triangles[t].part == p)
            {
                first = std::min(first, t);
                own.push_back(&triangles[t]);
            }
        // An empty part keeps the atlas it was created with; there is nothing to lay out.
        if (own.empty())
            continue;
        std::vector<float> partUV;
        buildAtlas(own, options, m_name, part.name, part.atlas, partUV, part.triangleCharts);
        // The part's run starts at triangle first, so its uvs start at float first * 6: a part
        // beginning at triangle 10 writes from 60.
        std::copy(partUV.begin(), partUV.end(), lightUV.begin() + first * 6);
    }

    // One vertex per distinct corner.
    const size_t corners = triangles.size() * 3;
    std::vector<CVertexKey> keys(corners);
    for (size_t i = 0; i < corners; ++i)
    {
        const CBuildCorner& c = triangles[i / 3].corners[i % 3];
        CVertexKey& k = keys[i];
        std::memset(&k, 0, sizeof k);
        copy3(k.position, c.position);
        copy3(k.normal, c.normal);
        copy3(k.tangent, tangents[i]);
        k.uv[0] = c.u;
        k.uv[1] = c.v;
        k.light[0] = lightUV[i * 2];
        k.light[1] = lightUV[i * 2 + 1];
        std::copy(c.weights, c.weights + 4, k.weights);
        std::copy(c.bones, c.bones + 4, k.bones);
        k.influenceCount = c.influenceCount;
        k.part = triangles[i / 3].part;
    }
    std::vector<unsigned int> indices(corners);
    // The remap doubles as the index buffer, as corner i uses vertex indices[i].
    const size_t unique = corners == 0
                              ? 0
                              : meshopt_generateVertexRemap(indices.data(), nullptr, corners, keys.data(),
                                                            corners, sizeof(CVertexKey));
    if (unique > MAX_INDEXED)
    {
        // Vertices are numbered in order of first use, so the first corner at or above the limit
        // belongs to the part that overflowed it. The loop ends because unique is above the limit
        // and each vertex number is used by some corner.
        size_t corner = 0;
        while (indices[corner] < MAX_INDEXED)
            ++corner;
        throw refusal(m_name, m_parts[triangles[corner / 3].part].name,
                      std::to_string(unique) + " vertices, above the 16-bit limit of 65535");
    }
    std::vector<CFinalVertex> vertices(unique);
    for (size_t i = 0; i < corners; ++i)
    {
        const CVertexKey& k = keys[i];
        // Corners that share a vertex write it several times, with identical values as their keys
        // are equal.
        CFinalVertex& v = vertices[indices[i]];
        v.position = Util::CVector(k.position[0], k.position[1], k.position[2]);
        v.normal = Util::CVector(k.normal[0], k.normal[1], k.normal[2]);
        v.tangent = Util::CVector(k.tangent[0], k.tangent[1], k.tangent[2]);
        v.u = k.uv[0];
        v.v = k.uv[1];
        v.lightU = k.light[0];
        v.lightV = k.light[1];
        std::copy(k.bones, k.bones + 4, v.bones);
        std::copy(k.weights, k.weights + 4, v.weights);
        v.influenceCount = k.influenceCount;
        v.part = k.part;
    }

    if (skinned)
    {
        std::vector<uint32_t> newIndex;
        buildBoneGroups(vertices, newIndex, out.boneGroups);
        // The vertices have moved, so the indices must follow before anything else reads them.
        for (unsigned int& index : indices)
            index = newIndex[index];
        out.skinned = true;
        out.boneNames = m_boneNames;
        out.bindPose = m_bindPose;
    }

    for (size_t t = 0; t < triangles.size(); ++t)
    {
        Driver3D::CPrimitiveSet& set = out.parts[triangles[t].part].primitives;
        // The narrowing keeps the value, since larger meshes were refused above.
        for (int k = 0; k < 3; ++k)
            set.indices.push_back(static_cast<uint16_t>(indices[t * 3 + k]));
    }
    // One range covers the whole part, counted in triangles; an empty part gets a range of length
    // 0.
    for (CPartData& part : out.parts)
        part.primitives.triLists.push_back(
            Driver3D::CIndexRange{0, static_cast<int32_t>(part.primitives.indices.size() / 3)});

    buildSilhouette(vertices, std::vector<uint32_t>(indices.begin(), indices.end()), m_castsShadows, m_name,
                    out);

    out.vertexCount = static_cast<uint32_t>(vertices.size());
    out.vertices.assign(size_t(out.vertexCount) * out.stride, 0);
    // The box starts at a real vertex, so it does not take in the origin by accident. A mesh
    // without vertices keeps the default box.
    if (!vertices.empty())
        out.box = Util::CAABBox(vertices[0].position, vertices[0].position);
    for (size_t i = 0; i < vertices.size(); ++i)
    {
        const CFinalVertex& v = vertices[i];
        out.box.min.setMin(v.position);
        out.box.max.setMax(v.position);
        CVertexAttributes a;
        a.position = v.position;
        a.normal = v.normal;
        a.tangent = v.tangent;
        a.uv[0] = v.u;
        a.uv[1] = v.v;
        a.lightUV[0] = v.lightU;
        a.lightUV[1] = v.lightV;
        std::copy(v.bones, v.bones + 4, a.palette);
        // Three weights are enough: buildBoneGroups() made each vertex's weights sum to 1, so the
        // fourth follows from the others.
        std::copy(v.weights, v.weights + 3, a.weights);
        writeVertex(format, a, out.vertices.data() + i * out.stride);
    }
    return out;
}
} // namespace Content

/*
 * Holds shared triangle geometry: one vertex array, an index set and material per sub-mesh,
 * optional bone weights, and an optional silhouette that yields outline edges for a light
 * position. Reading fills system memory and then cross-checks counts and indices, which later code
 * relies on. The first draw copies the vertices and moves the index sets into device buffers, so
 * saving then has to fetch data back. A draw binds the mesh's own buffer or a caller's range of
 * skinned vertices and passes its first vertex on. Sub-meshes that reflect or refract are numbered
 * again for the probe calls.
 */
#include "engine/mesh.h"

#include "driver3d/driver.h"
#include "driver3d/dynamic_vertex_buffer_pool.h"
#include "driver3d/state_block.h"
#include "driver3d/vertex_buffer.h"
#include "engine/instance.h"
#include "engine/material.h"
#include "engine/mesh_instance.h"
#include "engine/scene_render_context.h"
#include "sl/shader.h"
#include "util/log.h"
#include "util/matrix3.h"
#include "util/matrix34.h"

#include <cmath>
#include <cstring>
#include <string>

template <> struct Util::isConcreteStreamClass<Engine::CSilhouetteData> : std::true_type
{
};

namespace Engine
{
namespace
{
[[noreturn]] void refuse(const std::string& what)
{
    throw Util::EStreamFormat("Bad mesh data: " + what);
}
} // namespace

// ---------------------------------------------------------------- silhouette

static_assert(sizeof(CSilhouetteFace) == 18, "a stored face is nine uint16");

void CSilhouetteData::serial(Util::IMStream& stream)
{
    stream.serialTag(Tag);
    stream.serialVersion(0);

    uint32_t count = uint32_t(faces.size());
    stream.serial(count);
    if (stream.isReading())
    {
        stream.checkReadCount(count, 18);
        faces.resize(count);
    }
    // The raw copy works only while the struct has no padding, which the assertion above guards.
    for (CSilhouetteFace& face : faces)
        stream.serialBuffer(&face, sizeof(CSilhouetteFace)); // nine uint16 in field order

    count = uint32_t(edges.size());
    stream.serial(count);
    if (stream.isReading())
    {
        // An edge takes 2 + 2 + 4 = 8 bytes in the stream. litCount and lastLitFace aren't stored,
        // because getGeometry works them out for each light.
        stream.checkReadCount(count, 8);
        edges.resize(count);
    }
    for (CSilhouetteEdge& edge : edges)
    {
        stream.serialBuffer(&edge.start, 2);
        stream.serialBuffer(&edge.end, 2);
        stream.serial(edge.firstFace);
    }

    count = uint32_t(planes.size());
    stream.serial(count);
    if (stream.isReading())
    {
        stream.checkReadCount(count, 16);
        planes.resize(count);
    }
    for (Util::CPlane& plane : planes)
    {
        stream.serial(plane.a);
        stream.serial(plane.b);
        stream.serial(plane.c);
        stream.serial(plane.d);
    }

    count = uint32_t(positions.size());
    stream.serial(count);
    if (stream.isReading())
    {
        stream.checkReadCount(count, 12);
        positions.resize(count);
    }
    for (Util::CVector& p : positions)
    {
        stream.serial(p.x);
        stream.serial(p.y);
        stream.serial(p.z);
    }
    // The mesh's vertex count isn't known here. No uint16 vertex index can reach the largest
    // uint32, so only references inside this object are tested; CMesh::serial validates again with
    // the real count.
    if (stream.isReading())
        validate(0xFFFFFFFFu, false);
}

void CSilhouetteData::validate(uint32_t vertexCount, bool skinned) const
{
    if (planes.size() != faces.size())
        refuse("silhouette plane count " + std::to_string(planes.size()) + " for " +
               std::to_string(faces.size()) + " faces");
    uint64_t positionLimit = positions.size();
    // A skinned mesh swaps the stored positions for its skinned ones, one per vertex, so an index
    // has to fit both arrays. With 500 positions and 300 vertices the limit is 300.
    if (skinned)
        positionLimit = std::min<uint64_t>(positionLimit, vertexCount);
    for (const CSilhouetteFace& face : faces)
        for (int k = 0; k < 3; ++k)
        {
            if (face.positions[k] >= positionLimit)
                refuse("silhouette face position index " + std::to_string(face.positions[k]));
            if (face.vertices[k] >= vertexCount)
                refuse("silhouette face vertex index " + std::to_string(face.vertices[k]));
            if (face.edges[k] >= edges.size())
                refuse("silhouette face edge index " + std::to_string(face.edges[k]));
        }
    for (const CSilhouetteEdge& edge : edges)
        if (edge.start >= positionLimit || edge.end >= positionLimit)
            refuse("silhouette edge end " + std::to_string(std::max(edge.start, edge.end)));
}

// The corners of face f start at 3 * f. Mode 0 takes position indices and mode 1 vertex indices;
// with another mode the array is only resized.
void CSilhouetteData::getFaceIndices(int mode, std::vector<uint16_t>& out) const
{
    out.resize(faces.size() * 3);
    if (mode != 0 && mode != 1)
        return;
    uint16_t* to = out.data();
    for (const CSilhouetteFace& face : faces)
    {
        const uint16_t* from = mode == 0 ? face.positions : face.vertices;
        *to++ = from[0];
        *to++ = from[1];
        *to++ = from[2];
    }
}

// Works in two passes: the first counts the lit faces at each edge, the second emits the edges
// with exactly one, as two points per segment. The counts live in the edges themselves, so two
// calls on one object must not overlap. planeList and positionList replace the stored arrays,
// which lets a skinned instance combine its current pose with the shared connectivity.
void CSilhouetteData::getGeometry(int mode, const Util::CVector& light, std::vector<Util::CVector>& segments,
                                  std::vector<uint16_t>& indices, const std::vector<Util::CPlane>* planeList,
                                  const std::vector<Util::CVector>* positionList)
{
    const std::vector<Util::CPlane>& ps = planeList ? *planeList : planes;
    const std::vector<Util::CVector>& pos = positionList ? *positionList : positions;
    indices.clear();
    // Counts from the previous light must go first. lastLitFace can stay, since it is read only
    // when litCount is 1 and has then been freshly written.
    for (CSilhouetteEdge& edge : edges)
        edge.litCount = 0;
    segments.clear();

    const size_t faceCount = std::min(faces.size(), ps.size());
    for (size_t i = 0; i < faceCount; ++i)
    {
        const Util::CPlane& p = ps[i];
        // A face is lit when the light lies strictly in front of its plane. For the plane (0, 0,
        // 1, -1) a light at z = 5 gives 4 and lights the face, while one at z = 1 gives 0 and
        // doesn't.
        if (p.a * light.x + p.b * light.y + p.c * light.z + p.d <= 0.f)
            continue;
        const CSilhouetteFace& face = faces[i];
        for (uint16_t e : face.edges)
        {
            ++edges[e].litCount;
            edges[e].lastLitFace = int32_t(i);
        }
        if (mode == 0)
            indices.insert(indices.end(), face.positions, face.positions + 3);
        else if (mode == 1)
            indices.insert(indices.end(), face.vertices, face.vertices + 3);
    }
    for (const CSilhouetteEdge& edge : edges)
    {
        // Two lit faces put an edge inside the lit area and none leaves it in the dark, so neither
        // belongs to the outline. The ends are tested here because positionList can be shorter
        // than the stored array.
        if (edge.litCount != 1 || edge.start >= pos.size() || edge.end >= pos.size())
            continue;
        // The stored direction goes with firstFace. If another face is the lit one, the ends are
        // swapped to keep the direction consistent relative to the lit side: an edge from 4 to 7
        // with firstFace 2 gives 4, 7 when face 2 is lit, otherwise 7, 4.
        if (edge.lastLitFace != edge.firstFace)
        {
            segments.push_back(pos[edge.end]);
            segments.push_back(pos[edge.start]);
        }
        else
        {
            segments.push_back(pos[edge.start]);
            segments.push_back(pos[edge.end]);
        }
    }
}

void serialSilhouette(Util::IMStream& stream, TSilhouetteRef& data)
{
    stream.serialPtr(data);
}

// ---------------------------------------------------------------- sub-meshes

void CSubMesh::serial(Util::IMStream& stream)
{
    stream.serialTag(Tag);
    // createDeviceBuffers empties systemSet after making the device set, so the indices are copied
    // back before writing; otherwise an empty set would be stored.
    if (stream.isWriting() && deviceSet && deviceSet->getIndexBuffer())
        deviceSet->toSystem(systemSet);
    systemSet.serial(stream);
    stream.serialPtr(material);
}

// ---------------------------------------------------------------- mesh

CMesh::~CMesh()
{
    delete vertexBuffer;
}

CInstance* CMesh::createInstance(CScene* scene)
{
    return new CMeshInstance(this);
}

uint32_t CMesh::getVertexFormat() const
{
    return vertexBuffer ? vertexBuffer->getVertexFormat() : vertexFormat;
}

CMaterialBase* CMesh::getStoredMaterial(int i) const
{
    return i >= 0 && size_t(i) < subMeshes.size() ? subMeshes[i].material.get() : nullptr;
}

CMaterialBase* CMesh::getMaterial(int i) const
{
    CMaterialBase* material = getStoredMaterial(i);
    return material ? material : getDefaultMaterial();
}

// One code path reads and writes, so the order of the calls is the stored format. The cross-checks
// wait until the end because they combine parts read at different points, such as the vertex count
// and the skinned flag for the silhouette. A refusal throws and leaves the mesh partly read.
void CMesh::serial(Util::IMStream& stream)
{
    stream.serialTag(Tag);
    stream.serialString(m_name);

    uint32_t format = vertexFormat, count = vertexCount, size = stride;
    const uint8_t* source = vertices.data();
    bool locked = false;
    if (stream.isWriting() && vertexBuffer)
    {
        format = vertexBuffer->getVertexFormat();
        count = vertexBuffer->getNumVertices();
        size = vertexBuffer->getStride();
        source = static_cast<const uint8_t*>(vertexBuffer->lockRange(1));
        locked = true;
        if (!source)
            source = vertices.data(); // the device refused: the system copy is the same bytes
    }
    try
    {
        stream.serial(format);
        stream.serial(count);
        stream.serial(size);
        if (stream.isReading())
        {
            if (Driver3D::getNumTexCoordSets(format) > Driver3D::MAX_TEXCOORD_SETS)
                refuse("vertex format " + std::to_string(format));
            if (size != Driver3D::getVertexSize(format))
                refuse("stride " + std::to_string(size) + " for a vertex of " +
                       std::to_string(Driver3D::getVertexSize(format)) + " bytes");
            // Vertices of 0 bytes would let any count through the check
            // below, and the count sizes later arrays (skinned positions).
            if (size == 0 && count != 0)
                refuse(std::to_string(count) + " vertices of 0 bytes (format " + std::to_string(format) +
                       ")");
            // The product is formed in 64 bits: 268435456 vertices of 32 bytes are 8589934592
            // bytes, which would wrap to 0 in 32 bits.
            stream.checkReadCount(uint64_t(count) * size, 1);
            vertexFormat = format;
            vertexCount = count;
            stride = size;
            vertices.assign(size_t(count) * size, 0);
            if (!vertices.empty())
                stream.serialBuffer(vertices.data(), uint32_t(vertices.size()));
        }
        else if (uint64_t(count) * size != 0)
            stream.serialBuffer(const_cast<uint8_t*>(source), uint32_t(uint64_t(count) * size));
    }
    catch (...)
    {
        // The stream can throw halfway, and the buffer must not stay locked when it does.
        if (locked)
            vertexBuffer->unlock();
        throw;
    }
    if (locked)
        vertexBuffer->unlock();

    bbox.serial(stream);
    serialSilhouette(stream, silhouette);

    uint32_t subCount = uint32_t(subMeshes.size());
    stream.serial(subCount);
    if (stream.isReading())
    {
        stream.checkReadCount(subCount, 4 + 12 + 8);
        subMeshes.clear();
        subMeshes.resize(subCount);
    }
    for (CSubMesh& sub : subMeshes)
        sub.serial(stream);

    stream.serial(skinned);
    if (skinned)
    {
        uint32_t groupCount = uint32_t(boneGroups.size());
        stream.serial(groupCount);
        if (stream.isReading())
        {
            stream.checkReadCount(groupCount, 12);
            boneGroups.assign(groupCount, CBoneGroup());
        }
        for (CBoneGroup& group : boneGroups)
        {
            stream.serial(group.boneCount);
            // A group has room for four bones and validateSkinning divides by the count, so 0 and
            // anything above 4 are refused at once.
            if (stream.isReading() && (group.boneCount == 0 || group.boneCount > 4))
                refuse("bone count " + std::to_string(group.boneCount));
            for (uint32_t b = 0; b < group.boneCount && b < 4; ++b)
                stream.serialBuffer(&group.bones[b], 2);
            stream.serial(group.spare);
            stream.serialVector(group.weights);
        }
        stream.serialVector(boneNames);
    }
    else if (stream.isReading())
    {
        boneGroups.clear();
        boneNames.clear();
    }

    if (stream.isReading())
    {
        validateSkinning();
        validateIndices();
        if (silhouette)
            silhouette->validate(vertexCount, skinned != 0);
    }
}

// Weights come in whole sets, one weight per bone: 12 weights for 3 bones make 4 sets, 13 are
// refused. The groups together may cover fewer vertices than the mesh has, but not more.
void CMesh::validateSkinning() const
{
    uint64_t run = 0;
    for (const CBoneGroup& group : boneGroups)
    {
        if (group.weights.size() % group.boneCount != 0)
            refuse(std::to_string(group.weights.size()) + " weights for " + std::to_string(group.boneCount) +
                   " bones");
        run += group.getNumVertices();
    }
    if (run > vertexCount)
        refuse("bone groups of " + std::to_string(run) + " vertices for " + std::to_string(vertexCount));
}

// Looks at the system index sets, so it has to run before createDeviceBuffers empties them.
void CMesh::validateIndices() const
{
    for (size_t i = 0; i < subMeshes.size(); ++i)
    {
        const Driver3D::CPrimitiveSet& set = subMeshes[i].systemSet;
        const std::string where = "sub-mesh " + std::to_string(i) + ": ";
        for (uint16_t index : set.indices)
            if (index >= vertexCount)
                refuse(where + "index " + std::to_string(index) + " for " + std::to_string(vertexCount) +
                       " vertices");
        // A list of n triangles takes 3n indices, a strip of n takes n + 2.
        auto checkRanges = [&](const std::vector<Driver3D::CIndexRange>& ranges, int64_t perTriangle,
                               int64_t extra, const char* kind)
        {
            for (const Driver3D::CIndexRange& range : ranges)
            {
                // An empty range uses no index, so an empty strip at the very end passes.
                // Otherwise a list of 2 triangles from index 6 ends at 6 + 2 * 3 = 12, and a strip
                // of 4 from index 10 ends at 10 + 4 + 2 = 16.
                const int64_t used = range.count == 0 ? 0 : int64_t(range.count) * perTriangle + extra;
                if (range.first < 0 || range.count < 0 ||
                    int64_t(range.first) + used > int64_t(set.indices.size()))
                    refuse(where + kind + " of " + std::to_string(range.count) + " triangles from index " +
                           std::to_string(range.first) + " for " + std::to_string(set.indices.size()) +
                           " indices");
            }
        };
        checkRanges(set.triLists, 3, 0, "triangle list");
        checkRanges(set.strips, 1, 2, "triangle strip");
    }
}

// The drawing methods call this each time, and after the first attempt it returns at once. The
// system vertices are kept, since saving falls back on them and CMeshInstance sizes a scratch
// buffer by them.
void CMesh::createDeviceBuffers(Driver3D::IDriver* driver)
{
    if (buffersReady || !driver)
        return;
    // Set before the attempt, so a failed creation isn't repeated at each draw. A null driver
    // returns earlier and leaves the flag clear for a later call.
    buffersReady = 1;
    vertexBuffer = driver->createVertexBuffer(vertexFormat, vertexCount, Driver3D::BUFFER_MANAGED);
    if (!vertexBuffer)
    {
        if (!m_bufferFailureLogged)
            Util::debugPrintf("Mesh %s: no vertex buffer for %u vertices, not drawn", m_name.c_str(),
                              vertexCount);
        m_bufferFailureLogged = true;
        return;
    }
    if (void* to = vertexBuffer->lockRange(0))
        if (!vertices.empty())
            std::memcpy(to, vertices.data(), vertices.size());
    vertexBuffer->unlock();
    for (CSubMesh& sub : subMeshes)
    {
        sub.deviceSet.reset(sub.systemSet.toDevice(driver, Driver3D::BUFFER_MANAGED));
        // The device set now holds the indices, so dropping the system copy frees its memory;
        // CSubMesh::serial restores it for writing.
        sub.systemSet = Driver3D::CPrimitiveSet();
    }
}

// Returns the first vertex to draw from, or -1 if there is nothing to bind. Callers hand the
// result straight to drawSubMesh, which ignores a negative value, so they need no test of their
// own.
int CMesh::bindVertexBuffer(Driver3D::IDriver* driver, Driver3D::CDynamicVertexRange* range)
{
    if (range)
    {
        if (!range->getHolder() || !range->getVertexBuffer(driver))
            return -1;
        return range->getFirstVertex();
    }
    if (!vertexBuffer)
        return -1;
    driver->setVertexBuffer(vertexBuffer);
    return 0;
}

Driver3D::IVertexBuffer* CMesh::getVertexBuffer(Driver3D::IDriver* driver)
{
    createDeviceBuffers(driver);
    return vertexBuffer;
}

// Skips a bad sub-mesh index, a failed bind and a mesh without its own vertex buffer, the last
// even if a skinned range was bound. Indices count from the mesh's first vertex, so index 5 in a
// range starting at vertex 100 means vertex 105; firstVertex carries that offset.
void CMesh::drawSubMesh(Driver3D::IDriver* driver, int i, int firstVertex)
{
    if (firstVertex < 0 || i < 0 || size_t(i) >= subMeshes.size() || !vertexBuffer)
        return;
    if (subMeshes[i].deviceSet)
        subMeshes[i].deviceSet->draw(driver, uint32_t(firstVertex));
}

void CMesh::drawGeometry(CSceneRenderContext* ctx, Driver3D::CDynamicVertexRange* range)
{
    createDeviceBuffers(ctx->driver);
    const int first = bindVertexBuffer(ctx->driver, range);
    for (size_t i = 0; i < subMeshes.size(); ++i)
        drawSubMesh(ctx->driver, int(i), first);
}

void CMesh::renderPartGeometry(CSceneRenderContext* ctx, int i, Driver3D::CDynamicVertexRange* range)
{
    createDeviceBuffers(ctx->driver);
    drawSubMesh(ctx->driver, i, bindVertexBuffer(ctx->driver, range));
}

void CMesh::renderWithShader(CSceneRenderContext* ctx, int i, SL::CShader* shader,
                             Driver3D::CDynamicVertexRange* range)
{
    if (i < 0 || size_t(i) >= subMeshes.size())
        return;
    // Specularity comes from the sub-mesh's material, whatever shader is given, and has to be in
    // the context before setup receives it.
    ctx->shadingContext.specularity = getMaterial(i)->getDescription(ctx).specularity;
    shader->setup(ctx->driver, ctx->shadingContext);
    createDeviceBuffers(ctx->driver);
    drawSubMesh(ctx->driver, i, bindVertexBuffer(ctx->driver, range));
}

void CMesh::renderMasked(CSceneRenderContext* ctx, Driver3D::CDynamicVertexRange* range, int skinning,
                         CMaterialBase* maskingMaterial)
{
    createDeviceBuffers(ctx->driver);
    const int first = bindVertexBuffer(ctx->driver, range);
    bool shaderNeeded = true;
    for (size_t i = 0; i < subMeshes.size(); ++i)
    {
        const CMaterialDesc& d = getMaterial(int(i))->getDescription(ctx);
        if (d.transparent)
            continue;
        SL::CNode* mask = d.alphaTest ? d.diffuse.get() : nullptr;
        // A shader is set up only when the current one doesn't fit. For plain, plain, masked,
        // plain this happens three times: at the first, at the masked one, and at the last because
        // the mask before it left shaderNeeded true.
        if (shaderNeeded || mask)
        {
            SL::CShader* shader = maskingMaterial->getMaskedShader(ctx, getVertexFormat(), skinning, mask,
                                                                   d.alphaTestThreshold);
            shader->setup(ctx->driver, ctx->shadingContext);
            shaderNeeded = mask != nullptr;
        }
        drawSubMesh(ctx->driver, int(i), first);
    }
}

// Runs once per mesh, so later changes to the materials don't alter the list or the extents. The
// probe methods here call it first, which lets them be used in whatever order.
void CMesh::buildReflectiveList(CSceneRenderContext* ctx)
{
    if (probeListReady)
        return;
    probeListReady = 1;
    for (size_t i = 0; i < subMeshes.size(); ++i)
    {
        const CMaterialDesc& d = getMaterial(int(i))->getDescription(ctx);
        if (!d.reflection.on && !d.refraction.on)
            continue;
        layerExtents[0] = 0.f;
        // The index is 1 for reflection plus 2 for refraction, the same sum
        // CMeshInstance::getMaterialFactor forms; 3 means both.
        layerExtents[1] = std::max(layerExtents[1], d.getLayerExtent(true, false));
        layerExtents[2] = std::max(layerExtents[2], d.getLayerExtent(false, true));
        layerExtents[3] = std::max(layerExtents[3], d.getLayerExtent(true, true));
        reflective.push_back(uint32_t(i));
    }
}

int CMesh::getNumProbes(CSceneRenderContext* ctx)
{
    buildReflectiveList(ctx);
    return int(reflective.size());
}

// k counts within the reflective list, not the sub-meshes: if sub-meshes 1 and 4 are listed, k = 1
// means sub-mesh 4. The same numbering holds for hasReflection, hasRefraction and renderSubMesh.
CProbeInstanceBase* CMesh::getProbe(int k, CScene* scene, CSceneRenderContext* ctx)
{
    buildReflectiveList(ctx);
    if (k < 0 || size_t(k) >= reflective.size())
        return nullptr;
    return getMaterial(int(reflective[k]))->findProbe(scene);
}

bool CMesh::hasReflection(int k, CSceneRenderContext* ctx)
{
    buildReflectiveList(ctx);
    if (k < 0 || size_t(k) >= reflective.size())
        return false;
    return getMaterial(int(reflective[k]))->getDescription(ctx).reflection.on != 0;
}

bool CMesh::hasRefraction(int k, CSceneRenderContext* ctx)
{
    buildReflectiveList(ctx);
    if (k < 0 || size_t(k) >= reflective.size())
        return false;
    return getMaterial(int(reflective[k]))->getDescription(ctx).refraction.on != 0;
}

void CMesh::renderSubMesh(CSceneRenderContext* ctx, int k, Driver3D::CDynamicVertexRange* range, int skinning,
                          float margin)
{
    // A margin of 0.25 gives 1 / 1.25 = 0.8 and a margin of 0 gives 1. The scale reaches the
    // context even when k is out of range and nothing is drawn.
    ctx->shadingContext.screenProjectionScale = Util::CVector4(2.f, 1.f / (1.f + margin), 1.f, 1.f);
    buildReflectiveList(ctx);
    if (k < 0 || size_t(k) >= reflective.size())
        return;
    const int s = int(reflective[k]);
    CMaterialBase* m = getMaterial(s);
    const CMaterialDesc& d = m->getDescription(ctx);
    const uint32_t format = getVertexFormat();
    createDeviceBuffers(ctx->driver);
    auto draw = [&](SL::CShader* shader)
    {
        if (!shader)
            return;
        shader->setup(ctx->driver, ctx->shadingContext);
        drawSubMesh(ctx->driver, s, bindVertexBuffer(ctx->driver, range));
    };
    // A custom environment map takes the place of both other passes. Without it refraction is
    // drawn first and reflection over it, so one sub-mesh can be drawn twice.
    if (d.customEnvMap)
    {
        draw(m->getCustomEnvMapShader(ctx, format, skinning));
        return;
    }
    if (d.refraction.on)
        draw(m->getRefractionParam(ctx, format, skinning));
    if (d.reflection.on)
        draw(m->getReflectionParam(ctx, format, skinning));
}

void CMesh::setupMaterials(CSceneRenderContext* ctx, int skinning)
{
    if (materialsReady)
        return;
    materialsReady = 1;
    createDeviceBuffers(ctx->driver);
    for (CSubMesh& sub : subMeshes)
        if (sub.material)
            sub.material->setupShaders(ctx, vertexFormat, skinning);
}

bool CMesh::usesLightMap(CSceneRenderContext* ctx)
{
    for (size_t i = 0; i < subMeshes.size(); ++i)
    {
        CMaterialBase* m = getMaterial(int(i));
        const CMaterialDesc& d = m->getDescription(ctx);
        if ((d.lighted && m->usesLightMap(ctx)) || d.emissive)
            return true;
    }
    return false;
}

bool CMesh::isLit(CSceneRenderContext* ctx)
{
    for (size_t i = 0; i < subMeshes.size(); ++i)
        if (!getMaterial(int(i))->getDescription(ctx).transparent)
            return true;
    return false;
}

void CMesh::getGeometry(int mode, const Util::CVector& lightPosition, std::vector<Util::CVector>& segments,
                        std::vector<uint16_t>& indices, const std::vector<Util::CPlane>* planes,
                        const std::vector<Util::CVector>* positions)
{
    // Both outputs are cleared so that a caller reusing its arrays doesn't keep the outline of
    // another object.
    if (!silhouette)
    {
        segments.clear();
        indices.clear();
        return;
    }
    silhouette->getGeometry(mode, lightPosition, segments, indices, planes, positions);
}

// Keeps the order of the silhouette's positions, so the mode 0 indices from getGeometry fit the
// result. The caller's w goes into each vector unchanged.
void CMesh::getSilhouettePositions(std::vector<Util::CVector4>& out, float w) const
{
    out.clear();
    if (!silhouette)
        return;
    out.reserve(silhouette->positions.size());
    for (const Util::CVector& p : silhouette->positions)
        out.emplace_back(p.x, p.y, p.z, w);
}
} // namespace Engine

// The model of static and skinned geometry: one vertex array (uploaded to a
// managed device buffer; the raw bytes stay), sub-meshes that each pair an
// index range set with a material, a local box, optional skinning data (bone
// groups of consecutive vertices with up to four bones each) and optional
// silhouette data for outline queries from a light.
//
// Invariants after a successful read (anything else is refused with
// Util::EStreamFormat before the mesh can draw): the stride is the format's
// vertex size; every bone group has 1 to 4 bones and a whole number of weight
// sets, and the groups' runs end within the vertex count; the silhouette's
// indices stay inside its own lists and the mesh's vertices (and, for a
// skinned mesh, its position and edge indices inside the vertex count, since
// skinned queries index the skinned positions); every sub-mesh index is below
// the vertex count and every range lies within its sub-mesh's indices.
//
// The silhouette data is counted and shared by every holder: meshes and the
// baked instances that name it by the same stream id.
#pragma once

#include "driver3d/primitive_set.h"
#include "driver3d/vertex_format.h"
#include "engine/material.h"
#include "engine/model.h"
#include "util/aabbox.h"
#include "util/obs_ptr.h"
#include "util/plane.h"
#include "util/ref_counter.h"
#include "util/smart_ptr.h"
#include "util/stream.h"
#include "util/vector.h"
#include "util/vector4.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Driver3D
{
class CDynamicVertexRange;
class IDriver;
class IVertexBuffer;
} // namespace Driver3D
namespace SL
{
class CShader;
}

namespace Engine
{
class CInstance;
class CProbeInstanceBase;

struct CSilhouetteEdge
{
    uint16_t start = 0, end = 0; // indices into the positions
    int32_t litCount = 0;        // run time only
    int32_t firstFace = 0;
    int32_t lastLitFace = 0; // run time only
};

struct CSilhouetteFace
{
    uint16_t positions[3] = {0, 0, 0};
    uint16_t vertices[3] = {0, 0, 0}; // into the mesh's vertices
    uint16_t edges[3] = {0, 0, 0};
};

class CSilhouetteData : public Util::CRefCounter
{
public:
    static constexpr uint32_t Tag = 0x73696C68; // bytes "hlis"

    std::vector<CSilhouetteEdge> edges;
    std::vector<CSilhouetteFace> faces;
    std::vector<Util::CPlane> planes; // one per face
    std::vector<Util::CVector> positions;

    // Tag, version (at most 0), faces, edges (start, end, first face),
    // planes, positions. Reading refuses (Util::EStreamFormat) a plane count
    // other than the face count and any index outside the lists.
    void serial(Util::IMStream& stream);

    // Mode 0: every face's position indices; mode 1: vertex indices; other
    // modes only resize `out` to three entries per face.
    void getFaceIndices(int mode, std::vector<uint16_t>& out) const;

    // The outline for a light at lightPosition (the data's space): faces with
    // plane value > 0 are lit and their indices (mode 0 positions, 1 vertices)
    // go to `indices`; each edge of exactly one lit face gives a segment,
    // oriented by that face. planes / positions replace the data's own lists
    // when given (same sizes as the faces / at least the indexed positions).
    void getGeometry(int mode, const Util::CVector& lightPosition, std::vector<Util::CVector>& segments,
                     std::vector<uint16_t>& indices, const std::vector<Util::CPlane>* planes = nullptr,
                     const std::vector<Util::CVector>* positions = nullptr);

    // Refuses indices that reach past the lists, or past `vertexCount` for
    // vertex indices (and position and edge-end indices when `skinned`).
    void validate(uint32_t vertexCount, bool skinned) const;
};
typedef Util::CSmartPtr<CSilhouetteData> TSilhouetteRef;

// Shared pointer of silhouette data: the stream id (0 = none), then the
// 'silh' record the first time the object is met; no class name.
void serialSilhouette(Util::IMStream& stream, TSilhouetteRef& data);

struct CSubMesh
{
    Util::CSmartPtr<CMaterialBase> material;
    std::unique_ptr<Driver3D::CDevicePrimitiveSet> deviceSet; // once the buffers exist
    Driver3D::CPrimitiveSet systemSet;                        // emptied then

    static constexpr uint32_t Tag = 0x6D74626C; // bytes "lbtm"
    void serial(Util::IMStream& stream);
};

struct CBoneGroup
{
    uint32_t boneCount = 0; // 1 to 4
    uint16_t bones[4] = {0, 0, 0, 0};
    int32_t spare = 0;          // stored and read back unchanged
    std::vector<float> weights; // boneCount per vertex

    uint32_t getNumVertices() const { return boneCount ? uint32_t(weights.size() / boneCount) : 0; }
};

class CMesh : public IModel
{
public:
    static constexpr uint32_t Tag = 0x6D657368; // bytes "hsem"

    uint8_t materialsReady = 0;
    uint8_t buffersReady = 0;
    std::vector<uint8_t> vertices; // count x stride; kept after upload
    uint32_t vertexCount = 0;
    uint32_t stride = 0;
    uint32_t vertexFormat = 0;
    Driver3D::IVertexBuffer* vertexBuffer = nullptr; // owned
    uint8_t skinned = 0;
    std::vector<CBoneGroup> boneGroups;
    std::vector<std::string> boneNames;
    uint8_t probeListReady = 0;
    std::vector<uint32_t> reflective;
    float layerExtents[4] = {0.f, 0.f, 0.f, 0.f};
    std::vector<CSubMesh> subMeshes;
    Util::CAABBox bbox;
    TSilhouetteRef silhouette;

    explicit CMesh(const std::string& name = std::string()) : IModel(name) {}
    ~CMesh() override;

    // ---- model slots
    std::string getClassName() const override { return "CMesh"; }
    // The 'mesh' record (see the header banner for what reading refuses).
    void serial(Util::IMStream& stream) override;
    CInstance* createInstance(CScene* scene) override;
    bool hasVertexBuffer() const override { return vertexBuffer != nullptr; }
    virtual void renderSubMesh(CSceneRenderContext* ctx, int k, Driver3D::CDynamicVertexRange* range,
                               int skinning, float margin);
    // Silhouette query of the mesh's data (empty outputs without data).
    virtual void getGeometry(int mode, const Util::CVector& lightPosition,
                             std::vector<Util::CVector>& segments, std::vector<uint16_t>& indices,
                             const std::vector<Util::CPlane>* planes = nullptr,
                             const std::vector<Util::CVector>* positions = nullptr);
    // Once per mesh: device buffers, then setupShaders of every material.
    virtual void setupMaterials(CSceneRenderContext* ctx, int skinning);

    void setName(const std::string& newName) { m_name = newName; }
    const Util::CAABBox& getLocalBBox() const { return bbox; }
    uint32_t getVertexFormat() const;
    // The stored material of sub-mesh i (null when stored without one).
    CMaterialBase* getStoredMaterial(int i) const;
    // The material to draw sub-mesh i with: the shared default material when
    // the sub-mesh has none.
    CMaterialBase* getMaterial(int i) const;

    // Once: the managed vertex buffer and every sub-mesh's device set. A
    // buffer the device cannot make is logged once; the mesh then draws nothing.
    void createDeviceBuffers(Driver3D::IDriver* driver);
    // First vertex of the bound buffer; -1 when there is nothing to draw.
    int bindVertexBuffer(Driver3D::IDriver* driver, Driver3D::CDynamicVertexRange* range);
    Driver3D::IVertexBuffer* getVertexBuffer(Driver3D::IDriver* driver);
    void drawGeometry(CSceneRenderContext* ctx, Driver3D::CDynamicVertexRange* range);
    void renderPartGeometry(CSceneRenderContext* ctx, int i, Driver3D::CDynamicVertexRange* range);
    void renderWithShader(CSceneRenderContext* ctx, int i, SL::CShader* shader,
                          Driver3D::CDynamicVertexRange* range);
    void renderMasked(CSceneRenderContext* ctx, Driver3D::CDynamicVertexRange* range, int skinning,
                      CMaterialBase* maskingMaterial);
    bool usesLightMap(CSceneRenderContext* ctx);
    bool isLit(CSceneRenderContext* ctx);

    int getNumProbes(CSceneRenderContext* ctx);
    CProbeInstanceBase* getProbe(int k, CScene* scene, CSceneRenderContext* ctx);
    bool hasReflection(int k, CSceneRenderContext* ctx);
    bool hasRefraction(int k, CSceneRenderContext* ctx);

    // Software skinning of every vertex into `out` (vertexCount x stride
    // bytes); a bone that is gone or outside the table acts as the identity.
    // positionsOut, when given, receives the skinned positions.
    void skinVertices(void* out, const std::vector<Util::CObsPtr<CInstance>>& bones,
                      std::vector<Util::CVector>* positionsOut);
    // The welded positions as (x, y, z, w); empty without silhouette data.
    void getSilhouettePositions(std::vector<Util::CVector4>& out, float w) const;

    void debugDraw(CSceneRenderContext* ctx, Driver3D::CDynamicVertexRange* range);
    // Lines from each vertex along v: 0 tangent, 1 normal, 2 normal x tangent.
    void debugDrawVectors(CSceneRenderContext* ctx, float length, int which);

private:
    void buildReflectiveList(CSceneRenderContext* ctx);
    void drawSubMesh(Driver3D::IDriver* driver, int i, int firstVertex);
    void validateSkinning() const;
    // Refuses (EStreamFormat) a sub-mesh index at or past the vertex count, or
    // a range reaching past its indices: drawn, they read outside the buffers.
    void validateIndices() const;

    bool m_bufferFailureLogged = false;
};
} // namespace Engine

// A mesh placed in a scene, and the bones that skin it.
//
// CMeshInstance answers the instance operations from its mesh; a skinned
// mesh is skinned in the vertex shader (at most MaxShaderBones bones, and no
// visible light of lighting mode 1 or 2 that needs processor-side positions)
// or on the processor into a range of the context's dynamic vertex-buffer
// pool, once per scene frame. An instance of kind 1 was baked into the
// scene's render-block rows: it draws nothing through its mesh and answers
// from its block references, stored box and silhouette data.
//
// Bones and lights are observed, not owned: a bone that is gone (or a bone
// number outside the table) skins as the identity transform.
#pragma once

#include "driver3d/dynamic_vertex_buffer_pool.h"
#include "engine/instance.h"
#include "engine/mesh.h"
#include "util/aabbox.h"
#include "util/obs_ptr.h"
#include "util/plane.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace Engine
{
class CLight;

typedef std::pair<int32_t, int32_t> TBlockPart; // (block, part) of a render-block row
typedef std::vector<TBlockPart> TBlockPartList;

struct CLightBlockList
{
    TBlockPartList parts;
    Util::CObsPtr<CLight> light;
};

class CMeshInstance : public CInstance
{
public:
    static constexpr uint32_t Tag = 0x6D736869; // bytes "ihsm"
    // Bone matrices the skinning vertex shader receives.
    static constexpr size_t MaxShaderBones = 40;

    TBlockPartList blockRefs[5];
    std::vector<CLightBlockList> lightBlockLists;
    TSilhouetteRef silhouette; // kind 1 only
    Util::CAABBox storedBox;   // kind 1 only
    uint64_t skinningStamp = NoStamp;
    Driver3D::CDynamicVertexRange skinnedRange;
    std::vector<Util::CPlane> facePlanes;
    std::vector<uint16_t> faceCorners; // three skinned-position indices per silhouette face
    std::vector<Util::CVector> skinnedPositions;
    uint64_t planesStamp = NoStamp;
    std::vector<Util::CObsPtr<CInstance>> bones;

    explicit CMeshInstance(CMesh* mesh = nullptr);
    // Every live bone drops this instance from its dependants.
    ~CMeshInstance() override;

    CMesh* getMesh() const;

    std::string getClassName() const override { return "CMeshInstance"; }
    // 'mshi': tag, the instance record, five block-reference rows, the shared
    // silhouette pointer, the stored box.
    void serial(Util::IMStream& stream) override;
    // The instance links, then the light block lists and the bones (both held
    // by observer pointers).
    void serialLinks(Util::IMStream& stream) override;

    void computeWorldBBox(Util::CAABBox& box) override;
    int getNumMaterials() const override;
    CMaterialBase* getMaterial(int index) override;
    bool isLit(CSceneRenderContext* ctx) override;
    bool usesLightMap(CSceneRenderContext* ctx) override;
    void renderPartGeometry(CSceneRenderContext* ctx, int part) override;
    void renderWithShader(CSceneRenderContext* ctx, int part, SL::CShader* shader) override;
    void renderBasePass(CSceneRenderContext* ctx, CMaterial* material) override;
    void render(CSceneRenderContext* ctx) override;
    void renderWithWorldMatrix(CSceneRenderContext* ctx, int part, float margin) override;
    void debugDrawVertexVectorA(CSceneRenderContext* ctx, float length) override;
    void debugDrawVertexVectorB(CSceneRenderContext* ctx, float length) override;
    void debugDrawVertexVectorC(CSceneRenderContext* ctx, float length) override;
    void debugDraw(CSceneRenderContext* ctx) override;
    bool canCastShadow() const override { return true; }
    void getGeometry(int mode, CSceneRenderContext* ctx, const Util::CVector& lightPosition,
                     std::vector<Util::CVector>& segments, std::vector<uint16_t>& indices) override;
    uint32_t getNumVertices() const override;
    void getVertexData(std::vector<Util::CVector4>& out, float w) const override;
    void getVertexBuffer(CSceneRenderContext* ctx, int& firstVertex) override;
    int getNumProbes(CSceneRenderContext* ctx) override;
    CProbeInstanceBase* getProbe(int index, CSceneRenderContext* ctx) override;
    float getMaterialFactor(CSceneRenderContext* ctx, bool reflection, bool refraction) override;
    bool hasReflection(int part, CSceneRenderContext* ctx) override;
    bool hasRefraction(int part, CSceneRenderContext* ctx) override;
    bool gatherRenderBlocks(CSceneRenderContext* ctx, CRenderBlockRows* rows, CRowLists& lists) override;
    void addSecondPassBlocks(CRenderBlockRows* rows, CRowLists& lists) override;
    void addLateBlocks(CRenderBlockRows* rows, CRowLists& lists) override;
    uint32_t getVertexFormat() const override;
    bool isSkinned() const override;
    int useShaderSkinning(CSceneRenderContext* ctx) override;

    // Null without skinning or with shader skinning (the context's bone
    // matrices are then filled); else this frame's skinned range.
    Driver3D::CDynamicVertexRange* prepareSkinning(CSceneRenderContext* ctx);
    // The skinned shape's face planes, once per scene frame.
    void updateFacePlanes(CSceneRenderContext* ctx);

private:
    uint64_t currentFrame() const;
    bool isBaked() const { return kind == 1; }
};

// A bone of a skinned mesh: a transform with a small local box.
class CBone : public CInstance
{
public:
    Util::CAABBox localBox;

    CBone() : CInstance(nullptr) {}

    std::string getClassName() const override { return "CBone"; }
    // The instance record, then the local box (minimum, maximum).
    void serial(Util::IMStream& stream) override;
    void computeWorldBBox(Util::CAABBox& box) override { box = localBox.transformed(worldMatrix); }
    bool isRenderable() const override { return false; }
    bool receivesLight() const override { return false; }
    // The local box in green through the device's debug drawing.
    void debugDraw(CSceneRenderContext* ctx) override;
};
} // namespace Engine

// An object placed in a scene: a transformable created from a model, with a
// parent and children, a cached world matrix kept in step with the scene's
// frame, per-render stamps, a life span on the scene's time line, and the
// links to the lights that reach it.
//
// World matrices are brought up to date only by the render's pass over the
// scene's queue of changed transforms: anything that changes a local matrix,
// a parent or the active byte queues the instance and its descendants once
// (invalidateTransform). The hierarchy never holds a cycle: attachChild
// refuses an instance's own ancestor or itself.
//
// The 49 virtual operations keep the order of the original vtable; derived
// instances (meshes, cameras, lights, probes, flares, metaballs, effects)
// override them.
#pragma once

#include "engine/scene_pass_record.h"
#include "engine/transformable.h"
#include "util/matrix3.h"
#include "util/matrix34.h"
#include "util/smart_ptr.h"
#include "util/vector.h"
#include "util/vector4.h"

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Driver3D
{
class IVertexBuffer;
}
namespace SL
{
class CShader;
}

namespace Engine
{
class CLight;
class CLightInfo;
class CMaterial;
class CMaterialBase;
class CProbeInstanceBase;
class CRenderBlockRows;
class CScene;
class CSceneRenderContext;
class IModel;

// x, y, width, height in relative target coordinates (0 to 1, y downwards).
struct CScreenRect
{
    float x = 0.f, y = 0.f, width = 0.f, height = 0.f;
    uint8_t empty = 0;

    // False when this rectangle is empty; else true when both overlap with
    // positive area. The other rectangle's empty flag is not looked at.
    bool intersects(const CScreenRect& other) const;
};

class CInstance : public CTransformable
{
public:
    static constexpr uint32_t Tag = 0x696e7374; // bytes "tsni"
    static constexpr uint64_t NoStamp = ~uint64_t(0);

    int32_t kind = 0; // 1: drawn through the scene's render-block rows
    uint8_t active = 1;
    std::vector<CInstance*> children;
    CInstance* parent = nullptr;
    Util::CMatrix34 worldMatrix = Util::CMatrix34::Identity;
    Util::CMatrix34 invWorldMatrix = Util::CMatrix34::Identity;
    Util::CMatrix34 objectMatrix = Util::CMatrix34::Identity;
    Util::CMatrix34 worldObjectMatrix = Util::CMatrix34::Identity;
    Util::CMatrix3 normalMatrix;
    uint8_t transformPending = 0; // queued in the scene's dirtyTransforms
    uint8_t invWorldDirty = 1;
    uint8_t normalDirty = 1;
    uint8_t worldObjectDirty = 1;
    uint8_t lightFlag1 = 0; // casts shadows
    uint8_t lightFlag2 = 0; // receives shadows
    uint8_t lightsDirty = 1;
    uint64_t visibleStamp = NoStamp;
    Util::CSmartPtr<IModel> model;
    CScene* scene = nullptr; // set by the scene
    std::set<CInstance*> dependents;
    uint8_t hidden = 0;
    uint64_t stampA = NoStamp;
    uint64_t stampB = NoStamp;
    std::vector<std::pair<float, float>> timeIntervals;
    int32_t lightUseCount = 0;
    CLightInfo* lightLinks = nullptr;
    uint8_t lightScratch1 = 0; // linked mark of the lights' own refresh
    uint8_t lightScratch2 = 0; // seen mark of the lights' own refresh
    uint8_t inSecondPass = 0;

    explicit CInstance(IModel* model = nullptr);
    // Tells every linked light that its links changed and deletes the links;
    // leaves the parent and the scene alone (the scene removes instances first).
    ~CInstance() override;

    // ---- slots 1 to 48
    // Equal to the current matrix: nothing; else lights dirty, queued, then stored.
    void setMatrix(const Util::CMatrix34& m) override;
    // Re-keys the scene's name map; outside a scene just sets the name.
    void setName(const std::string& newName) override;
    virtual bool isLight() const { return false; }
    virtual bool isRenderable() const { return true; }
    virtual bool receivesLight() const { return true; }
    virtual bool hasStaticGeometry() const { return true; }
    virtual void preloadResources(CSceneRenderContext* ctx);
    virtual void emptyHook() {}
    virtual bool isTransparent() const { return false; }
    virtual void renderLate(CSceneRenderContext* ctx) {}
    virtual void renderTransparent(CSceneRenderContext* ctx) {}
    virtual bool isExcludedFromBasePass() const { return false; }
    virtual void emptyHookArg(void* argument) {}
    virtual int getNumMaterials() const { return 0; }
    virtual CMaterialBase* getMaterial(int index);
    virtual bool isLit(CSceneRenderContext* ctx) { return false; }
    virtual bool usesLightMap(CSceneRenderContext* ctx) { return false; }
    virtual void renderPartGeometry(CSceneRenderContext* ctx, int part) {}
    virtual void renderWithShader(CSceneRenderContext* ctx, int part, SL::CShader* shader) {}
    virtual void renderBasePass(CSceneRenderContext* ctx, CMaterial* material) {}
    virtual void render(CSceneRenderContext* ctx) {}
    virtual void update(CSceneRenderContext* ctx) {}
    virtual void renderWithWorldMatrix(CSceneRenderContext* ctx, int part, float margin) {}
    virtual void debugDrawVertexVectorA(CSceneRenderContext* ctx, float length) {}
    virtual void debugDrawVertexVectorB(CSceneRenderContext* ctx, float length) {}
    virtual void debugDrawVertexVectorC(CSceneRenderContext* ctx, float length) {}
    virtual void debugDraw(CSceneRenderContext* ctx) {}
    virtual bool canCastShadow() const { return false; }
    virtual void emptyHook3(void* a, void* b, void* c, void* d) {}
    // Processor-side silhouette for a light at lightPosition (object space):
    // outline segments (pairs of points) and the lit faces' indices (mode 0
    // welded positions, 1 vertices).
    virtual void getGeometry(int mode, CSceneRenderContext* ctx, const Util::CVector& lightPosition,
                             std::vector<Util::CVector>& segments, std::vector<uint16_t>& indices)
    {
    }
    virtual uint32_t getNumVertices() const { return 0; }
    // The processor-side positions as (x, y, z, w); nothing by default.
    virtual void getVertexData(std::vector<Util::CVector4>& out, float w) const {}
    // Binds the instance's vertices on the device and gives their first vertex.
    virtual void getVertexBuffer(CSceneRenderContext* ctx, int& firstVertex) {}
    virtual int getNumProbes(CSceneRenderContext* ctx) { return 0; }
    virtual CProbeInstanceBase* getProbe(int index, CSceneRenderContext* ctx) { return nullptr; }
    virtual float getMaterialFactor(CSceneRenderContext* ctx, bool flag, bool secondFlag) { return 0.f; }
    virtual bool hasReflection(int part, CSceneRenderContext* ctx) { return false; }
    virtual bool hasRefraction(int part, CSceneRenderContext* ctx) { return false; }
    // Version byte (0), then the dependents as instance pointers. Reading takes
    // only instances the stream has already read (null entries are skipped);
    // an unknown id or an object of another class throws Util::EStreamFormat,
    // and nothing changes on failure.
    virtual void serialLinks(Util::IMStream& stream);
    virtual bool gatherRenderBlocks(CSceneRenderContext* ctx, CRenderBlockRows* rows, CRowLists& lists)
    {
        return false;
    }
    virtual void addSecondPassBlocks(CRenderBlockRows* rows, CRowLists& lists) {}
    virtual void addLateBlocks(CRenderBlockRows* rows, CRowLists& lists) {}
    virtual uint32_t getVertexFormat() const { return 0; }
    virtual bool isSkinned() const { return false; }
    virtual int useShaderSkinning(CSceneRenderContext* ctx) { return 0; }
    // Parent first when it is pending, then world = parent world x local.
    virtual void updateWorldMatrix();

    // The 'inst' record: tag, the 'xfrm' part, the two light flags, kind,
    // object matrix, time intervals. A short record throws
    // Util::EStreamEndOfData and changes nothing.
    void serial(Util::IMStream& stream) override;

    // ---- hierarchy
    // Throws std::invalid_argument naming both instances when the child is this
    // instance or one of its ancestors (nothing changes then).
    void attachChild(CInstance* child);
    void detachChild(CInstance* child);
    void removeChildAt(size_t index);
    bool isAncestorOrSelf(const CInstance* other) const;
    // Breadth-first, starting with this instance.
    CInstance* findDescendantByName(const std::string& wanted);
    bool isAnimatedInHierarchy() const;

    // ---- transforms
    void invalidateTransform();
    void setActive(uint8_t on);
    const Util::CMatrix34& getWorldMatrix() const { return worldMatrix; }
    const Util::CMatrix34& getInvWorldMatrix();
    const Util::CMatrix34& getWorldObjectMatrix();
    const Util::CMatrix3& getNormalMatrix();
    // Device world matrix and the shading context's per-object matrices.
    void setupWorldMatrix(CSceneRenderContext* ctx);
    // Screen rectangle of the world box in the context's view; false when no
    // part of the box lies in front of the near plane.
    bool computeScreenRect(CSceneRenderContext* ctx, CScreenRect& rect);

    // ---- stamps and time
    bool isVisibleThisFrame() const;
    void markVisible();
    bool hasStampA() const;
    bool hasStampB() const;
    void setStampA();
    void setStampB();
    // True without intervals or at scene time -1; else when an interval holds
    // the time (either order, bounds inclusive).
    bool isActiveAtSceneTime() const;

    // ---- lights
    void invalidateLights() { lightsDirty = 1; }
    void incLightUseCount() { ++lightUseCount; }
    void decLightUseCount() { --lightUseCount; }
    void addDependent(CInstance* instance) { dependents.insert(instance); }
    void removeDependent(CInstance* instance) { dependents.erase(instance); }
    CLightInfo* findActiveLightLink() const;
    bool hasLitDynamicLight(CSceneRenderContext* ctx) const;
    void clearLinkFlags();
    // Creates, keeps and drops the links to the lights whose bounds meet the
    // world box; only for instances that receive light and are lit.
    void refreshLightLinks(CSceneRenderContext* ctx);

    // Names the lights use.
    uint8_t& castsShadows() { return lightFlag1; }
    uint8_t& receivesShadows() { return lightFlag2; }
    uint8_t& linkedMark() { return lightScratch1; }
    uint8_t& seenMark() { return lightScratch2; }
    const Util::CVector& getWorldPosition() const { return worldMatrix.t; }
    std::string describe() const;
};
} // namespace Engine

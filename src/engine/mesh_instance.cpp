/*
 * Places a mesh in a scene in one of two forms. A baked instance has its geometry in the scene's
 * shared render blocks and keeps references to their parts, its own silhouette and a stored box;
 * the others draw through the shared mesh. Skinned meshes are deformed in the vertex shader, from
 * bone matrices put into the shading context, or on the processor, into a dynamic vertex range.
 * prepareSkinning makes that choice ahead of the draws, and frame stamps keep the processor's
 * vertices and the face planes from being redone within a frame.
 */
#include "engine/mesh_instance.h"

#include "driver3d/driver.h"
#include "driver3d/util3d.h"
#include "engine/frustum.h"
#include "engine/light.h"
#include "engine/material.h"
#include "engine/render_block_rows.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "util/bounding_box.h"
#include "util/rgba.h"
#include "util/stream.h"

#include <cstring>

namespace Engine
{
CMeshInstance::CMeshInstance(CMesh* mesh) : CInstance(mesh) {}

CMeshInstance::~CMeshInstance()
{
    // Bones are observed, not owned. Those still alive must drop this instance from their
    // dependents before it goes; the ones already gone read as null.
    for (Util::CObsPtr<CInstance>& bone : bones)
        if (CInstance* live = bone.get())
            live->removeDependent(this);
}

// Null when there is no model or the model isn't a CMesh, so callers have to test the result.
CMesh* CMeshInstance::getMesh() const
{
    return dynamic_cast<CMesh*>(model.get());
}

uint64_t CMeshInstance::currentFrame() const
{
    return scene ? scene->frameCounter : 0;
}

// ---------------------------------------------------------------- stored form

void CMeshInstance::serial(Util::IMStream& stream)
{
    stream.serialTag(Tag);
    CInstance::serial(stream);
    for (TBlockPartList& row : blockRefs)
        stream.serialVector(row);
    serialSilhouette(stream, silhouette);
    storedBox.serial(stream);
}

void CMeshInstance::serialLinks(Util::IMStream& stream)
{
    CInstance::serialLinks(stream);

    uint32_t count = uint32_t(lightBlockLists.size());
    stream.serial(count);
    if (stream.isReading())
    {
        stream.checkReadCount(count, 12);
        lightBlockLists.assign(count, CLightBlockList());
    }
    for (CLightBlockList& list : lightBlockLists)
    {
        stream.serialVector(list.parts);
        CLight* light = list.light.get();
        // The observing pointer is streamed through a plain one and then set again: a light that
        // is gone is written as null, and on reading the loaded pointer is stored.
        stream.serialPtr(light);
        list.light = light;
    }

    count = uint32_t(bones.size());
    stream.serial(count);
    if (stream.isReading())
    {
        stream.checkReadCount(count, 8);
        bones.assign(count, Util::CObsPtr<CInstance>());
    }
    // A null bone keeps its slot, because the position in this array is also the index of its
    // matrix in prepareSkinning.
    for (Util::CObsPtr<CInstance>& bone : bones)
    {
        CInstance* instance = bone.get();
        stream.serialPtr(instance);
        bone = instance;
    }
}

// ---------------------------------------------------------------- box

void CMeshInstance::computeWorldBBox(Util::CAABBox& box)
{
    CMesh* mesh = getMesh();
    if (isBaked())
    {
        box = storedBox;
        return;
    }
    if (!mesh)
    {
        box = Util::CAABBox(worldMatrix.t, worldMatrix.t);
        return;
    }
    if (!mesh->skinned)
    {
        box = mesh->getLocalBBox().transformed(worldMatrix);
        return;
    }
    clearLinkFlags();
    Util::CBoundingBox all;
    // A skinned shape follows its bones, so the mesh's local box doesn't describe it; the world
    // boxes of the live bones are merged instead. With nothing merged the result is a default box.
    for (Util::CObsPtr<CInstance>& bone : bones)
        if (CInstance* live = bone.get())
            all.merge(live->getWorldBBox(), all);
    box = all.empty ? Util::CAABBox() : all.box;
    invalidateLights();
}

// ---------------------------------------------------------------- materials and draws

int CMeshInstance::getNumMaterials() const
{
    CMesh* mesh = getMesh();
    return mesh ? int(mesh->subMeshes.size()) : 0;
}

CMaterialBase* CMeshInstance::getMaterial(int index)
{
    CMesh* mesh = getMesh();
    CMaterialBase* material = mesh ? mesh->getStoredMaterial(index) : nullptr;
    // The mesh is asked for its stored material because CMesh::getMaterial would already answer
    // with the default, and the base class would never get its turn.
    return material ? material : CInstance::getMaterial(index);
}

bool CMeshInstance::isLit(CSceneRenderContext* ctx)
{
    if (isBaked())
        return !blockRefs[0].empty();
    CMesh* mesh = getMesh();
    return mesh && mesh->isLit(ctx);
}

bool CMeshInstance::usesLightMap(CSceneRenderContext* ctx)
{
    CMesh* mesh = getMesh();
    return mesh && mesh->usesLightMap(ctx);
}

void CMeshInstance::renderPartGeometry(CSceneRenderContext* ctx, int part)
{
    if (CMesh* mesh = getMesh())
        mesh->renderPartGeometry(ctx, part, prepareSkinning(ctx));
}

void CMeshInstance::renderWithShader(CSceneRenderContext* ctx, int part, SL::CShader* shader)
{
    if (CMesh* mesh = getMesh())
        mesh->renderWithShader(ctx, part, shader, prepareSkinning(ctx));
}

void CMeshInstance::renderBasePass(CSceneRenderContext* ctx, CMaterial* material)
{
    CMesh* mesh = getMesh();
    if (!mesh)
        return;
    // Skinning comes first, since it may write the bone matrices for the shaders.
    // useShaderSkinning then repeats the test made inside prepareSkinning, so that the shader
    // variant fits the vertices.
    Driver3D::CDynamicVertexRange* range = prepareSkinning(ctx);
    mesh->renderMasked(ctx, range, useShaderSkinning(ctx), material);
}

void CMeshInstance::render(CSceneRenderContext* ctx)
{
    if (CMesh* mesh = getMesh())
        mesh->drawGeometry(ctx, prepareSkinning(ctx));
}

void CMeshInstance::renderWithWorldMatrix(CSceneRenderContext* ctx, int part, float margin)
{
    CMesh* mesh = getMesh();
    if (isBaked() || !mesh)
        return;
    Driver3D::CDynamicVertexRange* range = prepareSkinning(ctx);
    setupWorldMatrix(ctx);
    mesh->renderSubMesh(ctx, part, range, useShaderSkinning(ctx), margin);
}

void CMeshInstance::debugDrawVertexVectorA(CSceneRenderContext* ctx, float length)
{
    CMesh* mesh = getMesh();
    if (isBaked() || !mesh)
        return;
    ctx->driver->setWorldMatrix(worldMatrix);
    mesh->debugDrawVectors(ctx, length, 0);
}

void CMeshInstance::debugDrawVertexVectorB(CSceneRenderContext* ctx, float length)
{
    CMesh* mesh = getMesh();
    if (isBaked() || !mesh)
        return;
    ctx->driver->setWorldMatrix(worldMatrix);
    mesh->debugDrawVectors(ctx, length, 1);
}

void CMeshInstance::debugDrawVertexVectorC(CSceneRenderContext* ctx, float length)
{
    CMesh* mesh = getMesh();
    if (isBaked() || !mesh)
        return;
    ctx->driver->setWorldMatrix(worldMatrix);
    mesh->debugDrawVectors(ctx, length, 2);
}

void CMeshInstance::debugDraw(CSceneRenderContext* ctx)
{
    CMesh* mesh = getMesh();
    if (isBaked() || !mesh)
        return;
    Driver3D::CDynamicVertexRange* range = prepareSkinning(ctx);
    ctx->driver->setWorldMatrix(worldMatrix);
    mesh->debugDraw(ctx, range);
}

// ---------------------------------------------------------------- geometry for the lights

void CMeshInstance::getGeometry(int mode, CSceneRenderContext* ctx, const Util::CVector& lightPosition,
                                std::vector<Util::CVector>& segments, std::vector<uint16_t>& indices)
{
    CMesh* mesh = getMesh();
    if (isBaked())
    {
        if (silhouette)
            silhouette->getGeometry(mode, lightPosition, segments, indices);
        else
        {
            segments.clear();
            indices.clear();
        }
        return;
    }
    if (!mesh)
    {
        segments.clear();
        indices.clear();
        return;
    }
    if (mesh->skinned && mesh->silhouette)
    {
        // The planes and positions of the current pose replace the stored ones. Mode 0 is passed
        // whatever the caller asked for, so the returned indices address skinnedPositions, as the
        // edges do.
        updateFacePlanes(ctx);
        mesh->getGeometry(0, lightPosition, segments, indices, &facePlanes, &skinnedPositions);
        return;
    }
    mesh->getGeometry(mode, lightPosition, segments, indices);
}

// Works out the planes once per frame, however many lights ask. prepareSkinning runs first because
// it may already collect skinnedPositions while it builds the vertices to draw.
void CMeshInstance::updateFacePlanes(CSceneRenderContext* ctx)
{
    CMesh* mesh = getMesh();
    if (!mesh || !mesh->silhouette || planesStamp == currentFrame())
        return;
    prepareSkinning(ctx);
    if (skinnedPositions.size() != mesh->vertexCount)
    {
        // Skinned in the vertex shader this frame: the lights still need the
        // processor-side shape.
        std::vector<uint8_t> scratch(mesh->vertices.size());
        mesh->skinVertices(scratch.data(), bones, &skinnedPositions);
    }
    const CSilhouetteData& data = *mesh->silhouette;
    // Corner indices don't change with the pose, so they are fetched once and kept; face 2 has
    // entries 6, 7 and 8. They index skinnedPositions without a test, which relies on
    // CSilhouetteData::validate having limited them to the vertex count.
    if (faceCorners.empty())
    {
        data.getFaceIndices(0, faceCorners);
        facePlanes.resize(data.faces.size());
    }
    for (size_t f = 0; f < facePlanes.size(); ++f)
        facePlanes[f] =
            planeFromPoints(skinnedPositions[faceCorners[3 * f]], skinnedPositions[faceCorners[3 * f + 1]],
                            skinnedPositions[faceCorners[3 * f + 2]]);
    planesStamp = currentFrame();
}

uint32_t CMeshInstance::getNumVertices() const
{
    if (isBaked())
        return silhouette ? uint32_t(silhouette->positions.size()) : 0;
    CMesh* mesh = getMesh();
    if (!mesh)
        return 0;
    if (mesh->skinned)
        return mesh->vertexCount;
    return mesh->silhouette ? uint32_t(mesh->silhouette->positions.size()) : 0;
}

// For a skinned mesh this copies skinnedPositions as they stand and does no skinning, so
// prepareSkinning or updateFacePlanes has to have filled them before.
void CMeshInstance::getVertexData(std::vector<Util::CVector4>& out, float w) const
{
    out.clear();
    CMesh* mesh = getMesh();
    const std::vector<Util::CVector>* positions = nullptr;
    if (isBaked())
        positions = silhouette ? &silhouette->positions : nullptr;
    else if (mesh && mesh->skinned)
        positions = &skinnedPositions;
    else if (mesh)
    {
        mesh->getSilhouettePositions(out, w);
        return;
    }
    if (!positions)
        return;
    out.reserve(positions->size());
    for (const Util::CVector& p : *positions)
        out.emplace_back(p.x, p.y, p.z, w);
}

void CMeshInstance::getVertexBuffer(CSceneRenderContext* ctx, int& firstVertex)
{
    firstVertex = 0;
    Driver3D::IDriver* driver = ctx->driver;
    if (isBaked())
    {
        CRenderBlockRows* rows = scene ? scene->renderBlockRows : nullptr;
        if (!rows || blockRefs[0].empty())
            return;
        const int32_t block = blockRefs[0].front().first;
        if (block >= 0 && size_t(block) < rows->rows[0].size())
        {
            rows->rows[0][block]->moveRawVertices();
            rows->rows[0][block]->vertexBuffer.getVertexBuffer(driver);
        }
        return;
    }
    CMesh* mesh = getMesh();
    if (!mesh)
        return;
    if (mesh->skinned)
    {
        // A null range means that skinning is left to the shader or that the lock failed; the
        // mesh's own unskinned buffer is then bound below.
        if (Driver3D::CDynamicVertexRange* range = prepareSkinning(ctx))
        {
            range->getVertexBuffer(driver);
            firstVertex = range->getFirstVertex();
            return;
        }
    }
    if (Driver3D::IVertexBuffer* buffer = mesh->getVertexBuffer(driver))
        driver->setVertexBuffer(buffer);
}

// ---------------------------------------------------------------- probes

int CMeshInstance::getNumProbes(CSceneRenderContext* ctx)
{
    CMesh* mesh = getMesh();
    return isBaked() || !mesh ? 0 : mesh->getNumProbes(ctx);
}

CProbeInstanceBase* CMeshInstance::getProbe(int index, CSceneRenderContext* ctx)
{
    CMesh* mesh = getMesh();
    return isBaked() || !mesh ? nullptr : mesh->getProbe(index, scene, ctx);
}

// The index is 0 for neither, 1 for reflection, 2 for refraction and 3 for both. The extents are
// gathered when the mesh builds its reflective list, so a call such as getNumProbes has to come
// earlier.
float CMeshInstance::getMaterialFactor(CSceneRenderContext* ctx, bool reflection, bool refraction)
{
    CMesh* mesh = getMesh();
    if (isBaked() || !mesh)
        return 0.f;
    return mesh->layerExtents[(reflection ? 1 : 0) + (refraction ? 2 : 0)];
}

bool CMeshInstance::hasReflection(int part, CSceneRenderContext* ctx)
{
    CMesh* mesh = getMesh();
    return !isBaked() && mesh && mesh->hasReflection(part, ctx);
}

bool CMeshInstance::hasRefraction(int part, CSceneRenderContext* ctx)
{
    CMesh* mesh = getMesh();
    return !isBaked() && mesh && mesh->hasRefraction(part, ctx);
}

// ---------------------------------------------------------------- render blocks

bool CMeshInstance::gatherRenderBlocks(CSceneRenderContext* ctx, CRenderBlockRows* rows, CRowLists& lists)
{
    // False tells the caller that nothing was queued here.
    if (!isBaked() || !rows)
        return false;
    for (const TBlockPart& pair : blockRefs[0])
        rows->addVisiblePart(lists, 0, pair);
    if (!blockRefs[1].empty())
    {
        queueBlockPrimitives(rows, lists, 1, blockRefs[1]);
        setStampA();
    }
    for (const TBlockPart& pair : blockRefs[4])
        rows->addVisiblePart(lists, 4, pair);
    // Parts tied to one light join row 1 only while that light exists and has its dynamic shadows
    // active.
    for (const CLightBlockList& list : lightBlockLists)
    {
        CLight* light = list.light.get();
        if (!light || !light->dynamicShadowsActive)
            continue;
        for (const TBlockPart& pair : list.parts)
            rows->addVisiblePart(lists, 1, pair);
        setStampA();
    }
    setStampB();
    return true;
}

void CMeshInstance::addSecondPassBlocks(CRenderBlockRows* rows, CRowLists& lists)
{
    if (!rows)
        return;
    for (const TBlockPart& pair : blockRefs[0])
        rows->addVisiblePart(lists, 0, pair);
}

// Queues rows 2 and 3, which gatherRenderBlocks passes over.
void CMeshInstance::addLateBlocks(CRenderBlockRows* rows, CRowLists& lists)
{
    if (!rows)
        return;
    for (const TBlockPart& pair : blockRefs[2])
        rows->addVisiblePart(lists, 2, pair);
    for (const TBlockPart& pair : blockRefs[3])
        rows->addVisiblePart(lists, 3, pair);
}

// ---------------------------------------------------------------- skinning

uint32_t CMeshInstance::getVertexFormat() const
{
    CMesh* mesh = getMesh();
    return isBaked() || !mesh ? 0 : mesh->getVertexFormat();
}

bool CMeshInstance::isSkinned() const
{
    CMesh* mesh = getMesh();
    return !isBaked() && mesh && mesh->skinned;
}

int CMeshInstance::useShaderSkinning(CSceneRenderContext* ctx)
{
    // The shader takes over only when the bones fit its limit and no dynamic light falls on the
    // instance; with such a light the processor collects the positions while it skins.
    return isSkinned() && bones.size() <= MaxShaderBones && !hasLitDynamicLight(ctx) ? 1 : 0;
}

// Returns the range with the skinned vertices, or null when the mesh's own buffer is to be drawn:
// for a rigid mesh, for shader skinning, or after a failed lock. Call it before shader setup, so
// that the bone matrices are in place.
Driver3D::CDynamicVertexRange* CMeshInstance::prepareSkinning(CSceneRenderContext* ctx)
{
    if (!isSkinned())
        return nullptr;
    CMesh* mesh = getMesh();
    if (useShaderSkinning(ctx))
    {
        std::vector<Util::CMatrix34>& matrices = ctx->shadingContext.boneMatrices;
        // The context is shared with other instances that write their own matrices, so these are
        // filled at each call and no stamp applies. A missing bone gets the identity, which keeps
        // the later indices in place.
        matrices.resize(bones.size());
        for (size_t i = 0; i < bones.size(); ++i)
        {
            CInstance* bone = bones[i].get();
            matrices[i] = bone ? bone->getWorldObjectMatrix() : Util::CMatrix34::Identity;
        }
        return nullptr;
    }
    const uint64_t frame = currentFrame();
    if (skinningStamp == frame && skinnedRange.getHolder())
        return &skinnedRange;
    // A range belongs to the pool frame it was allocated in, so an older one is replaced before
    // anything is written. One from the current frame is filled again in place.
    if (!skinnedRange.getHolder() || skinnedRange.getFrame() != ctx->vertexBufferPool.getFrame())
        skinnedRange = ctx->vertexBufferPool.alloc(mesh->vertexFormat, mesh->vertexCount);
    uint8_t* base = static_cast<uint8_t*>(skinnedRange.lock());
    if (!base)
    {
        skinnedRange.unlock();
        return nullptr;
    }
    const bool wantPositions = hasLitDynamicLight(ctx);
    // The lock gives the start of the buffer, not of the range: with first vertex 100 and a stride
    // of 32, writing starts at byte 3200. Positions are collected only when a dynamic light needs
    // them.
    mesh->skinVertices(base + size_t(skinnedRange.getFirstVertex()) * mesh->stride, bones,
                       wantPositions ? &skinnedPositions : nullptr);
    skinnedRange.unlock();
    // Stamped only after success, so a failed lock is tried again at the next call.
    skinningStamp = frame;
    return &skinnedRange;
}

// ---------------------------------------------------------------- bones

void CBone::serial(Util::IMStream& stream)
{
    CInstance::serial(stream);
    localBox.serial(stream);
}

void CBone::debugDraw(CSceneRenderContext* ctx)
{
    Driver3D::IDriver* driver = ctx->driver;
    // localBox is in the bone's own space, so the world matrix has to be set before the box is
    // drawn.
    driver->setWorldMatrix(worldMatrix);
    if (CUtil3D* util = driver->getUtil3D())
        util->drawBox(localBox, Util::CRGBA::fromUint32(0xFF00FF00));
}
} // namespace Engine

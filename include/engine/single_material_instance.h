// An instance without model that draws its own geometry with one material
// (the metaball systems). It answers the material-related instance operations
// from that material and routes every draw to render, which the derived class
// supplies together with computeWorldBBox.
//
// Serial form: the instance record, then the material as a polymorphic
// pointer; no tag, no version. A stored null pointer keeps the current
// material, so the instance always has one.
#pragma once

#include "engine/instance.h"
#include "engine/material.h"
#include "util/smart_ptr.h"

namespace Engine
{
class CSingleMaterialInstance : public CInstance
{
public:
    Util::CSmartPtr<CMaterialBase> material;

    // The material is a CMaterial whose diffuse colour is the null pattern.
    CSingleMaterialInstance();

    void preloadResources(CSceneRenderContext* ctx) override;
    int getNumMaterials() const override { return 1; }
    CMaterialBase* getMaterial(int index) override { return material; }
    bool isLit(CSceneRenderContext* ctx) override;
    bool usesLightMap(CSceneRenderContext* ctx) override;
    void renderPartGeometry(CSceneRenderContext* ctx, int part) override { render(ctx); }
    void renderWithShader(CSceneRenderContext* ctx, int part, SL::CShader* shader) override;
    void renderBasePass(CSceneRenderContext* ctx, CMaterial* maskingMaterial) override;
    void renderWithWorldMatrix(CSceneRenderContext* ctx, int part, float margin) override;
    int getNumProbes(CSceneRenderContext* ctx) override;
    CProbeInstanceBase* getProbe(int index, CSceneRenderContext* ctx) override;
    float getMaterialFactor(CSceneRenderContext* ctx, bool reflection, bool refraction) override;
    bool hasReflection(int part, CSceneRenderContext* ctx) override;
    bool hasRefraction(int part, CSceneRenderContext* ctx) override;

    void serial(Util::IMStream& stream) override;

protected:
    const CMaterialDesc& description(CSceneRenderContext* ctx) { return material->getDescription(ctx); }
};
} // namespace Engine

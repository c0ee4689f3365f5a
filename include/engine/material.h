// Materials: a description of a surface (colour nodes, normal map, light maps,
// reflection and refraction layers, blending and alpha test) turned into
// compiled shaders, one per lighting case and per skinning mode (0: no shader
// skinning, 1: skinning in the vertex shader).
//
// Caches: every getter fills its entry on first request and returns it
// unchanged afterwards; only releaseShaders (every cache, the indirect
// shaders and the mask map included) or destruction empties them. The
// description is never copied into a cache, so a changed description only
// affects shaders built afterwards; the per-call state-block adjustments of
// the getters follow the description on every call.
//
// Hot path: the getters on filled caches run for every material part of every
// frame; they allocate nothing.
#pragma once

#include "sl/node.h"
#include "sl/shader.h"
#include "sl/shader_build.h"
#include "util/obs_ptr.h"
#include "util/ref_counter.h"
#include "util/smart_ptr.h"
#include "util/stream.h"
#include "util/streamable.h"
#include "util/vector.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Driver3D
{
class CStateBlock;
class CTexture;
} // namespace Driver3D

namespace Engine
{
class CProbeInstanceBase;
class CScene;
class CSceneRenderContext;

typedef Util::CSmartPtr<SL::CNode> TNodeRef;
typedef Util::CSmartPtr<SL::CShader> TShaderRef;

// The description of a surface; a plain record copied member by member.
// A null node means the field is absent.
struct CMaterialDesc
{
    struct Layer
    {
        uint8_t on = 0;
        float opacity = 0.f;
        int32_t glossMode = 0; // layer blend kind (setupLayerStateBlock)
        TNodeRef glossMap;
        TNodeRef color;
        float lastFloat = 0.f; // reflection: bump factor; refraction: index of refraction
    };

    uint8_t lighted = 1;
    uint8_t transparent = 0;
    uint8_t doubleSided = 0;
    uint8_t forceZWrite = 0;
    uint8_t alphaTest = 0;
    uint8_t alphaTestThreshold = 128;
    uint8_t colorWriteMask = 15;
    int32_t srcBlend = 1; // blend-factor codes of the state block
    int32_t dstBlend = 1;
    int32_t blendOp = 0;
    TNodeRef ambient;
    TNodeRef emissive;
    TNodeRef diffuse;
    TNodeRef lightmapAlphaTest;
    TNodeRef normal; // tangent-space normal-map texel
    TNodeRef dudv;
    uint8_t specularOn = 0;
    TNodeRef gloss;
    TNodeRef specularityMap;
    float specularity = 0.5f;
    Util::CSmartPtr<Driver3D::CTexture> anisoTexture;
    TNodeRef precomputedAmbientFactor;
    TNodeRef indirectLightingFactor;
    TNodeRef directLightingFactor;
    Layer reflection;
    Layer refraction;
    TNodeRef customEnvMap;
    int32_t customEnvMapGlossMode = 0;
    float chromaticAberration = 0.f;
    // Names the material in messages about its shaders; empty when it has no
    // name of its own.
    std::string name;

    // 0, raised to the reflection bump factor (reflection on, flag set,
    // factor above 0), then to the index of refraction (refraction on, flag
    // set, index above the value so far).
    float getLayerExtent(bool withReflection, bool withRefraction) const;

    // Names the lights use for the lit record.
    uint8_t isEnabled() const { return lighted; }
    uint8_t isExcludedFromLightPasses() const { return transparent; }
    uint8_t isTwoSided() const { return doubleSided; }
    SL::CNode* getSpecularColor() const { return gloss; }
    SL::CNode* getSpecularityNode() const { return specularityMap; }
    Driver3D::CTexture* getLightingLookupTexture() const { return anisoTexture; }
    SL::CNode* getExtraFactor() const { return directLightingFactor; }
};

// The radiosity basis B0, B1, B2 of the light maps (unit vectors, tangent
// space), computed once.
const Util::CVector* radiosityBasis();

class CMaterialBase : public Util::CRefCounter, public Util::IStreamable
{
public:
    static constexpr uint32_t Tag = 0x6D617462; // bytes "btam"
    static constexpr int LitShaderCount = 576;

    // Per-light shader slots of the light code (a + 9 b).
    class CLitMaterial : public Util::CRefCounter
    {
    public:
        Util::CObsPtr<Util::CObsPtrTarget> light; // the light these slots belong to
        TShaderRef shaders[LitShaderCount];
    };

    // Masked shaders of one mask node; the entry keeps the node alive so that
    // its address cannot be reused by another tree while it is a key.
    struct CMaskEntry
    {
        TNodeRef node;
        TShaderRef shaders[2];
    };

    std::string probeName;
    std::unique_ptr<Util::CObsPtr<CProbeInstanceBase>> probe;
    uint8_t probeResolved = 0;
    Util::CSmartPtr<Driver3D::CTexture> texture;
    int32_t spareIndex = -1;
    Util::CSmartPtr<Driver3D::CTexture> lightMaps[3];
    int32_t lightMapSet = -1; // -1: no light map
    std::vector<Util::CSmartPtr<CLitMaterial>> litMaterials[2];
    TShaderRef maskedShaders[2];
    TShaderRef lightMapShaders[2];
    TShaderRef indirectShaders[2];
    TShaderRef blendedShaders[2];
    std::map<const SL::CNode*, CMaskEntry> maskShaders;
    TShaderRef reflectionLayers[2];
    TShaderRef refractionLayers[2];
    TShaderRef customEnvMapShaders[2];

    CMaterialBase();
    ~CMaterialBase() override;
    CMaterialBase(const CMaterialBase&) = delete;
    CMaterialBase& operator=(const CMaterialBase&) = delete;

    // ---- slots 1 to 5
    virtual CMaterialBase* clone() const = 0;
    virtual void emptyHook() {}
    virtual const CMaterialDesc& getDescription(CSceneRenderContext* ctx) = 0;
    virtual bool equals(const CMaterialBase& other) const = 0;
    // Low word: the first word of the class id.
    virtual uint64_t getClassId() const = 0;

    // 'matb': tag, version (at most 1), probe name, texture pointer, spare
    // index, then in version 1 the light-map set and the three light maps.
    // A newer version throws Util::EVersionException, a short record
    // Util::EStreamEndOfData, a texture pointer to another class
    // Util::EStreamFormat.
    void serial(Util::IMStream& stream) override;

    bool hasSameSettings(const CMaterialBase& other) const;
    bool usesLightMap(CSceneRenderContext* ctx);
    void copyBaseTo(CMaterialBase& other) const;

    // ---- trees (new nodes, count 0; null for "no node")
    SL::CNode* buildNormalTree(CSceneRenderContext* ctx, bool tangents);
    SL::CNode* buildLightMapTree(CSceneRenderContext* ctx);
    SL::CNode* buildIndirectLightTree(CSceneRenderContext* ctx, bool tangents);

    // ---- shaders (owned by the caches; never null except the layers)
    SL::CShader* getLightMapShader(CSceneRenderContext* ctx, uint32_t vertexFormat, int skinning);
    SL::CShader* getIndirectLightShader(CSceneRenderContext* ctx, uint32_t vertexFormat, int skinning,
                                        bool tangents);
    SL::CShader* getBlendedShader(CSceneRenderContext* ctx, uint32_t vertexFormat, int skinning);
    SL::CShader* getMaskedShader(CSceneRenderContext* ctx, uint32_t vertexFormat, int skinning,
                                 SL::CNode* mask, uint8_t alphaRef);
    SL::CShader* getCustomEnvMapShader(CSceneRenderContext* ctx, uint32_t vertexFormat, int skinning);
    // Null when the context's image is a volume texture or there is no image
    // (then nothing is cached).
    SL::CShader* getReflectionParam(CSceneRenderContext* ctx, uint32_t vertexFormat, int skinning);
    SL::CShader* getRefractionParam(CSceneRenderContext* ctx, uint32_t vertexFormat, int skinning);

    // Builds and prepares what the description needs, prepares the textures
    // of its nodes and uploads the aniso texture and the material's texture.
    void setupShaders(CSceneRenderContext* ctx, uint32_t vertexFormat, int skinning);
    // The scene's probe named by probeName, looked up once, then observed.
    CProbeInstanceBase* findProbe(CScene* scene);
    // Drops every cached shader of both skinning modes, the mask map included.
    void releaseShaders();

    // Names the lights use.
    const CMaterialDesc& getLitMaterial(CSceneRenderContext* ctx) { return getDescription(ctx); }
    SL::CNode* buildBaseColorTree(CSceneRenderContext* ctx, bool staticGeometry)
    {
        return buildNormalTree(ctx, staticGeometry);
    }
    int32_t getTexCoordSet() const { return spareIndex; }

protected:
    SL::CShaderBuildOptions buildOptions(CSceneRenderContext* ctx, const CMaterialDesc& d,
                                         uint32_t vertexFormat, int skinning, bool withNormal) const;
    // The options of the layer shaders (skinning with normals): the skinning
    // block skins the normal and tangent only when the program reads them.
    SL::CShaderBuildOptions layerOptions(CSceneRenderContext* ctx, const CMaterialDesc& d,
                                         uint32_t vertexFormat, int skinning, SL::CNode* root) const;
    SL::CShader* getLayer(CSceneRenderContext* ctx, uint32_t vertexFormat, int skinning, bool refraction);
    void buildCubeLayerShader(CSceneRenderContext* ctx, const CMaterialDesc& d, SL::CShaderTexture* texture,
                              bool refraction, uint32_t vertexFormat, int skinning, TShaderRef& entry);
    void buildPlanarLayerShader(CSceneRenderContext* ctx, const CMaterialDesc& d, SL::CShaderTexture* texture,
                                bool refraction, uint32_t vertexFormat, int skinning, TShaderRef& entry);
    void finishLayer(CSceneRenderContext* ctx, const CMaterialDesc::Layer& layer, SL::CNode* t,
                     uint32_t vertexFormat, int skinning, TShaderRef& entry);
};

// A material with an embedded description; never equal to another material.
class CMaterial : public CMaterialBase
{
public:
    static constexpr uint32_t Tag = 0x6D61746C; // bytes "ltam"
    static constexpr uint32_t ClassIdFirst = 0x63EF1143;
    static constexpr uint32_t ClassIdSecond = 0x7B8C3213;

    CMaterialDesc desc;

    CMaterial() = default;
    explicit CMaterial(const CMaterialDesc& description) : desc(description) {}

    CMaterialBase* clone() const override;
    const CMaterialDesc& getDescription(CSceneRenderContext* ctx) override { return desc; }
    bool equals(const CMaterialBase& other) const override { return false; }
    uint64_t getClassId() const override { return uint64_t(ClassIdSecond) << 32 | ClassIdFirst; }
    std::string getClassName() const override { return "CMaterial"; }
    // 'matl' tag, then the 'matb' record; the description is not stored.
    void serial(Util::IMStream& stream) override;
};

// A material whose diffuse colour is the null pattern.
class CNullMaterial : public CMaterial
{
public:
    static constexpr uint32_t ClassIdFirst = 0x4C3F52CF;
    static constexpr uint32_t ClassIdSecond = 0x27B73A64;

    CNullMaterial();

    // A new default null material: nothing is copied.
    CMaterialBase* clone() const override { return new CNullMaterial; }
    bool equals(const CMaterialBase& other) const override
    {
        return hasSameSettings(other) && getClassId() == other.getClassId();
    }
    uint64_t getClassId() const override { return uint64_t(ClassIdSecond) << 32 | ClassIdFirst; }
    std::string getClassName() const override { return "CNullMaterial"; }
    // The 'matb' record alone.
    void serial(Util::IMStream& stream) override { CMaterialBase::serial(stream); }
};

// The default material shared by every instance and by sub-meshes stored
// without one (made on first use, kept for the program's life).
CMaterialBase* getDefaultMaterial();

// combineChannels(node, node, node, alpha): the node's rgb with alpha's alpha.
SL::CNode* makeReplicatedNode(SL::CNode* node, SL::CNode* alpha);

// Mode 0: nothing. Mode 1: the skinning block as the options' pre-shader code
// and a bone array "BoneMatrixArray" among their pre-shader parameters; with
// `withNormal` the normal and tangent are skinned too.
void buildSkinningVertexCode(int skinning, SL::CShaderBuildOptions& options, bool withNormal);

// Blending on; kind 0: source alpha / inverse source alpha; 1: source alpha /
// one; 2: destination colour / one; other kinds keep the factor codes.
void setupLayerStateBlock(Driver3D::CStateBlock& block, int kind);

// The layer's opacity and gloss map applied to colour node t (new node, or t).
SL::CNode* scaleByLayerFactor(const CMaterialDesc::Layer& layer, SL::CNode* t);
} // namespace Engine

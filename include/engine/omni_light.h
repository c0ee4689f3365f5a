// The scene's direct light: a point light (kind 0, "omni") or a spot light
// (kind 1) with a colour, a radius, an optional light material giving its
// shade tree and, for the spot kind, a frustum in light space, a projected
// texture and a shadow map. Its light passes (renderLight, the shadow
// techniques and the lit shaders) are built on top of this class.
//
// Spaces: frustumValues are in light space (x right, y up, z forward);
// spotMatrix takes world positions to the spot's projection space, where the
// near rectangle maps to x/z and y/z in [-1, 1].
//
// Note on names: `kind` here is the light's kind (omni or spot); the
// instance's static kind (1: static light) is CInstance::kind, reached
// through staticKind().
//
// Serial form: tag "inmo" (not verified on reading), the light record,
// colour (R, G, B, A bytes), radius, light material pointer, sourceRadius,
// the clip box (static lights only), kind, then for the spot kind the spot
// texture pointer and the six frustum values, then shadowMapSize,
// attenuationOn, depthBias, invertCullInShadowMap. A kind other than 0 or 1
// is refused (Util::EStreamFormat) and the light keeps its old values.
#pragma once

#include "anim/animable.h"
#include "anim/animed.h"
#include "driver3d/cubic_texture_proc.h"
#include "driver3d/pooled_render_target.h"
#include "driver3d/texture_2d_proc.h"
#include "engine/frustum.h"
#include "engine/light.h"
#include "engine/light_material.h"
#include "engine/material.h"
#include "engine/render_block_rows.h"
#include "sl/shader_texture.h"
#include "sl/vertex_stream_setup.h"
#include "util/matrix34.h"
#include "util/matrix4.h"
#include "util/rgba.h"
#include "util/smart_ptr.h"

#include <cstdint>

namespace Driver3D
{
class CTexture;
class IIndexBuffer;
class IVertexBuffer;
} // namespace Driver3D
namespace SL
{
class CNode;
class CShader;
} // namespace SL

namespace Engine
{
class CLightMaterialBase;
class CSceneRenderContext;

class COmniLight : public CLight
{
public:
    class CAnimSpot;
    class CAngleLookupTexFn;
    class CAreaLookupTexFn;
    class CFP6_8PackedTexFn;
    class CZRampPackedTexFn;
    class CVBufferShaderTexture;

    static constexpr uint32_t Tag = 0x6F6D6E69; // bytes "inmo"
    static constexpr int32_t KindOmni = 0;
    static constexpr int32_t KindSpot = 1;

    Util::CRGBA colour = Util::CRGBA(255, 255, 255, 255);
    float radius = 1.f; // lit sphere; also the world box half size
    Util::CSmartPtr<CLightMaterialBase> lightMaterial;
    int32_t renderOrderKey = -1;                           // -1: not computed yet
    float sourceRadius = 1.f;                              // emitting sphere of the soft-shadow pass
    Driver3D::IVertexBuffer* volumeVertexBuffer = nullptr; // owned; made by the shadow-volume code
    Driver3D::IIndexBuffer* volumeIndexBuffer = nullptr;   // owned
    int32_t kind = KindOmni;
    uint8_t attenuationOn = 1; // stands for the light material's flag when there is none
    Util::CAABBox clipBox;     // bounds the world box of a static light
    Util::CSmartPtr<Driver3D::CTexture> spotTexture;
    CFrustum* frustum = nullptr; // owned; spot kind only
    CFrustumValues frustumValues;
    Util::CMatrix34 spotMatrix = Util::CMatrix34::Identity;
    float depthBias = 0.01f;
    uint8_t invertCullInShadowMap = 1;
    uint32_t shadowMapSize = 256;
    // Held from the shadow-map pass to the end of one light draw.
    Driver3D::CPooledRenderTarget shadowColourTarget;
    Driver3D::CPooledRenderTarget shadowDepthTarget;

    COmniLight() = default;
    // Frees the volume buffers and the frustum, releases the spot texture and
    // the light material, then the light part.
    ~COmniLight() override;

    int32_t& staticKind() { return CInstance::kind; }

    // ---- instance operations
    // Equal to the current state: nothing. Otherwise the animation object is
    // deleted; enabling makes the standard animated transform for the omni
    // kind, a CAnimSpot for the spot kind, none for other kinds.
    void enableAnimation(bool on) override;
    // getWorldBBox, limited to clipBox for a static light.
    void computeWorldBBox(Util::CAABBox& box) override;
    void render(CSceneRenderContext* ctx) override { renderLight(ctx, false); }
    // The light's, then for the spot kind the frustum placed at the world
    // matrix and spotMatrix rebuilt.
    void updateWorldMatrix() override;
    std::string getClassName() const override { return "COmniLight"; }
    void serial(Util::IMStream& stream) override;

    // ---- light operations
    void renderAfterProbes(CSceneRenderContext* ctx) override { renderLight(ctx, true); }
    bool isOmniLight() const override { return true; }
    // The number of distinct shader textures of the light material's tree,
    // computed on first call and never again (0 without a material).
    int getRenderOrderKey(CSceneRenderContext* ctx) override;
    // Spot kind: the frustum's box test; omni: the light's world box.
    bool affectsBBox(const Util::CAABBox& box) override;
    Driver3D::CTexture* getSpotTexture() override { return spotTexture.get(); }
    // The world position +- radius, computed each time (no clip, no cache).
    void getWorldBBox(Util::CAABBox& out) override;
    // Omni: the instances in the light's box; spot: those visible in the
    // frustum. `out` is emptied first whatever the kind.
    void queryLitInstances(std::vector<CInstance*>& out) override;

    // ---- added operations
    // Draws the light's contribution (after the probes when `afterProbes`).
    virtual void renderLight(CSceneRenderContext* ctx, bool afterProbes);
    // The light's shader for batched static geometry of `vertexFormat` lit by
    // it (lit only, in the light's mode): the full form below.
    virtual SL::CShader* getLitShader(CMaterialBase* material, CSceneRenderContext* ctx,
                                      uint32_t vertexFormat);
    // The shader that draws one material part lit by this light. Not lit: the
    // material's indirect-light (indirectLinked) or light-map shader.
    // Otherwise slot (flags x 9 + mode) of the material's record for this
    // light in the skinning case's list, built once; flags: 1 withAmbient,
    // 8 spot with a texture, 16 attenuation, 32 indirectLinked.
    SL::CShader* getLitShader(CMaterialBase* material, CSceneRenderContext* ctx, bool withAmbient, bool lit,
                              bool staticGeometry, bool useMode, bool indirectLinked, uint32_t vertexFormat,
                              int skinning);
    // The light material's "attenuation_on", or attenuationOn without one.
    bool isAttenuationOn() const;

    // ---- light passes
    // The per-call draw lists of one light: links of this light by role.
    struct CLitInstanceLists
    {
        std::vector<CLightInfo*> ambientOnly;     // ambient only, first (receive stencil shadows)
        std::vector<CLightInfo*> ambientAndLight; // ambient and light in one pass
        std::vector<CLightInfo*> lightOnly;       // the light's contribution only, added
        std::vector<CLightInfo*> casters;         // shadow casters, visible or not
        std::vector<CLightInfo*> receivers;       // visible instances that receive shadows
        void clear();
    };
    // The two program-wide sets, emptied by every renderLight: links that need
    // dynamic treatment, and the rest.
    static CLitInstanceLists& dynamicLists();
    static CLitInstanceLists& staticLists();

    // Queues the precomputed blocks of the visible instances into rows 2 and
    // 3; true when that is the light's whole contribution this frame.
    bool gatherRenderBlocks(CSceneRenderContext* ctx, CRenderBlockRows* rows, CRowLists& lists) override;
    virtual void drawLitLists(CSceneRenderContext* ctx, CLitInstanceLists& lists, bool shadowed);
    void drawLitList(CSceneRenderContext* ctx, std::vector<CLightInfo*>& list, bool withAmbient, bool lit,
                     bool useMode);
    // Draws the deferred (split-shader) draws in three sweeps and empties them.
    void flushDeferredDraws(CSceneRenderContext* ctx);
    // The scissor becomes the light sphere's screen rectangle when not empty.
    void setLightScissor(CSceneRenderContext* ctx);
    // The screen rectangle of the list's world boxes within the light sphere.
    void computeListScreenRect(CSceneRenderContext* ctx, const std::vector<CLightInfo*>& list,
                               CScreenRect& out);
    void drawStencilShadowVolumes(CSceneRenderContext* ctx, const CScreenRect& rect,
                                  std::vector<CLightInfo*>& casters, bool afterProbes);
    // The casters' extruded silhouettes and caps with two state blocks (front
    // then back faces). A caster of more than MaxEdgesPerBatch edges draws in
    // batches so that no 16-bit index leaves its batch.
    void drawShadowVolumeGeometry(CSceneRenderContext* ctx, std::vector<CLightInfo*>& casters,
                                  const Driver3D::CStateBlock& first, const Driver3D::CStateBlock& second);
    void drawLightDebug(CSceneRenderContext* ctx);
    // Grows the shared volume buffers to at least `vertices` and `indices`
    // (at least one each) and locks both whole; false (nothing left locked)
    // when either cannot be made or locked.
    bool lockVolumeBuffers(Driver3D::IDriver* driver, uint32_t vertices, uint32_t indices,
                           Util::CVector*& vertexData, uint16_t*& indexData);

    // ---- spot shadow maps (modes 4 to 8)
    // The shading context's shadow-map values of a spot light: the hardware
    // shadow-map matrix (bias x projection x inverse world) when hardware
    // shadow maps are in use, else the view-space depth plane.
    void setupShadowMapSlots(CSceneRenderContext* ctx);
    // The shadow-mapped draw of both list sets: the static lists shadowed by
    // the dynamic casters, the dynamic lists by both caster lists; the map's
    // targets go back to the pool at the end. `all` is the union of the
    // receivers' rectangles, `dynamicRect` the dynamic receivers' one (both
    // within the viewport). A map the pool cannot give targets for leaves
    // the lists unshadowed.
    void drawShadowMappedLists(CSceneRenderContext* ctx, const CScreenRect& all,
                               const CScreenRect& dynamicRect);
    // Draws the casters' depths into the light's shadow map (targets taken
    // from the pool on first use in a light draw; cleared when `clear`) and
    // publishes it in the shading context. Without a target nothing is drawn
    // and the context has no shadow map.
    void renderShadowMap(CSceneRenderContext* ctx, std::vector<CLightInfo*>& casters, bool clear);
    // Gives both shadow-map targets back to the pool.
    void releaseShadowMap();
    // The depth plane of the RGB shadow map in camera space: for a view-space
    // point, scale x its depth behind the spot's near plane over (far - near),
    // plus offset. Stored in the shading context's depth-plane slot.
    void computeShadowDepthPlane(CSceneRenderContext* ctx, float scale, float offset);
    // Bias x projection x inverse world of the hardware path (column-vector
    // form): light space to shadow-map texture coordinates and depth.
    Util::CMatrix4 computeHardwareShadowMapMatrix();
    // The light position in the object space of a link's instance, cached in
    // the link until its refresh.
    const Util::CVector& getLinkLightPosition(CLightInfo* link);

    static constexpr uint32_t MaxEdgesPerBatch = 16384; // 4 vertices each: 65536 per batch
    static constexpr float VolumeExtrusion = 150.f;

    // ---- soft shadow buffer (mode 2)
    // Counts the casters' volumes into the view's "vbuffer" target (131 in
    // each channel where lit, 3 less per volume), then corrects it inside the
    // penumbra wedges; scissored to `rect`, cleared first when `clear`.
    // Render targets, depth range and fog come back as they were.
    virtual void drawShadowBuffer(CSceneRenderContext* ctx, const CScreenRect& rect,
                                  std::vector<CLightInfo*>& casters, bool clear);
    // The two wedge passes with the coverage programs ("light_spheric_coverage"
    // .vs and .ps, loaded once) and the three lookup textures.
    void drawSoftShadowCoverage(CSceneRenderContext* ctx, std::vector<CLightInfo*>& casters);
    // One wedge per silhouette edge, three draws each: two stencil passes that
    // mark the pixels whose surface lies inside the wedge, then the coverage
    // program, subtracting on the first call (`second` false, the wedge half
    // outside the hard shadow) and adding on the second.
    void drawPenumbraWedges(CSceneRenderContext* ctx, std::vector<CLightInfo*>& casters,
                            const Driver3D::CStateBlock& block, bool second);
    // The nine wedge vertices of edge (a, b) for a light at l with source
    // radius r, in the edge's space, and the wedge's f (1 when |a - l| <
    // |b - l|). False, and nothing written, when the edge is degenerate (zero
    // length, or on a line through the light): such an edge has no wedge.
    static bool buildPenumbraWedge(const Util::CVector& a, const Util::CVector& b, const Util::CVector& l,
                                   float r, bool second, Util::CVector out[9], int& f);
    // The wedge's 14 triangles (42 indices into its nine vertices) for f.
    static void getPenumbraWedgeIndices(int f, uint16_t out[42]);
    static constexpr uint32_t WedgeVertices = 9;
    static constexpr uint32_t WedgeIndices = 42;
    static constexpr uint32_t MaxWedgesPerBatch = 7281; // 9 vertices each: at most 65529 per batch

    // Creates or deletes the frustum after the kind changed: the spot kind
    // gets one set from frustumValues, other kinds none.
    void rebuildFrustum();

    // The shared lookup textures of the soft-shadow pass, made on first use
    // and kept for the program.
    static Driver3D::CCubicTextureProc* getAngleLookupTexture();
    static Driver3D::CTexture2DProc* getAreaLookupTexture();
    static Driver3D::CTexture2DProc* getFP6_8PackedTexture();
};

// The spot light's animation: "Pos", "TargetPos", "Roll" and "FOV". update
// looks from Pos at TargetPos with the roll -Roll, up (0, 1, 0) (fall-back
// (0, 0, 1)) and sets that as the light's local matrix; FOV is animated but
// not applied (the frustum comes from frustumValues alone).
class COmniLight::CAnimSpot : public CAnimPosTargetRollFov
{
public:
    COmniLight* light;

    explicit CAnimSpot(COmniLight* owner) : light(owner) {}

    void update() override;
};

// "*ANGLE_LOOKUP_TEX": the angle of (x, y) around z, 0 to 2 pi mapped to
// 0 to 255 in all four bytes. x = y = 0 gives angle 0.
class COmniLight::CAngleLookupTexFn : public Driver3D::ICubicTextureFn
{
public:
    void eval(Util::CRGBA& colour, const Util::CVector& direction) override;
    bool isPure() const override { return true; }
};

// "*AREA_LOOKUP_TEX": d = |u - v| folded at 0.5 (d >= 0.5 gives 1 - d),
// times 255, in all four bytes.
class COmniLight::CAreaLookupTexFn : public Driver3D::I2DTexFn
{
public:
    void eval(Util::CRGBA& colour, float u, float v) override;
};

// "*FP6_8_PACKED_TEX": a = trunc(u x 255) split into four 2-bit fields:
// red bits 0-1, green 2-3, blue 4-5, alpha 6-7.
class COmniLight::CFP6_8PackedTexFn : public Driver3D::I2DTexFn
{
public:
    void eval(Util::CRGBA& colour, float u, float v) override;
};

// "*Z_RAMP_PACKED_AS_RGB": an 11-bit depth a = trunc(u x 2047) as red = its
// low 8 bits and green = its top three bits in bits 5 to 7, so that
// dot3(texel, (0.125, 1, 0)) on [0, 1] channels gives a / 2040.
class COmniLight::CZRampPackedTexFn : public Driver3D::I2DTexFn
{
public:
    void eval(Util::CRGBA& colour, float u, float v) override;
};

// The view's screen-sized shadow buffer ("vbuffer"), null when there is none.
// Has the base's empty class name and writes nothing.
class COmniLight::CVBufferShaderTexture : public SL::CShaderTexture
{
public:
    static constexpr SL::CShaderClassId CLASS_ID{0x6e17532e, 0x2ef51d6c};

    SL::CShaderClassId getClassId() const override { return CLASS_ID; }
    int getTextureType() const override { return Driver3D::TEXTURE_2D; }
    Driver3D::CTexture* getTexture(SL::CShadingContext& ctx) const override;
    void serial(Util::IMStream& stream) override {}
};

// What a lit shader is built for: one material part lit by one light in one
// variant. Filled by getLitShader or by the render-block rows and dropped
// after the build; copying takes new references to the two nodes.
struct CLightShaderRequest
{
    CMaterialBase* material = nullptr;           // not owned
    CLightMaterialBase* lightMaterial = nullptr; // not owned; may be null
    TNodeRef lightMapTree;                       // ambient variants: the material's light-map tree
    TNodeRef ambientNode;                        // ambient variants: the lit record's ambient node
    uint8_t alphaFromColour = 0;
    uint8_t staticGeometry = 1; // normal map and vertex tangent frame are used
    uint8_t attenuation = 1;
    uint8_t ambientFromMaterial = 0; // ambient from the indirect-light tree, not the light map
    // Light position, colour and spot coordinates from the vertex stream when
    // enabled (set numbers counted from 1).
    SL::CVertexStreamSetup vertexStream;
    int32_t mode = 1;
    uint32_t vertexFormat = 0;
    int32_t lightKind = 0; // COmniLight::KindOmni or KindSpot
    int32_t skinning = 0;
};

// A new 2048 x 1 procedural texture "*Z_RAMP_PACKED_AS_RGB" over
// COmniLight::CZRampPackedTexFn, clamped in U and V; owned by the caller.
Driver3D::CTexture* createZRampPackedTexture();

// The screen rectangle (normalised, y down) of a camera-space box: empty
// when its far depth is at most the near distance.
void projectBoxToScreenRect(const CFrustum& camera, Driver3D::IDriver* driver, const Util::CAABBox& box,
                            CScreenRect& out);
// A filled rectangle in screen space; nothing for an empty one.
void drawDebugRect(Driver3D::IDriver* driver, const CScreenRect& rect, Util::CRGBA colour);

// Fills `slot` with the shader for a lit render block (buildLitShader on
// first use) and returns it.
SL::CShader* getOmniLightR200Shader(TShaderRef& slot, CSceneRenderContext* ctx,
                                    const CLightShaderRequest& request);

// Prepares the state block of the shader's pass (the fog pass when
// `fogEnabled`, else the no-fog pass) for one light pass: blending additive
// unless `first`; pass kind 1 blends by destination alpha; the stencil test
// (equal 0) when both `modeOne` and `hasLight`; depth equal, no writes, no
// bias.
void setupLightPassStateBlock(SL::CShader* shader, bool fogEnabled, bool first, int passKind, bool modeOne,
                              bool hasLight);
// The light passes' form: additive unless `firstDraw`, source factor
// destination alpha when `blendWithDestinationAlpha`, stencil equal 0 when
// `stencilTest`.
void setupLightPassStateBlock(SL::CShader* shader, bool fogEnabled, bool firstDraw,
                              bool blendWithDestinationAlpha, bool stencilTest);
} // namespace Engine

// Render-state block: the device-independent record of everything a draw needs
// besides geometry and transforms (pixel shader or fixed-function stages, 16
// textures, blending, material, depth, alpha test, stencil, culling, fill mode,
// colour write mask). IDriver::setStateBlock compares it field by field with
// what the device holds and sets only what differs.
//
// Both deliverables compile this one definition: the field order and layout
// are part of the interface between them (pinned at the end). All codes are the
// system's own small enumerations; only the device layer maps them to device
// values.
#pragma once

#include "driver3d/pixel_shader.h"
#include "driver3d/texture.h"
#include "util/rgba.h"
#include "util/smart_ptr.h"

#include <cstddef>
#include <cstdint>

namespace Driver3D
{
// Bits of CStateBlock::flags.
enum EStateFlags : uint8_t
{
    SBF_LIGHTING = 1 << 0,
    SBF_DEPTH_WRITE = 1 << 1,
    SBF_DEPTH_TEST = 1 << 2,
    SBF_STENCIL = 1 << 3,
    SBF_RESERVED = 1 << 4, // always clear, read by nothing
    SBF_ALPHA_TEST = 1 << 5,
};

// Stage arguments (5-bit fields of a stage word).
enum ETextureArg
{
    TA_CURRENT = 0,
    TA_DIFFUSE = 1,
    TA_SPECULAR = 2,
    TA_TEXTURE = 3,
    TA_TFACTOR = 4,
    TA_TEMP = 5,
};

// Stage operations (5-bit fields; 18-31 are not valid).
enum ETextureOp
{
    TOP_DISABLE = 0,
    TOP_SELECTARG1 = 1,
    TOP_SELECTARG2 = 2,
    TOP_MODULATE = 3,
    TOP_MODULATE2X = 4,
    TOP_MODULATE4X = 5,
    TOP_DISABLE2 = 6,
    TOP_ADD = 7,
    TOP_ADDSIGNED = 8,
    TOP_ADDSIGNED2X = 9,
    TOP_BLENDDIFFUSEALPHA = 10,
    TOP_BLENDCURRENTALPHA = 11,
    TOP_SUBTRACT = 12,
    TOP_ADDSMOOTH = 13,
    TOP_DOTPRODUCT3 = 14,
    TOP_MULTIPLYADD = 15,
    TOP_LERP = 16,
    TOP_BUMPENVMAP = 17,
};

// Blend factors (4-bit fields; 10-15 are not valid).
enum EBlendFactor
{
    BF_ZERO = 0,
    BF_ONE = 1,
    BF_SRCCOLOR = 2,
    BF_SRCALPHA = 3,
    BF_INVSRCCOLOR = 4,
    BF_INVSRCALPHA = 5,
    BF_DESTCOLOR = 6,
    BF_DESTALPHA = 7,
    BF_INVDESTCOLOR = 8,
    BF_INVDESTALPHA = 9,
};

// Blend operations (3-bit field; 5-7 are not valid).
enum EBlendOp
{
    BO_ADD = 0,
    BO_SUBTRACT = 1,
    BO_REVSUBTRACT = 2,
    BO_MIN = 3,
    BO_MAX = 4,
};

// Depth, alpha and stencil compare functions.
enum ECompareFunc
{
    CMP_NEVER = 0,
    CMP_LESS = 1,
    CMP_EQUAL = 2,
    CMP_LESSEQUAL = 3,
    CMP_GREATER = 4,
    CMP_NOTEQUAL = 5,
    CMP_GREATEREQUAL = 6,
    CMP_ALWAYS = 7,
};

enum EStencilOp
{
    SOP_KEEP = 0,
    SOP_ZERO = 1,
    SOP_REPLACE = 2,
    SOP_INCRSAT = 3,
    SOP_DECRSAT = 4,
    SOP_INVERT = 5,
    SOP_INCR = 6,
    SOP_DECR = 7,
};

// Cull codes; 0 and 1 swap while the driver's cull inversion is on.
enum ECullMode
{
    CULL_CW = 0,
    CULL_CCW = 1,
    CULL_NONE = 2,
};

enum EFillMode
{
    FILL_SOLID = 0,
    FILL_WIREFRAME = 1,
    FILL_POINT = 2,
};

// Stage word: colour arg1 bits 0-4, colour arg2 5-9, alpha arg1 10-14,
// alpha arg2 15-19, colour op 20-24, alpha op 25-29; bits 30-31 untouched.
enum EStageWordShift
{
    STAGE_COLOR_ARG1 = 0,
    STAGE_COLOR_ARG2 = 5,
    STAGE_ALPHA_ARG1 = 10,
    STAGE_ALPHA_ARG2 = 15,
    STAGE_COLOR_OP = 20,
    STAGE_ALPHA_OP = 25,
};

// Blend word: enabled bit 0, source factor 1-4, destination factor 5-8,
// operation 9-11; bits 12-15 untouched.
enum EBlendWordShift
{
    BLEND_ENABLE = 0,
    BLEND_SRC = 1,
    BLEND_DST = 5,
    BLEND_OP = 9,
};

// The blend word built alone: off, source alpha / inverse source alpha, add.
const uint16_t DEFAULT_BLEND_WORD = uint16_t((BF_SRCALPHA << BLEND_SRC) | (BF_INVSRCALPHA << BLEND_DST));

const int MAX_TEXTURE_SAMPLERS = 16;
const int MAX_TEXTURE_STAGES = 8;

// Fixed-function material; each byte becomes a 0-1 channel on the device. Used
// only while lighting is on.
struct CStateMaterial
{
    Util::CRGBA diffuse;
    Util::CRGBA specular;
    Util::CRGBA ambient;
    Util::CRGBA emissive;
    float power;
};

class CStateBlock
{
public:
    // Depth test less-or-equal with depth write, no blending, no alpha or
    // stencil test, counter-clockwise faces culled, solid fill, all channels
    // written, stage 0 = texture x diffuse and nothing after it, white factor.
    // The material (not part of the defaults) is zeroed.
    CStateBlock();
    ~CStateBlock();
    CStateBlock(const CStateBlock&);
    CStateBlock& operator=(const CStateBlock&);

    void enableLighting(bool on) { setFlag(SBF_LIGHTING, on); }
    void enableStencil(bool on) { setFlag(SBF_STENCIL, on); }
    void enableDepthWrite(bool on) { setFlag(SBF_DEPTH_WRITE, on); }
    void enableDepthTest(bool on) { setFlag(SBF_DEPTH_TEST, on); }
    void enableAlphaTest(bool on) { setFlag(SBF_ALPHA_TEST, on); }
    bool isLightingEnabled() const { return (flags & SBF_LIGHTING) != 0; }
    bool isDepthWriteEnabled() const { return (flags & SBF_DEPTH_WRITE) != 0; }
    bool isDepthTestEnabled() const { return (flags & SBF_DEPTH_TEST) != 0; }
    bool isStencilEnabled() const { return (flags & SBF_STENCIL) != 0; }
    bool isAlphaTestEnabled() const { return (flags & SBF_ALPHA_TEST) != 0; }

    void setTextureFactor(Util::CRGBA color) { textureFactor = color; }
    void setCullMode(int code) { cullMode = code; }
    void setAlphaFunc(int code) { alphaFunc = code; }
    void setFillMode(int code) { fillMode = code; }
    void setColorWriteMask(int mask) { colorWriteMask = mask; }

    void enableBlending(bool on);
    bool isBlendingEnabled() const { return (blend & 1u) != 0; }
    void setSrcBlend(int code) { setBlendField(BLEND_SRC, 4, code); }
    void setDstBlend(int code) { setBlendField(BLEND_DST, 4, code); }
    void setBlendOp(int code) { setBlendField(BLEND_OP, 3, code); }
    int getSrcBlend() const { return (blend >> BLEND_SRC) & 0xF; }
    int getDstBlend() const { return (blend >> BLEND_DST) & 0xF; }
    int getBlendOp() const { return (blend >> BLEND_OP) & 0x7; }

    // Stage setters: stage 0-7; each writes only its own field of stages[stage].
    void setColorArg1(int stage, int code) { setStageField(stage, STAGE_COLOR_ARG1, code); }
    void setColorArg2(int stage, int code) { setStageField(stage, STAGE_COLOR_ARG2, code); }
    void setColorOp(int stage, int code) { setStageField(stage, STAGE_COLOR_OP, code); }
    void setAlphaArg1(int stage, int code) { setStageField(stage, STAGE_ALPHA_ARG1, code); }
    void setAlphaArg2(int stage, int code) { setStageField(stage, STAGE_ALPHA_ARG2, code); }
    void setAlphaOp(int stage, int code) { setStageField(stage, STAGE_ALPHA_OP, code); }
    void setColorStage(int stage, int arg1, int arg2, int op);
    void setAlphaStage(int stage, int arg1, int arg2, int op);
    int getColorArg1(int stage) const { return getStageField(stage, STAGE_COLOR_ARG1); }
    int getColorArg2(int stage) const { return getStageField(stage, STAGE_COLOR_ARG2); }
    int getColorOp(int stage) const { return getStageField(stage, STAGE_COLOR_OP); }
    int getAlphaArg1(int stage) const { return getStageField(stage, STAGE_ALPHA_ARG1); }
    int getAlphaArg2(int stage) const { return getStageField(stage, STAGE_ALPHA_ARG2); }
    int getAlphaOp(int stage) const { return getStageField(stage, STAGE_ALPHA_OP); }

    // Lighting off; texture 0 = texture; stage 0 colour and alpha select the
    // texture (argument 2 of both stays).
    void setTexture(CTexture* texture);
    // Stage 0 colour and alpha select the texture factor, which becomes color;
    // lighting, textures and later stages stay.
    void setConstantColor(Util::CRGBA color);
    // Lighting off; stage 0 colour and alpha = texture x texture factor.
    void setModulatedColor(Util::CRGBA color);
    // Blending on with factors one and one.
    void setAdditiveBlending();
    // Depth write off, stage 0 colour selects the factor (colour), no culling,
    // depth compare always, additive blending.
    void setAdditiveConstantColor(Util::CRGBA color);

    // Fields, in interface order (see the banner).
    uint8_t flags;
    float depthBias;
    uint8_t alphaRef;
    int32_t zFunc;
    int32_t alphaFunc;
    int32_t cullMode;
    Util::CSmartPtr<CPixelShader> pixelShader;
    Util::CSmartPtr<CTexture> textures[MAX_TEXTURE_SAMPLERS];
    uint32_t stages[MAX_TEXTURE_STAGES];
    Util::CRGBA textureFactor;
    uint16_t blend;
    CStateMaterial material;
    int32_t colorWriteMask;
    int32_t stencilFail;
    int32_t stencilZFail;
    int32_t stencilPass;
    int32_t stencilFunc;
    uint8_t stencilRef;
    uint8_t stencilMask;
    uint8_t stencilWriteMask;
    int32_t fillMode;

private:
    void setFlag(uint8_t bit, bool on) { flags = on ? uint8_t(flags | bit) : uint8_t(flags & ~bit); }
    void setBlendField(int shift, int bits, int code);
    void setStageField(int stage, int shift, int code);
    int getStageField(int stage, int shift) const;
};

// Presets: 0 blending off (factors and operation stay); 1 alpha blending
// (source alpha, inverse source alpha); 2 additive (one, one); any other mode
// changes nothing.
void setBlendMode(int mode, CStateBlock& block);

// Layout shared by both deliverables (64-bit Linux).
static_assert(sizeof(CStateMaterial) == 20, "material layout");
static_assert(offsetof(CStateBlock, flags) == 0, "CStateBlock layout");
static_assert(offsetof(CStateBlock, depthBias) == 4, "CStateBlock layout");
static_assert(offsetof(CStateBlock, alphaRef) == 8, "CStateBlock layout");
static_assert(offsetof(CStateBlock, zFunc) == 12, "CStateBlock layout");
static_assert(offsetof(CStateBlock, alphaFunc) == 16, "CStateBlock layout");
static_assert(offsetof(CStateBlock, cullMode) == 20, "CStateBlock layout");
static_assert(offsetof(CStateBlock, pixelShader) == 24, "CStateBlock layout");
static_assert(offsetof(CStateBlock, textures) == 32, "CStateBlock layout");
static_assert(offsetof(CStateBlock, stages) == 160, "CStateBlock layout");
static_assert(offsetof(CStateBlock, textureFactor) == 192, "CStateBlock layout");
static_assert(offsetof(CStateBlock, blend) == 196, "CStateBlock layout");
static_assert(offsetof(CStateBlock, material) == 200, "CStateBlock layout");
static_assert(offsetof(CStateBlock, colorWriteMask) == 220, "CStateBlock layout");
static_assert(offsetof(CStateBlock, stencilFail) == 224, "CStateBlock layout");
static_assert(offsetof(CStateBlock, stencilZFail) == 228, "CStateBlock layout");
static_assert(offsetof(CStateBlock, stencilPass) == 232, "CStateBlock layout");
static_assert(offsetof(CStateBlock, stencilFunc) == 236, "CStateBlock layout");
static_assert(offsetof(CStateBlock, stencilRef) == 240, "CStateBlock layout");
static_assert(offsetof(CStateBlock, stencilMask) == 241, "CStateBlock layout");
static_assert(offsetof(CStateBlock, stencilWriteMask) == 242, "CStateBlock layout");
static_assert(offsetof(CStateBlock, fillMode) == 244, "CStateBlock layout");
static_assert(sizeof(CStateBlock) == 248, "CStateBlock layout");
} // namespace Driver3D

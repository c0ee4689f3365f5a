/*
 * Holds the render state for a draw as plain fields plus packed words for blending and texture
 * stages. The constructor sets the defaults, the small setters change single bit fields, and the
 * larger ones combine these into common looks such as textured, constant colour or additive. A
 * block only describes state; it takes effect when it is handed to the driver.
 */
#include "driver3d/state_block.h"

#include <cassert>
#include <cstring>

namespace Driver3D
{
namespace
{
// Packs six stage fields into one word. Nothing is masked here, so each code must fit the five
// bits that setStageField and getStageField use.
uint32_t stageWord(int colorArg1, int colorArg2, int alphaArg1, int alphaArg2, int colorOp, int alphaOp)
{
    return uint32_t(colorArg1) << STAGE_COLOR_ARG1 | uint32_t(colorArg2) << STAGE_COLOR_ARG2 |
           uint32_t(alphaArg1) << STAGE_ALPHA_ARG1 | uint32_t(alphaArg2) << STAGE_ALPHA_ARG2 |
           uint32_t(colorOp) << STAGE_COLOR_OP | uint32_t(alphaOp) << STAGE_ALPHA_OP;
}
} // namespace

CStateBlock::CStateBlock()
    : flags(SBF_DEPTH_WRITE | SBF_DEPTH_TEST), depthBias(0.0f), alphaRef(127), zFunc(CMP_LESSEQUAL),
      alphaFunc(CMP_LESSEQUAL), cullMode(CULL_CCW), textureFactor(255, 255, 255, 255),
      blend(DEFAULT_BLEND_WORD), colorWriteMask(15), stencilFail(SOP_KEEP), stencilZFail(SOP_KEEP),
      stencilPass(SOP_KEEP), stencilFunc(CMP_ALWAYS), stencilRef(0), stencilMask(255), stencilWriteMask(255),
      fillMode(FILL_SOLID)
{
    // Stage 0 multiplies the texture by the diffuse colour. The later stages start disabled, with
    // arguments that make sense once an operation is switched on.
    stages[0] = stageWord(TA_TEXTURE, TA_DIFFUSE, TA_TEXTURE, TA_DIFFUSE, TOP_MODULATE, TOP_MODULATE);
    for (int i = 1; i < MAX_TEXTURE_STAGES; ++i)
        stages[i] = stageWord(TA_CURRENT, TA_DIFFUSE, TA_CURRENT, TA_DIFFUSE, TOP_DISABLE, TOP_DISABLE);
    setSrcBlend(BF_SRCCOLOR);
    setDstBlend(BF_ZERO);
    // Read only while lighting is on; given a defined value all the same.
    std::memset(static_cast<void*>(&material), 0, sizeof material);
}

CStateBlock::~CStateBlock()
{
    for (auto& texture : textures)
        texture = nullptr;
    pixelShader = nullptr;
}

CStateBlock::CStateBlock(const CStateBlock&) = default;
CStateBlock& CStateBlock::operator=(const CStateBlock&) = default;

void CStateBlock::enableBlending(bool on)
{
    // Bit 0 is the on switch. The other bits stay, so the blend factors survive turning blending
    // off and on again.
    blend = on ? uint16_t(blend | 1u) : uint16_t(blend & ~1u);
}

void CStateBlock::setBlendField(int shift, int bits, int code)
{
    // With shift 1, bits 4 and code 5 the mask is 0x1E and 0x0A is written into it. The mask also
    // keeps an oversized code out of neighbouring fields when asserts are compiled out.
    const uint16_t mask = uint16_t(((1u << bits) - 1) << shift);
    assert(code >= 0 && code < (1 << bits));
    blend = uint16_t((blend & ~mask) | ((uint32_t(code) << shift) & mask));
}

void CStateBlock::setStageField(int stage, int shift, int code)
{
    assert(stage >= 0 && stage < MAX_TEXTURE_STAGES);
    assert(code >= 0 && code < 32);
    // With shift 5 and code 3 the mask is 0x3E0 and the field becomes 0x60, leaving the other
    // fields of the stage alone.
    const uint32_t mask = 0x1Fu << shift;
    stages[stage] = (stages[stage] & ~mask) | ((uint32_t(code) << shift) & mask);
}

int CStateBlock::getStageField(int stage, int shift) const
{
    assert(stage >= 0 && stage < MAX_TEXTURE_STAGES);
    return int((stages[stage] >> shift) & 0x1Fu);
}

void CStateBlock::setColorStage(int stage, int arg1, int arg2, int op)
{
    setColorArg1(stage, arg1);
    setColorArg2(stage, arg2);
    setColorOp(stage, op);
}

void CStateBlock::setAlphaStage(int stage, int arg1, int arg2, int op)
{
    setAlphaArg1(stage, arg1);
    setAlphaArg2(stage, arg2);
    setAlphaOp(stage, op);
}

void CStateBlock::setTexture(CTexture* texture)
{
    enableLighting(false);
    textures[0] = texture;
    setColorArg1(0, TA_TEXTURE);
    // Selecting argument 1 makes argument 2 irrelevant, so whatever it held is left in place.
    setColorOp(0, TOP_SELECTARG1);
    setAlphaArg1(0, TA_TEXTURE);
    setAlphaOp(0, TOP_SELECTARG1);
}

// Colour and alpha both come from the texture factor. Unlike setTexture and setModulatedColor,
// this leaves the lighting flag as it is.
void CStateBlock::setConstantColor(Util::CRGBA color)
{
    setColorArg1(0, TA_TFACTOR);
    setColorOp(0, TOP_SELECTARG1);
    setAlphaArg1(0, TA_TFACTOR);
    setAlphaOp(0, TOP_SELECTARG1);
    textureFactor = color;
}

void CStateBlock::setModulatedColor(Util::CRGBA color)
{
    enableLighting(false);
    // No texture is bound here; the product uses whatever the caller puts in textures[0].
    setColorStage(0, TA_TEXTURE, TA_TFACTOR, TOP_MODULATE);
    setAlphaStage(0, TA_TEXTURE, TA_TFACTOR, TOP_MODULATE);
    textureFactor = color;
}

void CStateBlock::setAdditiveBlending()
{
    enableBlending(true);
    // Factors of one on both sides give source plus destination.
    setSrcBlend(BF_ONE);
    setDstBlend(BF_ONE);
}

// Only the colour half of stage 0 is changed, so alpha keeps its earlier setup. Depth writes are
// off and the depth comparison accepts every pixel.
void CStateBlock::setAdditiveConstantColor(Util::CRGBA color)
{
    enableDepthWrite(false);
    setColorArg1(0, TA_TFACTOR);
    setColorOp(0, TOP_SELECTARG1);
    textureFactor = color;
    cullMode = CULL_NONE;
    zFunc = CMP_ALWAYS;
    setAdditiveBlending();
}

void setBlendMode(int mode, CStateBlock& block)
{
    switch (mode)
    {
    case 0:
        block.enableBlending(false);
        break;
    case 1:
        block.enableBlending(true);
        block.setSrcBlend(BF_SRCALPHA);
        block.setDstBlend(BF_INVSRCALPHA);
        break;
    case 2:
        block.setAdditiveBlending();
        break;
    // An unknown mode leaves the blending already in the block untouched.
    default:
        break;
    }
}
} // namespace Driver3D

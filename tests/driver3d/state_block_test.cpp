/*
 * Checks the packed render state block bit by bit, without a device. Texture stages and blending
 * live in plain words that setters edit in place, so the main risk is a setter touching a
 * neighbour's bits. Two helpers build the same words independently and supply most of the expected
 * values. Later tests cover presets that change several fields at once, and the references held by
 * the texture slots.
 */
#include "driver3d/state_block.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Driver3D;

namespace
{
// Used where only pointer identity and the reference count matter, so its overrides return fixed
// answers and it holds no bitmap.
class CPlainTexture : public CTexture
{
public:
    int getType() override { return TEXTURE_2D; }
    void releaseBitmaps() override {}
    std::string getShareName() override { return "plain"; }
    int getDimension() override { return 2; }
};

// Six fields of 5 bits each, starting at bits 0, 5, 10, 15, 20 and 25; bits 30 and 31 stay free.
// Values must be 0 to 31, since a larger one would spill over the next field.
uint32_t stageWord(int ca1, int ca2, int aa1, int aa2, int cop, int aop)
{
    return uint32_t(ca1) | uint32_t(ca2) << 5 | uint32_t(aa1) << 10 | uint32_t(aa2) << 15 |
           uint32_t(cop) << 20 | uint32_t(aop) << 25;
}

// Bit 0 switches blending on, the source factor takes bits 1 to 4, the destination factor bits 5
// to 8, and the operation starts at bit 9. Nothing is masked here, so callers must pass values
// that fit.
uint16_t blendWord(bool on, int src, int dst, int op)
{
    return uint16_t((on ? 1 : 0) | src << 1 | dst << 5 | op << 9);
}
} // namespace

TEST(StateBlock, DefaultsAreTheSharedStartingState)
{
    const CStateBlock b;
    EXPECT_EQ(SBF_DEPTH_WRITE | SBF_DEPTH_TEST, b.flags);
    EXPECT_EQ(0.0f, b.depthBias);
    EXPECT_EQ(127, b.alphaRef);
    EXPECT_EQ(CMP_LESSEQUAL, b.zFunc);
    EXPECT_EQ(CMP_LESSEQUAL, b.alphaFunc);
    EXPECT_EQ(CULL_CCW, b.cullMode);
    EXPECT_EQ(nullptr, b.pixelShader.get());
    for (const auto& texture : b.textures)
        EXPECT_EQ(nullptr, texture.get());
    // Stage 0 multiplies texture by diffuse for both colour and alpha; the stages after it are
    // disabled.
    EXPECT_EQ(stageWord(TA_TEXTURE, TA_DIFFUSE, TA_TEXTURE, TA_DIFFUSE, TOP_MODULATE, TOP_MODULATE),
              b.stages[0]);
    for (int i = 1; i < MAX_TEXTURE_STAGES; ++i)
        EXPECT_EQ(stageWord(TA_CURRENT, TA_DIFFUSE, TA_CURRENT, TA_DIFFUSE, TOP_DISABLE, TOP_DISABLE),
                  b.stages[i]);
    EXPECT_EQ(0xFFFFFFFFu, b.textureFactor.toUint32());
    EXPECT_EQ(blendWord(false, BF_SRCCOLOR, BF_ZERO, BO_ADD), b.blend);
    EXPECT_EQ(15, b.colorWriteMask);
    EXPECT_EQ(SOP_KEEP, b.stencilFail);
    EXPECT_EQ(SOP_KEEP, b.stencilZFail);
    EXPECT_EQ(SOP_KEEP, b.stencilPass);
    EXPECT_EQ(CMP_ALWAYS, b.stencilFunc);
    EXPECT_EQ(0, b.stencilRef);
    EXPECT_EQ(255, b.stencilMask);
    EXPECT_EQ(255, b.stencilWriteMask);
    EXPECT_EQ(FILL_SOLID, b.fillMode);
    // The word built alone has its own default.
    EXPECT_EQ(blendWord(false, BF_SRCALPHA, BF_INVSRCALPHA, BO_ADD), DEFAULT_BLEND_WORD);
}

TEST(StateBlock, EachStageSetterWritesOnlyItsOwnBits)
{
    const struct
    {
        const char* name;
        void (CStateBlock::*set)(int, int);
        int (CStateBlock::*get)(int) const;
        int shift;
    } setters[] = {
        {"colorArg1", &CStateBlock::setColorArg1, &CStateBlock::getColorArg1, 0},
        {"colorArg2", &CStateBlock::setColorArg2, &CStateBlock::getColorArg2, 5},
        {"alphaArg1", &CStateBlock::setAlphaArg1, &CStateBlock::getAlphaArg1, 10},
        {"alphaArg2", &CStateBlock::setAlphaArg2, &CStateBlock::getAlphaArg2, 15},
        {"colorOp", &CStateBlock::setColorOp, &CStateBlock::getColorOp, 20},
        {"alphaOp", &CStateBlock::setAlphaOp, &CStateBlock::getAlphaOp, 25},
    };
    for (const auto& s : setters)
    {
        // Both backgrounds are needed: all zeros shows bits set by mistake, all ones shows bits
        // cleared by mistake and old field bits that were not cleared first.
        for (uint32_t background : {0u, 0xFFFFFFFFu})
        {
            SCOPED_TRACE(s.name);
            CStateBlock b;
            for (uint32_t& word : b.stages)
                word = background;
            (b.*s.set)(2, 21);
            EXPECT_EQ(21, (b.*s.get)(2));
            // With shift 5 the mask is 0x3E0. The test value 21 is binary 10101, so a field read
            // one bit off would not match. On a zero background colorArg2 leaves 21 x 32 = 672 in
            // the word.
            const uint32_t mask = 0x1Fu << s.shift;
            EXPECT_EQ((background & ~mask) | (21u << s.shift), b.stages[2]);
            for (int i = 0; i < MAX_TEXTURE_STAGES; ++i)
            {
                if (i != 2)
                {
                    EXPECT_EQ(background, b.stages[i]) << "stage " << i;
                }
            }
        }
    }
}

TEST(StateBlock, ColorAndAlphaStageSettersKeepTheOtherHalf)
{
    CStateBlock b;
    for (uint32_t& word : b.stages)
        word = 0xFFFFFFFF;
    // The expectation uses plain numbers, which also pins the constants: texture 3, current 0,
    // modulate 3. The word goes from 0xFFFFFFFF to 0xFE3FFC03.
    b.setColorStage(2, TA_TEXTURE, TA_CURRENT, TOP_MODULATE);
    // Bits 0-9 and 20-24 change; 10-19, 25-31 and the other words keep.
    EXPECT_EQ((0xFFFFFFFFu & ~0x1F003FFu) | 3u | (0u << 5) | (3u << 20), b.stages[2]);
    EXPECT_EQ(0xFFFFFFFFu, b.stages[1]);
    EXPECT_EQ(0xFFFFFFFFu, b.stages[3]);

    b.setAlphaStage(2, TA_TFACTOR, TA_SPECULAR, TOP_ADD);
    EXPECT_EQ(TA_TEXTURE, b.getColorArg1(2));
    EXPECT_EQ(TA_CURRENT, b.getColorArg2(2));
    EXPECT_EQ(TOP_MODULATE, b.getColorOp(2));
    EXPECT_EQ(TA_TFACTOR, b.getAlphaArg1(2));
    EXPECT_EQ(TA_SPECULAR, b.getAlphaArg2(2));
    EXPECT_EQ(TOP_ADD, b.getAlphaOp(2));
    // Bits 30 and 31 belong to no field and must survive both setters.
    EXPECT_EQ(3u, b.stages[2] >> 30);
}

TEST(StateBlock, BlendSettersWriteTheirFieldsAndKeepTheFreeBits)
{
    CStateBlock b;
    // The top four bits are free, so setting them shows whether a setter rebuilds the word instead
    // of editing it.
    b.blend = 0xF000;
    b.setSrcBlend(BF_INVDESTALPHA);
    b.setDstBlend(BF_DESTCOLOR);
    b.setBlendOp(BO_MAX);
    b.enableBlending(true);
    EXPECT_EQ(uint16_t(0xF000 | blendWord(true, BF_INVDESTALPHA, BF_DESTCOLOR, BO_MAX)), b.blend);
    EXPECT_TRUE(b.isBlendingEnabled());
    // Replaces an earlier factor, so the old bits have to be cleared, not merely or-ed over.
    // Disabling afterwards drops bit 0 alone.
    b.setSrcBlend(BF_ZERO);
    b.enableBlending(false);
    EXPECT_EQ(uint16_t(0xF000 | blendWord(false, BF_ZERO, BF_DESTCOLOR, BO_MAX)), b.blend);
    EXPECT_FALSE(b.isBlendingEnabled());
}

// Each preset runs on one of two identical blocks while the other is edited by hand, and the two
// are compared. A compared field that the expect function does not mention is thereby required to
// keep its starting value.
TEST(StateBlock, PresetSetters)
{
    Util::CSmartPtr<CTexture> texture = new CPlainTexture;
    const Util::CRGBA colour(10, 20, 30, 40);

    // Start from a block with lighting on and stage 0 using argument 2
    // values that the presets must keep.
    auto start = [&]
    {
        CStateBlock b;
        b.enableLighting(true);
        b.setColorArg2(0, TA_SPECULAR);
        b.setAlphaArg2(0, TA_TEMP);
        // Slot 1 is filled to show that setTexture replaces slot 0 alone.
        b.textures[1] = texture;
        return b;
    };

    const struct
    {
        const char* name;
        std::function<void(CStateBlock&)> apply;
        std::function<void(CStateBlock&)> expect;
    } cases[] = {
        {"setTexture", [&](CStateBlock& b) { b.setTexture(texture); },
         [&](CStateBlock& b)
         {
             b.flags &= ~SBF_LIGHTING;
             b.textures[0] = texture;
             b.stages[0] =
                 stageWord(TA_TEXTURE, TA_SPECULAR, TA_TEXTURE, TA_TEMP, TOP_SELECTARG1, TOP_SELECTARG1);
         }},
        {"setConstantColor", [&](CStateBlock& b) { b.setConstantColor(colour); },
         [&](CStateBlock& b)
         {
             b.stages[0] =
                 stageWord(TA_TFACTOR, TA_SPECULAR, TA_TFACTOR, TA_TEMP, TOP_SELECTARG1, TOP_SELECTARG1);
             b.textureFactor = colour;
         }},
        {"setModulatedColor", [&](CStateBlock& b) { b.setModulatedColor(colour); },
         [&](CStateBlock& b)
         {
             b.flags &= ~SBF_LIGHTING;
             b.stages[0] =
                 stageWord(TA_TEXTURE, TA_TFACTOR, TA_TEXTURE, TA_TFACTOR, TOP_MODULATE, TOP_MODULATE);
             b.textureFactor = colour;
         }},
        {"setAdditiveBlending", [&](CStateBlock& b) { b.setAdditiveBlending(); },
         [&](CStateBlock& b) { b.blend = blendWord(true, BF_ONE, BF_ONE, BO_ADD); }},
        {"setAdditiveConstantColor", [&](CStateBlock& b) { b.setAdditiveConstantColor(colour); },
         [&](CStateBlock& b)
         {
             // Colour is the constant, alpha the texture's alpha times argument 2. Depth writes go
             // off and the depth comparison passes everything, but the lighting and depth test
             // flags stay as they were.
             b.flags &= ~SBF_DEPTH_WRITE;
             b.stages[0] =
                 stageWord(TA_TFACTOR, TA_SPECULAR, TA_TEXTURE, TA_TEMP, TOP_SELECTARG1, TOP_MODULATE);
             b.textureFactor = colour;
             b.cullMode = CULL_NONE;
             b.zFunc = CMP_ALWAYS;
             b.blend = blendWord(true, BF_ONE, BF_ONE, BO_ADD);
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CStateBlock actual = start();
        c.apply(actual);
        CStateBlock expected = start();
        c.expect(expected);
        EXPECT_EQ(expected.flags, actual.flags);
        EXPECT_EQ(expected.cullMode, actual.cullMode);
        EXPECT_EQ(expected.zFunc, actual.zFunc);
        EXPECT_EQ(expected.blend, actual.blend);
        EXPECT_EQ(expected.textureFactor, actual.textureFactor);
        for (int i = 0; i < MAX_TEXTURE_STAGES; ++i)
            EXPECT_EQ(expected.stages[i], actual.stages[i]) << "stage " << i;
        for (int i = 0; i < MAX_TEXTURE_SAMPLERS; ++i)
            EXPECT_EQ(expected.textures[i].get(), actual.textures[i].get()) << "texture " << i;
    }
}

// Mode 0 turns blending off, 1 is alpha blending and 2 additive; 3, 7 and -1 leave the word as it
// is.
TEST(StateBlock, BlendModePresets)
{
    CStateBlock b;
    setBlendMode(1, b);
    EXPECT_EQ(blendWord(true, BF_SRCALPHA, BF_INVSRCALPHA, BO_ADD), b.blend);
    // Off keeps the factors, so turning blending on again restores alpha blending.
    setBlendMode(0, b);
    EXPECT_EQ(blendWord(false, BF_SRCALPHA, BF_INVSRCALPHA, BO_ADD), b.blend);
    b.enableBlending(true);
    EXPECT_EQ(blendWord(true, BF_SRCALPHA, BF_INVSRCALPHA, BO_ADD), b.blend);
    setBlendMode(2, b);
    EXPECT_EQ(blendWord(true, BF_ONE, BF_ONE, BO_ADD), b.blend);
    for (int other : {3, 7, -1})
    {
        setBlendMode(other, b);
        EXPECT_EQ(blendWord(true, BF_ONE, BF_ONE, BO_ADD), b.blend) << "mode " << other;
    }
}

TEST(StateBlock, CopiesShareReferencesAndReleaseThem)
{
    CPlainTexture* texture = new CPlainTexture;
    Util::CSmartPtr<CTexture> holder = texture;
    {
        CStateBlock a;
        a.textures[0] = texture;
        a.textures[15] = texture;
        // One reference for holder plus one per slot, although both slots hold the same texture: 1
        // + 2 = 3. Each copy, by construction or assignment, adds 2 more, giving 5 and 7; leaving
        // the scopes brings back 3 and then 1.
        EXPECT_EQ(3, texture->getRefCount());
        {
            CStateBlock b = a;
            EXPECT_EQ(5, texture->getRefCount());
            CStateBlock c;
            c = b;
            EXPECT_EQ(7, texture->getRefCount());
        }
        EXPECT_EQ(3, texture->getRefCount());
    }
    EXPECT_EQ(1, texture->getRefCount());
}

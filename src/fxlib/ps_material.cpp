/*
 * Keeps a particle material's render state in one block: blend factors, depth write, depth compare
 * and four texture stages. The blend mode has no field of its own: getBlendMode derives it from
 * the block, and serialMaterial stores that derived value and applies it through setBlendMode on
 * reading.
 */
#include "fxlib/ps_material.h"

#include "util/stream.h"

namespace FXLIB
{
using namespace Driver3D;

void CPSMaterial::CWhiteTexFn::eval(Util::CRGBA& colour, float, float)
{
    colour = Util::CRGBA(255, 255, 255, 255);
}

CPSMaterial::CPSMaterial()
{
    m_block.enableBlending(true);
    m_block.setColorStage(0, TA_TEXTURE, TA_DIFFUSE, TOP_MODULATE);
    m_block.setAlphaStage(0, TA_TEXTURE, TA_DIFFUSE, TOP_MODULATE);
    m_block.setColorOp(1, TOP_DISABLE);
    m_block.enableBlending(true);
    m_block.setSrcBlend(BF_ONE);
    m_block.setDstBlend(BF_ONE);
    m_block.enableDepthWrite(false);
}

void CPSMaterial::setBlendMode(int32_t mode)
{
    switch (mode)
    {
    case add:
    case modulate:
    case alphaBlend:
    {
        // Indexed directly by mode, so add, modulate and alphaBlend must keep the values 0, 1 and
        // 2.
        static const int factors[3][2] = {
            {BF_ONE, BF_ONE}, {BF_ZERO, BF_SRCCOLOR}, {BF_SRCALPHA, BF_INVSRCALPHA}};
        m_block.enableBlending(true);
        m_block.setSrcBlend(factors[mode][0]);
        m_block.setDstBlend(factors[mode][1]);
        m_block.enableDepthWrite(false);
        break;
    }
    case alphaTest:
        m_block.enableBlending(false);
        m_block.enableDepthWrite(true);
        m_block.enableAlphaTest(true);
        break;
    default:
        break;
    }
}

int32_t CPSMaterial::getBlendMode() const
{
    if (!m_block.isBlendingEnabled())
        return alphaTest;
    const int src = m_block.getSrcBlend(), dst = m_block.getDstBlend();
    if (src == BF_ONE && dst == BF_ONE)
        return add;
    if (src == BF_ZERO && dst == BF_SRCCOLOR)
        return modulate;
    if (src == BF_SRCALPHA && dst == BF_INVSRCALPHA)
        return alphaBlend;
    // A factor pair outside the three above also reports alphaTest, and serialMaterial stores it
    // as such.
    return alphaTest;
}

void CPSMaterial::serialMaterial(Util::IMStream& f)
{
    const int version = f.serialVersion(3);
    int32_t mode = getBlendMode();
    f.serial(mode);
    if (f.isReading())
        setBlendMode(mode);
    // The stored depth test is the compare: less when on, always when off.
    bool depthTest = m_block.zFunc != CMP_ALWAYS;
    if (version == 2)
        f.serial(depthTest);
    else if (version >= 3)
    {
        uint8_t flags = depthTest ? 1 : 0;
        f.serial(flags);
        depthTest = (flags & 1) != 0;
        // Bit 1 announces an extra integer, read only to keep the stream position right. Writing
        // sets bit 0 at most.
        if (flags & 2)
        {
            int32_t unused = 0;
            f.serial(unused);
        }
    }
    if (f.isReading() && version >= 2)
        m_block.zFunc = depthTest ? CMP_LESS : CMP_ALWAYS;
}

// Empty stages below n share one white texture, created on first need; stages from n up are
// cleared. With n = 2 and only stage 0 set, stage 1 turns white and stages 2 and 3 become null.
void CPSMaterial::useWhiteTextureStages(uint32_t n)
{
    Util::CSmartPtr<CTexture> white;
    for (uint32_t stage = 0; stage < n && stage < 4; ++stage)
    {
        if (m_block.textures[stage])
            continue;
        if (!white)
            white = new CTexture2DProc(new CWhiteTexFn, 1, 1, "*1x1WhiteTex*");
        m_block.textures[stage] = white;
    }
    for (uint32_t stage = n; stage < 4; ++stage)
        m_block.textures[stage] = nullptr;
}

void CPSMaterial::dropStage1Texture()
{
    m_block.textures[1] = nullptr;
}
} // namespace FXLIB

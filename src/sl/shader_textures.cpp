/*
 * Supplies the textures that a pass binds to its samplers. One class holds its own texture, while
 * the others look theirs up in the shading context at each draw, so the same object can yield
 * different textures. The specular cube map is built on demand and cached in the context.
 */
#include "sl/shader_textures.h"

#include "driver3d/driver.h"
#include "sl/shading_context.h"
#include "sl/sl_util.h"

#include <cmath>

namespace SL
{
CShaderTexture::~CShaderTexture() = default;

bool CShaderTextureFromPtr::isEqual(const CShaderTexture& other) const
{
    const CShaderTextureFromPtr* same =
        getClassId() == other.getClassId() ? dynamic_cast<const CShaderTextureFromPtr*>(&other) : nullptr;
    if (!same)
        return false;
    Driver3D::CTexture* mine = m_texture.get();
    Driver3D::CTexture* theirs = same->m_texture.get();
    if (mine == theirs)
        return true;
    // Different objects can match only if both are shared, since the share name is what identifies
    // them.
    if (!mine || !theirs || !mine->isShared() || !theirs->isShared())
        return false;
    // Filters, address modes and mipmaps must match too, because they are stored on the texture.
    return mine->getShareName() == theirs->getShareName() && mine->minFilter == theirs->minFilter &&
           mine->magFilter == theirs->magFilter && mine->mipFilter == theirs->mipFilter &&
           mine->addressU == theirs->addressU && mine->addressV == theirs->addressV &&
           mine->addressW == theirs->addressW && mine->mipmaps == theirs->mipmaps;
}

int CShaderTextureFromPtr::getTextureType() const
{
    // An empty holder reports a 2D texture.
    return m_texture ? m_texture->getType() : Driver3D::TEXTURE_2D;
}

void CShaderTextureFromPtr::prepare(Driver3D::IDriver* driver)
{
    if (m_texture && driver)
        driver->uploadTexture(m_texture.get());
}

Driver3D::CTexture* CShaderTextureReflect::getTexture(CShadingContext& ctx) const
{
    return ctx.reflectionTarget.get();
}

Driver3D::CTexture* CShaderTextureRefract::getTexture(CShadingContext& ctx) const
{
    return ctx.refractionTarget.get();
}

Driver3D::CTexture* CShaderTextureSpot::getTexture(CShadingContext& ctx) const
{
    return ctx.spotTexture.get();
}

Driver3D::CTexture* CShaderTextureShadowMap::getTexture(CShadingContext& ctx) const
{
    return ctx.shadowMap.get();
}

Driver3D::CTexture* CShaderTextureSpecularCubeMap::getTexture(CShadingContext& ctx) const
{
    // Not-a-number counts as 0, so the index always lies in the cache.
    const float s = ctx.specularity >= 1.f ? 1.f : ctx.specularity > 0.f ? ctx.specularity : 0.f;
    // Gives 0 to 15, so the cache needs 16 entries; s = 0.5 gives 7.
    const int entry = int(std::floor(s * 15.f));
    Util::CSmartPtr<Driver3D::CCubicTextureProc>& map = ctx.specularCubeMaps[entry];
    // Built from the first s to reach this entry, then reused: 0.5 passes 136, and a later 0.53
    // gets the same map.
    if (!map)
        map = specularCubeMap(FACE_SIZE, s * 240.f + 16.f);
    return map.get();
}
} // namespace SL

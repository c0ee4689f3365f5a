/*
 * Holds one render target and returns it to its pool on destruction or reset.
 */
#include "driver3d/pooled_render_target.h"

namespace Driver3D
{
CPooledRenderTarget::~CPooledRenderTarget()
{
    release();
    m_pool = nullptr;
}

void CPooledRenderTarget::release()
{
    if (m_target)
        if (CRenderTargetPool* pool = m_pool.get())
            pool->freeRT(m_target);
    m_target = nullptr;
}

void CPooledRenderTarget::reset(CTexture* target)
{
    release();
    m_target = target;
}

void CPooledRenderTarget::reset(CRenderTargetPool* pool, CTexture* target)
{
    // Must come before m_pool changes, so the old target returns to its own pool.
    release();
    m_pool = pool;
    m_target = target;
}
} // namespace Driver3D

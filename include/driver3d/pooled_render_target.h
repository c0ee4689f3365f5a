// Owning handle of a pooled render target: gives the target back to its pool
// when released, reset or destroyed. A handle whose pool is gone only forgets
// its target.
#pragma once

#include "driver3d/render_target_pool.h"
#include "driver3d/texture.h"
#include "util/obs_ptr.h"

namespace Driver3D
{
class CPooledRenderTarget
{
public:
    CPooledRenderTarget() = default;
    CPooledRenderTarget(CRenderTargetPool* pool, CTexture* target) : m_target(target), m_pool(pool) {}
    ~CPooledRenderTarget();
    CPooledRenderTarget(const CPooledRenderTarget&) = delete;
    CPooledRenderTarget& operator=(const CPooledRenderTarget&) = delete;

    // Gives the target back and forgets it.
    void release();
    // Releases, then holds `target` of the same pool.
    void reset(CTexture* target);
    // Releases, then holds `target` of `pool`.
    void reset(CRenderTargetPool* pool, CTexture* target);

    CTexture* get() const { return m_target; }
    CRenderTargetPool* getPool() const { return m_pool.get(); }

private:
    CTexture* m_target = nullptr;
    Util::CObsPtr<CRenderTargetPool> m_pool;
};
} // namespace Driver3D

/*
 * The models behind the cubic and planar probes: they read and write the stored settings and
 * create the instances that do the rendering. The cubic model can also fill the render target pool
 * ahead of use.
 */
#include "engine/cubic_probe.h"
#include "engine/planar_probe.h"

#include "driver3d/pooled_render_target.h"
#include "engine/cubic_probe_instance.h"
#include "engine/planar_probe_instance.h"
#include "engine/scene_render_context.h"
#include "util/stream.h"

#include <string>

namespace Engine
{
CCubicProbe::CCubicProbe(const std::string& probeName) : IModel(probeName) {}

void CCubicProbe::serial(Util::IMStream& stream)
{
    stream.serialTag(Tag);
    if (!stream.isReading())
    {
        stream.serial(pooled);
        stream.serial(size);
        stream.serial(blurPasses);
        stream.serialString(m_name);
        return;
    }
    // Reading goes into locals first, so a stream that fails or holds a refused size leaves the
    // model as it was. The order must match the writing branch above.
    uint8_t newPooled = 0;
    int32_t newSize = 0, newBlurPasses = 0;
    std::string newName;
    stream.serial(newPooled);
    stream.serial(newSize);
    stream.serial(newBlurPasses);
    stream.serialString(newName);
    // The size is later handed to the pool's cube allocation, so one the pool has no index for is
    // refused here: 256 passes, 300 throws.
    if (Driver3D::CRenderTargetPool::sizeIndex(newSize) < 0)
        throw Util::EStreamFormat("Cube probe " + newName + ": size " + std::to_string(newSize) +
                                  " is not a power of two from 1 to 1024");
    pooled = newPooled;
    size = newSize;
    blurPasses = newBlurPasses;
    m_name = newName;
}

CInstance* CCubicProbe::createInstance(CScene*)
{
    return new CCubicProbeInstance(this);
}

void CCubicProbe::preloadResources(CSceneRenderContext* ctx)
{
    // A scene read without a context (tools) has no pool to fill.
    if (!pooled || !ctx)
        return;
    Driver3D::CRenderTargetPool& pool = ctx->renderTargetPool;
    // The target is not kept: the handle returns it to the pool at the end of the function, ready
    // for a later request.
    Driver3D::CPooledRenderTarget target(&pool,
                                         pool.allocPow2RTCubic(Driver3D::CTexture::COLOR_BUFFER, size));
}

CPlanarProbe::CPlanarProbe(const std::string& probeName) : IModel(probeName) {}

void CPlanarProbe::serial(Util::IMStream& stream)
{
    stream.serialTag(Tag);
    stream.serial(width);
    stream.serial(depth);
    stream.serialString(m_name);
}

CInstance* CPlanarProbe::createInstance(CScene*)
{
    CPlanarProbeInstance* instance = new CPlanarProbeInstance(this);
    // setRectangle takes half extents, so a width of 5 becomes 2.5; converting to float before
    // dividing keeps the fraction. The depth runs along the local z axis.
    instance->setRectangle(float(width) / 2.f, float(depth) / 2.f);
    return instance;
}
} // namespace Engine

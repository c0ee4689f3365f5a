/*
 * Holds the settings of a lens flare, reads and writes them, makes the instances that draw it and
 * uploads its textures ahead of use.
 */
#include "engine/lens_flare.h"

#include "driver3d/driver.h"
#include "driver3d/texture.h"
#include "engine/lens_flare_instance.h"
#include "engine/scene_render_context.h"
#include "util/stream.h"

namespace Engine
{
// f counts in 256ths: 256 keeps a channel as it is, 128 turns 200 into 100, and the shift drops
// the fraction.
Util::CRGBA scaleColor(Util::CRGBA colour, int f)
{
    return Util::CRGBA((colour.R * f) >> 8, (colour.G * f) >> 8, (colour.B * f) >> 8, (colour.A * f) >> 8);
}

// ---- model

CLensFlare::CLensFlare(const std::string& name) : IModel(name)
{
    for (int i = 0; i < ELEMENT_COUNT; ++i)
    {
        sizes[i] = 1.f;
        positions[i] = 0.1f * float(i);
    }
}

// One routine serves reading and writing, so the order of the calls is the format. Each flag goes
// before the values it governs; when it is off, those values are not in the stream and keep what
// they held.
void CLensFlare::serial(Util::IMStream& stream)
{
    stream.serialRGBA(color);
    stream.serial(fadeTime);
    stream.serial(axisScale);
    stream.serial(useDistanceFade);
    if (useDistanceFade)
        stream.serial(distanceFadeLimit);
    stream.serial(constantScreenSize);
    for (int i = 0; i < ELEMENT_COUNT; ++i)
    {
        stream.serialPtr(textures[i]);
        stream.serial(sizes[i]);
        stream.serial(positions[i]);
    }
    stream.serial(hasSecondColor);
    if (hasSecondColor)
    {
        stream.serialRGBA(secondColor);
        stream.serial(secondValue);
    }
    stream.serial(lerpMainSize);
    stream.serial(hiddenMainSize);
    stream.serial(hiddenRotation);
    stream.serial(billboard);
    stream.serialString(m_name);
}

CInstance* CLensFlare::createInstance(CScene*)
{
    return new CLensFlareInstance(this);
}

void CLensFlare::preloadResources(CSceneRenderContext* ctx)
{
    // A scene read without a device (tools, tests) has nothing to upload to.
    if (!ctx || !ctx->driver)
        return;
    for (auto& texture : textures)
        if (texture)
            ctx->driver->uploadTexture(texture.get());
}
} // namespace Engine

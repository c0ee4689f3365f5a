// Fuzz target: the light and metaball records of scene files ('inmo' omni
// and spot lights, indirect static lights, metaball systems, automatic
// systems and balls), each followed by its links, then put to work: the
// light's boxes and matrices, an indirect light's grid lookup for a moving
// instance, a system's polygonisation with one ball.
//
// The first byte picks the record; the rest is the stream. The readers'
// documented failures are the stream's errors (end of data, format, version)
// and the class registry's unknown-class error (light materials, textures).
#include "fuzz_support.h"

#include "driver3d/driver_loader.h"
#include "engine/indirect_static_light.h"
#include "engine/light_info.h"
#include "engine/metaball.h"
#include "engine/metaball_system.h"
#include "engine/omni_light.h"
#include "engine/register_classes.h"
#include "util/memory_stream.h"
#include "util/stream.h"

#include <cstring>
#include <stdexcept>

namespace
{
// Large grids are valid but slow to sample; the fuzzer gains nothing there.
const int MaxFuzzedGrid = 24;

void readOmni(Util::CMemoryStream& in)
{
    Engine::COmniLight light;
    light.serial(in);
    light.serialLinks(in);
    light.updateWorldMatrix();
    Util::CAABBox box;
    light.computeWorldBBox(box);
    light.affectsBBox(box);
}

void readIndirect(Util::CMemoryStream& in)
{
    Engine::CIndirectStaticLight light;
    light.serial(in);
    light.serialLinks(in);
    light.updateWorldMatrix();
    Engine::CMetaball moving;
    moving.enableAnimation(true);
    moving.localMatrix.t = Util::CVector(0.3f, -0.2f, 0.7f);
    moving.updateWorldMatrix();
    Engine::CLightInfo* link = new Engine::CLightInfo;
    Engine::CLightInfo::link(link, &moving, &light, moving.lightLinks, light.links);
    light.onLinkAdded(link);
    light.updateLink(link);
    light.onLinkRemoved(link);
}

void polygonise(Engine::CMetaballSystem& system)
{
    if (system.gridSize > MaxFuzzedGrid)
        return;
    system.updateWorldMatrix();
    Engine::CMetaball ball;
    ball.radius = 0.5f;
    system.attachChild(&ball);
    ball.updateWorldMatrix();
    system.polygonise(nullptr);
    system.detachChild(&ball);
}

void readSystem(Util::CMemoryStream& in, bool automatic)
{
    if (automatic)
    {
        Engine::CMetaballSystemAuto system;
        system.serial(in);
        system.serialLinks(in);
        polygonise(system);
    }
    else
    {
        Engine::CMetaballSystem system;
        system.serial(in);
        system.serialLinks(in);
        polygonise(system);
    }
}

void readBall(Util::CMemoryStream& in)
{
    Engine::CMetaball ball;
    ball.serial(in);
    ball.serialLinks(in);
    ball.updateWorldMatrix();
    Util::CAABBox box;
    ball.computeWorldBBox(box);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::quietLog();
    Driver3D::registerClasses();
    Engine::registerClasses();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    Util::CMemoryStream in(false);
    in.setBuffer(Fuzz::bytesOf(data + 1, size - 1));
    try
    {
        switch (data[0] % 5)
        {
        case 0:
            readOmni(in);
            break;
        case 1:
            readIndirect(in);
            break;
        case 2:
            readSystem(in, false);
            break;
        case 3:
            readSystem(in, true);
            break;
        default:
            readBall(in);
            break;
        }
    }
    catch (const Util::EStreamEndOfData&)
    {
    }
    catch (const Util::EStreamFormat&)
    {
    }
    catch (const Util::EVersionException&)
    {
    }
    catch (const std::runtime_error& e)
    {
        LF_FUZZ_CHECK(std::strncmp(e.what(), "Unknow class :", 14) == 0);
    }
    return 0;
}

#include "engine/register_classes.h"

#include "engine/camera.h"
#include "sl/register_classes.h"
#include "util/class_registry.h"

namespace Engine
{
namespace
{
Util::IStreamable* createCamera()
{
    return new CCamera;
}
} // namespace

void registerClasses()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    SL::registerClasses();
    Util::registerClass("CCamera", &createCamera);
}
} // namespace Engine

#include "fxlib/ps_register.h"

#include "fxlib/ps_emitter_kinds.h"
#include "fxlib/ps_located.h"
#include "fxlib/ps_zone_kinds.h"
#include "fxlib/rotation_tables.h"
#include "util/class_registry.h"

namespace FXLIB
{
namespace
{
Util::IStreamable* createLocated()
{
    return new CPSLocated;
}
} // namespace

void registerClasses()
{
    Util::registerClass("CPSLocated", &createLocated);
    registerEmitters();
    registerZones();
    // Particle renderers, forces, emitters, zones and attribute makers
    // register here, in that order, as they are built.
    buildRotationTables();
}
} // namespace FXLIB

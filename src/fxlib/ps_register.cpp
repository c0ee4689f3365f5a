#include "fxlib/ps_register.h"

#include "fxlib/ps_emitter_kinds.h"
#include "fxlib/ps_force.h"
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
    // Particle renderers register here, before the forces; attribute makers
    // after the zones, as they are built.
    registerForces();
    registerEmitters();
    registerZones();
    buildRotationTables();
}
} // namespace FXLIB

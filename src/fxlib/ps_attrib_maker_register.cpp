#include "fxlib/ps_attrib_maker_register.h"

#include "fxlib/ps_bin_op_makers.h"
#include "fxlib/ps_memory_makers.h"
#include "fxlib/ps_plane_basis_follow_speed.h"
#include "util/class_registry.h"

namespace FXLIB
{
void registerIntAttribMakers()
{
    Util::registerClass("CPSIntMemory", &CPSIntMemory::createInstance);
    Util::registerClass("CPSIntBinOp", &CPSIntBinOp::createInstance);
    Util::registerClass("CPSUIntMemory", &CPSUIntMemory::createInstance);
    Util::registerClass("CPSUIntBinOp", &CPSUIntBinOp::createInstance);
}

void registerFloatAttribMakers()
{
    Util::registerClass("CPSFloatMemory", &CPSFloatMemory::createInstance);
    Util::registerClass("CPSFloatBinOp", &CPSFloatBinOp::createInstance);
}

void registerColorAttribMakers()
{
    Util::registerClass("CPSColorMemory", &CPSColorMemory::createInstance);
    Util::registerClass("CPSColorBinOp", &CPSColorBinOp::createInstance);
}

void registerPlaneBasisAttribMakers()
{
    Util::registerClass("CPSPlaneBasisMemory", &CPSPlaneBasisMemory::createInstance);
    Util::registerClass("CPSPlaneBasisBinOp", &CPSPlaneBasisBinOp::createInstance);
    Util::registerClass("CPSPlaneBasisFollowSpeed", &CPSPlaneBasisFollowSpeed::createInstance);
}

void registerAttribMakers()
{
    registerIntAttribMakers();
    registerFloatAttribMakers();
    registerColorAttribMakers();
    registerPlaneBasisAttribMakers();
}
} // namespace FXLIB

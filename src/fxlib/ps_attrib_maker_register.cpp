/*
 * Ties the class name of each attribute maker to the static function that builds one, through
 * Util::registerClass. Four functions cover the integer, float, colour and plane basis makers, and
 * registerAttribMakers runs the four in turn. The code keeps no state of its own; what it sets up
 * lives in the registry.
 */
#include "fxlib/ps_attrib_maker_register.h"

#include "fxlib/ps_basis_spinner.h"
#include "fxlib/ps_bin_op_makers.h"
#include "fxlib/ps_color_blender.h"
#include "fxlib/ps_color_makers.h"
#include "fxlib/ps_float_curve.h"
#include "fxlib/ps_float_makers.h"
#include "fxlib/ps_int_makers.h"
#include "fxlib/ps_memory_makers.h"
#include "fxlib/ps_plane_basis_follow_speed.h"
#include "fxlib/ps_plane_basis_makers.h"
#include "util/class_registry.h"

namespace FXLIB
{
// The compiler does not check a name against the factory beside it, so both halves of a line must
// be kept in step when a maker is added or renamed.
void registerIntAttribMakers()
{
    // The address of createInstance is passed, not its result, so registering builds no maker.
    Util::registerClass("CPSIntBlender", &CPSIntBlender::createInstance);
    Util::registerClass("CPSIntMemory", &CPSIntMemory::createInstance);
    Util::registerClass("CPSIntBinOp", &CPSIntBinOp::createInstance);
    Util::registerClass("CPSIntGradient", &CPSIntGradient::createInstance);
    Util::registerClass("CPSUIntBlender", &CPSUIntBlender::createInstance);
    Util::registerClass("CPSUIntMemory", &CPSUIntMemory::createInstance);
    Util::registerClass("CPSUIntBinOp", &CPSUIntBinOp::createInstance);
    Util::registerClass("CPSUIntGradient", &CPSUIntGradient::createInstance);
}

void registerFloatAttribMakers()
{
    Util::registerClass("CPSFloatBlender", &CPSFloatBlender::createInstance);
    Util::registerClass("CPSFloatGradient", &CPSFloatGradient::createInstance);
    Util::registerClass("CPSFloatMemory", &CPSFloatMemory::createInstance);
    Util::registerClass("CPSFloatBinOp", &CPSFloatBinOp::createInstance);
    Util::registerClass("CPSFloatCurve", &CPSFloatCurve::createInstance);
}

void registerColorAttribMakers()
{
    // This factory and that of CPSColorBlenderExact start from the same values, white to black
    // over 1 cycle.
    Util::registerClass("CPSColorBlender", &CPSColorBlender::createInstance);
    Util::registerClass("CPSColorMemory", &CPSColorMemory::createInstance);
    Util::registerClass("CPSColorBinOp", &CPSColorBinOp::createInstance);
    Util::registerClass("CPSColorBlenderExact", &CPSColorBlenderExact::createInstance);
    Util::registerClass("CPSColorGradient", &CPSColorGradient::createInstance);
}

void registerPlaneBasisAttribMakers()
{
    Util::registerClass("CPSPlaneBasisBlender", &CPSPlaneBasisBlender::createInstance);
    Util::registerClass("CPSPlaneBasisGradient", &CPSPlaneBasisGradient::createInstance);
    Util::registerClass("CPSPlaneBasisMemory", &CPSPlaneBasisMemory::createInstance);
    Util::registerClass("CPSPlaneBasisBinOp", &CPSPlaneBasisBinOp::createInstance);
    Util::registerClass("CPSPlaneBasisFollowSpeed", &CPSPlaneBasisFollowSpeed::createInstance);
    Util::registerClass("CPSBasisSpinner", &CPSBasisSpinner::createInstance);
}

// No group uses what another has registered, so their order carries no meaning here.
void registerAttribMakers()
{
    registerIntAttribMakers();
    registerFloatAttribMakers();
    registerColorAttribMakers();
    registerPlaneBasisAttribMakers();
}
} // namespace FXLIB

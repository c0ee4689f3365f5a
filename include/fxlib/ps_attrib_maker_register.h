// Start-up registration of the attribute makers: every concrete maker class
// under its class name, with a creator that returns a new maker of the class
// in its default state (never null; allocation failure throws). Called once by
// the particle library's class registration, before any data is read;
// calling again only re-enters the same creators.
#pragma once

namespace FXLIB
{
// Integer, float, colour, then plane-basis makers.
void registerAttribMakers();
// "CPSIntBlender", "CPSIntMemory", "CPSIntBinOp", "CPSIntGradient",
// "CPSUIntBlender", "CPSUIntMemory", "CPSUIntBinOp", "CPSUIntGradient".
void registerIntAttribMakers();
// "CPSFloatBlender", "CPSFloatGradient", "CPSFloatMemory", "CPSFloatBinOp",
// "CPSFloatCurve".
void registerFloatAttribMakers();
// "CPSColorBlender", "CPSColorMemory", "CPSColorBinOp", "CPSColorBlenderExact",
// "CPSColorGradient".
void registerColorAttribMakers();
// "CPSPlaneBasisBlender", "CPSPlaneBasisGradient", "CPSPlaneBasisMemory",
// "CPSPlaneBasisBinOp", "CPSPlaneBasisFollowSpeed", "CPSBasisSpinner".
void registerPlaneBasisAttribMakers();
} // namespace FXLIB

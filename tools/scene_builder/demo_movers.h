// What moves in the demo's scenes: animated cameras and objects, skinned
// worms and metaball systems, each added to its scene as a run-time part
// (models, instances and tracks put into the writer after the baked objects).
//
// Animation rules every scene keeps, checked on the scene as read back
// through the engine (checkAnimationRules):
// - an animated instance's name ends with "." and is the prefix of its tracks
//   ("<name>Pos"); every track names a value the instance animates, with the
//   value's type, and every animated instance has a "Pos" track;
// - neighbouring quaternion keys (and samples) lie on the same side
//   (four-component dot >= 0), so that blends take the short way;
// - the scene's time range ends after 0 (seconds);
// - every moving object that receives light (animated itself or below an
//   animated parent, skinned, or a metaball system) keeps its world box inside
//   the indirect-light grid at every time of the range.
// Times of tracks are seconds; instance time intervals are milliseconds of the
// scene time.
#pragma once

#include "demo_scenes.h"

#include <string>

namespace Anim
{
class CAnimSet;
}
namespace Engine
{
class CScene;
}

namespace SceneBuilder
{
// Scene 1: the fly-through camera "flycam.", the lift "lift." shown only
// between 2 s and 11 s of the scene time, and "indirect_VoxelDebugMesh", one
// small octahedron at every sample of the indirect-light grid.
CRuntimePart atriumMovers();
// Scene 2: the fan "fan." (on the back wall, centre (0, 3, 11), turning
// about Z), the ball "ball.", the crate "crate.", the worms "worm1" and
// "worm2" (skinned to bones "worm1_bone<k>." and "worm2_bone<k>."), and the
// emissive lava lamp "lavalamp" on its base.
CRuntimePart machineHallMovers();
// Scene 3: the metaball blob "blob." bobbing over the pit, its balls
// "blob_ball<k>." on Bezier loops inside it, and the camera "cryptcam.".
CRuntimePart cryptMovers();

// Throws EBadDescription ("<scene>: <object>: ...") on the first broken rule
// (see the banner). `grid` is the scene's indirect-light grid bounds; scenes
// without a grid pass null (then no object may move).
void checkAnimationRules(const std::string& sceneName, Engine::CScene& scene, Anim::CAnimSet& animation,
                         const Util::CAABBox* grid);
} // namespace SceneBuilder

// The light-map baker: three-vector radiosity light maps for every
// light-mapped part of a static scene, with two bounces of gathered light, and
// the indirect-light grid for moving things.
//
// Per light-mapped part: texels are rasterised conservatively in the part's
// atlas; each gets the direct light of the emitters (shadow rays), then G
// gathers of M hemisphere rays read the radiosity J = albedo E + emissive of
// what they hit (the sky on a miss). The vector irradiance V is stored
// projected on the radiosity basis (normal-mapped parts, three maps) or as
// N.V (one map), divided by the light-map scale S. Gutters and texels found
// inside geometry are filled from their neighbours.
//
// Every random number is a hash of (seed, texel or cell, sample): the bytes
// depend neither on the thread count nor on the progress callback.
#pragma once

#include "content/bake/bake_scene.h"

namespace Content
{
// B0 = (-1/sqrt6, 1/sqrt2, 1/sqrt3), B1 = (-1/sqrt6, -1/sqrt2, 1/sqrt3),
// B2 = (sqrt(2/3), 0, 1/sqrt3), in single precision as the engine has them.
const Util::CVector* radiosityBasis();

// Refuses (std::invalid_argument naming the instance, part or emitter): a
// light-mapped mesh placed twice; a light-mapped part without an atlas; light-
// map UVs outside [0, 1]; NaN; a radius of 0 or less; a negative colour.
CBakeResult bake(const CBakeScene& scene, const CBakeOptions& options);

// For measuring the baker against the ray caster alone: the first gather's
// rays of every texel (the same origins and directions the bake casts), cast
// in a plain parallel loop of nearest-hit queries with the options' thread
// count. Gives the number of rays and the seconds the loop took.
struct CRayLoopTiming
{
    uint64_t rays = 0;
    double seconds = 0.0;
};
CRayLoopTiming timePlainRayLoop(const CBakeScene& scene, const CBakeOptions& options);
} // namespace Content

/*
 * Registers a factory for each track class and value type under its class name, so that code
 * holding only the name can create an empty track.
 */
#include "anim/track.h"

#include "anim/track_bezier.h"
#include "anim/track_const.h"
#include "anim/track_linear.h"
#include "anim/track_sampled.h"
#include "util/class_registry.h"

namespace Anim
{
namespace
{
// The new object belongs to the caller. Its members are filled afterwards, by its serial method.
template <class Track> Util::IStreamable* create()
{
    return new Track;
}
} // namespace

void registerClasses()
{
    // These strings must equal what getClassName returns in tracks.cpp, which joins "CTrack", the
    // kind and the value suffix; a mismatch would separate an object's reported name from its
    // factory.
    Util::registerClass("CTrackSampledFloat", &create<CTrackSampledFloat>);
    Util::registerClass("CTrackSampledVector", &create<CTrackSampledVector>);
    Util::registerClass("CTrackSampledQuat", &create<CTrackSampledQuat>);
    Util::registerClass("CTrackLinearFloat", &create<CTrackLinearFloat>);
    Util::registerClass("CTrackLinearVector", &create<CTrackLinearVector>);
    Util::registerClass("CTrackLinearQuat", &create<CTrackLinearQuat>);
    Util::registerClass("CTrackBezierFloat", &create<CTrackBezierFloat>);
    Util::registerClass("CTrackBezierVector", &create<CTrackBezierVector>);
    Util::registerClass("CTrackBezierQuat", &create<CTrackBezierQuat>);
    Util::registerClass("CTrackConstFloat", &create<CTrackConstFloat>);
    Util::registerClass("CTrackConstQuat", &create<CTrackConstQuat>);
    Util::registerClass("CTrackConstVector", &create<CTrackConstVector>);
}
} // namespace Anim

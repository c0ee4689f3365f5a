// Small scenes built in code with the geometry kit, for the baker's program and
// its tests: "box-room" (an emissive ceiling quad and a lamp), "furnace"
// (every face emissive), "red-wall" (a room with one red wall), "two-rooms"
// (two rooms on one floor slab, a wall between, light in one) and
// "column-hall" (about 20 000 triangles).
#pragma once

#include "content/bake/bake_scene.h"

#include <string>
#include <vector>

namespace Content
{
std::vector<std::string> bakeFixtureNames();

// The fixture's meshes are finished with the quality's density and atlas
// limit. Throws std::invalid_argument for an unknown name.
CBakeScene makeBakeFixture(const std::string& name, const CBakeQuality& quality);
} // namespace Content

// Every content file must be named by something that reads it: a scene (a
// string of its serial form equal to the file name, or a Lua string literal
// holding the name inside a stored Lua call such as a material's surface
// function), a script (a Lua string literal) or one of the names the programs open by
// themselves. A file named by nothing is dead weight or, more often, a scene
// or material that forgot to use it.
#pragma once

#include <string>
#include <vector>

namespace SceneBuilder
{
// The names the demo and the engine open without being told: the scenes of
// the demo's list with their optional scene scripts, the configuration, the
// specular table and the default effect's texture.
const std::vector<std::string>& fixedContentNames();

// Of `files` (names in `dir`), those that no ".scn" file and no ".lua" script
// of `dir` names and that are not fixed names, in the given order.
std::vector<std::string> unnamedContentFiles(const std::string& dir, const std::vector<std::string>& files);
} // namespace SceneBuilder

// The test scenes: small scenes built in code with the scene writer, shared by
// the engine tests, the fuzz corpus and scene_builder.
#pragma once

#include "scene_writer.h"

#include <string>
#include <vector>

namespace Engine
{
class CMesh;
}

namespace SceneBuilder
{
// A unit quad in z = 0 from (0, 0) to (1, 1) (position and one 2D texture
// set), two triangles, one sub-mesh with `material` (a plain CMaterial when
// null).
Engine::CMesh* makeQuadMesh(const std::string& name, Engine::CMaterialBase* material = nullptr);

// The names of the scenes scene_builder writes, each as "<name>.scn".
std::vector<std::string> testSceneNames();
// Fills `out` (a new writer) with the scene of that name; false for an
// unknown name.
bool buildTestScene(const std::string& name, CSceneWriter& out);
} // namespace SceneBuilder

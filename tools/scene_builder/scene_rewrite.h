// Write-read-write of a ".scn" file: the file is read through the engine (the
// scene part by Engine::CScene, the animation block by Anim::CAnimSet), and
// the objects read are written again through a fresh CSceneWriter in the
// order the file held them. A file the writer made comes back byte for byte:
// anything else shows an object whose stored form loses or changes data.
#pragma once

#include <cstdint>
#include <vector>

namespace SceneBuilder
{
// Throws what the engine's readers throw on a file they refuse, and
// std::runtime_error when bytes are left over after the animation block or
// when the reader dropped a model for a name used twice.
std::vector<uint8_t> rewriteScene(const std::vector<uint8_t>& bytes);
} // namespace SceneBuilder

// Scene files read back through the engine the way the viewer reads them: a
// fresh scene with linear instance and light layouts and a model bank of its
// own reads the scene part of the bytes; the animation block after it is read
// only when the caller asks for it. Whatever the engine's readers throw on a
// refused file reaches the caller.
//
// Also the scene writer's named test scenes as bytes; a test program that
// includes this header links lf_scene_writer.
#pragma once

#include "anim/anim_set.h"
#include "driver3d/driver.h"
#include "engine/layout.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "scene_writer.h"
#include "test_scenes.h"
#include "util/memory_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace SceneTest
{
// `ctx` (null: none) makes the models' device objects; `animation`, when
// given, reads the animation block that follows the scene.
inline std::unique_ptr<Engine::CScene> readScene(const std::vector<uint8_t>& bytes,
                                                 Engine::CSceneRenderContext* ctx,
                                                 Anim::CAnimSet* animation = nullptr)
{
    std::unique_ptr<Engine::CScene> scene(new Engine::CScene);
    scene->setInstanceLayout(new Engine::CLinearLayout);
    scene->setLightLayout(new Engine::CLinearLayout);
    scene->modelBank = new Engine::CModelBank;
    Util::CMemoryStream in(false);
    in.setBuffer(bytes);
    scene->serial(in, ctx);
    if (animation)
        animation->serial(in);
    return scene;
}

// The same through a render context of its own on `driver` (a fake will do),
// dropped once the scene is read; the driver must outlive the scene's models.
inline std::unique_ptr<Engine::CScene> readSceneOnDriver(const std::vector<uint8_t>& bytes,
                                                         Driver3D::IDriver* driver)
{
    Engine::CSceneRenderContext ctx;
    ctx.setDriver(driver);
    std::unique_ptr<Engine::CScene> scene = readScene(bytes, &ctx);
    ctx.setDriver(nullptr);
    return scene;
}

// The bytes of the writer's test scene `name`; a test failure when the
// writer does not know it.
inline std::vector<uint8_t> testSceneBytes(const std::string& name)
{
    SceneBuilder::CSceneWriter writer;
    EXPECT_TRUE(SceneBuilder::buildTestScene(name, writer)) << name;
    return writer.toBytes();
}
} // namespace SceneTest

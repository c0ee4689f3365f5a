// Fuzz target: a whole ".scn" file (the scene part, then the animation block)
// read the way the viewer reads it, with a render context on the recording
// fake, followed by the scene's animation binding.
//
// The reader's documented failures are the stream's errors (end of data,
// format, version) and the class registry's unknown-class error.
#include "fuzz_support.h"

#include "anim/anim_player.h"
#include "anim/anim_set.h"
#include "driver3d/driver_loader.h"
#include "driver3d/recording_driver.h"
#include "engine/layout.h"
#include "engine/register_classes.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "util/memory_stream.h"
#include "util/stream.h"

#include <cstring>
#include <memory>
#include <stdexcept>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::quietLog();
    Driver3D::registerClasses(); // the texture kinds
    Engine::registerClasses();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Driver3DTest::CRecordingDriver driver;
    driver.recording = false;
    Engine::CSceneRenderContext ctx;
    ctx.setDriver(&driver);
    Util::CMemoryStream in(false);
    in.setBuffer(Fuzz::bytesOf(data, size));
    try
    {
        std::unique_ptr<Engine::CScene> scene(new Engine::CScene);
        scene->setInstanceLayout(new Engine::CLinearLayout);
        scene->setLightLayout(new Engine::CLinearLayout);
        scene->modelBank = new Engine::CModelBank;
        scene->serial(in, &ctx);
        Anim::CAnimSet set;
        set.serial(in);
        Anim::CAnimPlayer player;
        player.setAnimSet(&set);
        scene->setAnimation(&player);
        player.update(500);
        scene->setAnimation(nullptr);
    }
    catch (const Util::EStreamEndOfData&)
    {
    }
    catch (const Util::EStreamFormat&)
    {
    }
    catch (const Util::EVersionException&)
    {
    }
    catch (const std::runtime_error& e)
    {
        LF_FUZZ_CHECK(std::strncmp(e.what(), "Unknow class :", 14) == 0);
    }
    ctx.setDriver(nullptr);
    return 0;
}

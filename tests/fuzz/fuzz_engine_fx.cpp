// Fuzz target of the effect model's file read: the bytes are the effect file
// (a memory file), read by CFX::createInstance; the instance is then stepped
// and drawn against the recording fake and its world box taken. A file the
// model cannot read gives the default effect; errors inside the system bytes
// propagate as the stream's exceptions or the class registry's refusal.
#include "engine/fx_instance.h"
#include "engine/fx_model.h"

#include "engine/scene_render_context.h"
#include "fxlib/ps_register.h"
#include "recording_driver.h"
#include "util/aabbox.h"
#include "util/file_stream.h"
#include "util/log.h"
#include "util/stream.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
void quiet(const char*, void*) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool registered = []
    {
        Engine::registerFXClasses();
        Util::setLogSink(&quiet, nullptr);
        return true;
    }();
    (void)registered;

    static std::vector<uint8_t> file;
    file.assign(data, data + size);
    Util::addMemoryFile("fuzz.fx", &file);
    Util::CSmartPtr<Engine::CFX> model = new Engine::CFX("fuzz.fx", "fuzz");
    try
    {
        std::unique_ptr<Engine::CInstance> made(model->createInstance(nullptr));
        auto* instance = static_cast<Engine::CFXInstance*>(made.get());
        Driver3DTest::CRecordingDriver driver;
        driver.recording = false;
        Engine::CSceneRenderContext ctx;
        ctx.driver = &driver;
        ctx.frameDelta = 0.05;
        for (uint64_t frame = 0; frame < 3; ++frame)
        {
            driver.frameCount = frame;
            ctx.sceneDate += 0.05;
            instance->update(&ctx);
        }
        Util::CAABBox box;
        instance->computeWorldBBox(box);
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
        // The class registry's refusal of an unknown class name; anything
        // else is a fault.
        if (std::string(e.what()).rfind("Unknow class :", 0) != 0)
            std::abort();
    }
    FXLIB::releaseVertexBuffers();
    return 0;
}

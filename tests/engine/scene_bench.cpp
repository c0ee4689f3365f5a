// Speed of the scene file and of the scene render, each against the bare work
// it wraps:
// - CScene::serial of a writer-made scene of about 20 MB (one mesh of 1M
//   vertices and its indices) read through Util::CFileStream, against reading
//   the same file's bytes through the same stream: at least 50 % of the
//   throughput (time ratio at most 2);
// - CScene::render of 500 mesh instances with one unlit material each on a
//   64 x 64 target through the device library, against the same draws (base
//   pass and material pass, same shaders) issued directly through IDriver:
//   at most 1.3 times the CPU time.
#include "engine/layout.h"
#include "engine/material.h"
#include "engine/mesh.h"
#include "engine/mesh_instance.h"
#include "engine/register_classes.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "engine/camera.h"
#include "scene_writer.h"
#include "sl/shader.h"
#include "sl/sl_util.h"
#include "test_scenes.h"
#include "util/file_stream.h"
#include "util/log.h"

#ifdef LF_BENCH_DEVICE
#include "driver3d/driver_loader.h"
#endif

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
const char* sceneFile()
{
    static const std::string path = []
    {
        Engine::registerClasses();
        SceneBuilder::CSceneWriter writer;
        Engine::CMesh* mesh = SceneBuilder::makeQuadMesh("big");
        const uint32_t count = 1000000; // 20 bytes each: 20 MB of vertices
        mesh->vertexCount = count;
        mesh->vertices.assign(size_t(count) * mesh->stride, 0);
        for (size_t i = 0; i < mesh->vertices.size(); ++i)
            mesh->vertices[i] = uint8_t(i * 2654435761u >> 24);
        mesh->subMeshes[0].systemSet.indices.assign(600000, 0);
        mesh->subMeshes[0].systemSet.triLists = {Driver3D::CIndexRange{0, 200000}};
        writer.addModel(mesh);
        writer.addInstanceByModel("big", new Engine::CMeshInstance);
        const std::string file =
            std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/lf_scene_bench.scn";
        writer.writeFile(file);
        return file;
    }();
    return path.c_str();
}

void SceneLoad(benchmark::State& state)
{
    const char* file = sceneFile();
    Util::setLogSink([](const char*, void*) {}, nullptr);
    for (auto _ : state)
    {
        Util::CFileStream in;
        in.open(file, false, false);
        Engine::CScene scene;
        scene.setInstanceLayout(new Engine::CLinearLayout);
        scene.setLightLayout(new Engine::CLinearLayout);
        scene.modelBank = new Engine::CModelBank;
        scene.serial(in, nullptr);
        benchmark::DoNotOptimize(scene.instances.size());
    }
    Util::setLogSink(nullptr, nullptr);
}

void FileBytes(benchmark::State& state)
{
    const char* file = sceneFile();
    Util::setLogSink([](const char*, void*) {}, nullptr);
    std::vector<uint8_t> bytes;
    for (auto _ : state)
    {
        Util::CFileStream in;
        in.open(file, false, false);
        bytes.resize(size_t(in.getSize()));
        in.serialBuffer(bytes.data(), uint32_t(bytes.size()));
        benchmark::DoNotOptimize(bytes.data());
    }
    Util::setLogSink(nullptr, nullptr);
}

#ifdef LF_BENCH_DEVICE
// 500 quads in front of the camera, each a mesh of its own with one unlit material.
struct CRenderSetup
{
    std::unique_ptr<Driver3D::IDriver> driver;
    Engine::CSceneRenderContext ctx;
    Engine::CCamera camera;
    Engine::CScene scene;
    std::vector<Engine::CMeshInstance*> instances;

    CRenderSetup()
    {
        Engine::registerClasses();
        driver.reset(Driver3D::loadDriver());
        Driver3D::CDisplaySettings settings;
        settings.width = 64;
        settings.height = 64;
        driver->init(settings, "scene bench", false, 0);
        ctx.setDriver(driver.get());
        ctx.pixelShaderLevel = 1;
        ctx.init();
        camera.frustum.init(-0.5f, 0.5f, 0.5f, -0.5f, 1.f, 1000.f);
        camera.updateWorldMatrix();
        ctx.frustum = &camera.frustum;
        scene.setInstanceLayout(new Engine::CLinearLayout);
        scene.setLightLayout(new Engine::CLinearLayout);
        scene.modelBank = new Engine::CModelBank;
        for (int i = 0; i < 500; ++i)
        {
            Engine::CMaterialDesc desc;
            desc.lighted = 0;
            desc.diffuse = SL::constant(float(i % 7) / 7.f, 0.5f, 0.25f, 1.f);
            Engine::CMesh* mesh =
                SceneBuilder::makeQuadMesh("m" + std::to_string(i), new Engine::CMaterial(desc));
            Engine::CMeshInstance* instance = new Engine::CMeshInstance(mesh);
            Util::CMatrix34 m = Util::CMatrix34::Identity;
            m.t = Util::CVector(float(i % 25) * 0.2f - 2.5f, float(i / 25) * 0.2f - 2.f, 5.f);
            instance->setMatrix(m);
            scene.addInstance(instance);
            instances.push_back(instance);
        }
        frame(); // shaders, buffers and targets made once
    }
    ~CRenderSetup()
    {
        scene.clear();
        ctx.releaseDeviceObjects();
        ctx.setDriver(nullptr);
    }
    void frame()
    {
        driver->beginScene();
        scene.render(&ctx, false);
        driver->endScene();
    }
    // The same draws without the engine's passes: base pass and material pass
    // of each instance with the shaders and per-draw constants the render uses.
    void direct()
    {
        driver->beginScene();
        driver->setViewMatrix(camera.frustum.volume.getInvMatrix());
        ctx.applyDepthRange();
        for (Engine::CMaterialBase* pass : {static_cast<Engine::CMaterialBase*>(ctx.basePassMaterial.get()),
                                            static_cast<Engine::CMaterialBase*>(nullptr)})
            for (Engine::CMeshInstance* instance : instances)
            {
                Engine::CMesh* mesh = static_cast<Engine::CMesh*>(instance->model.get());
                Engine::CMaterialBase* material = pass ? pass : mesh->subMeshes[0].material.get();
                SL::CShader* shader =
                    material->getMaskedShader(&ctx, mesh->getVertexFormat(), 0, nullptr, 128);
                // The world matrix and the shading context's per-draw
                // matrices, which the shader uploads.
                instance->setupWorldMatrix(&ctx);
                shader->setup(driver.get(), ctx.shadingContext);
                driver->setVertexBuffer(mesh->vertexBuffer);
                mesh->subMeshes[0].deviceSet->draw(driver.get(), 0);
            }
        driver->endScene();
    }
};

CRenderSetup& renderSetup()
{
    static CRenderSetup setup;
    return setup;
}

void SceneRender500(benchmark::State& state)
{
    CRenderSetup& setup = renderSetup();
    for (auto _ : state)
        setup.frame();
}

void DirectDraws500(benchmark::State& state)
{
    CRenderSetup& setup = renderSetup();
    for (auto _ : state)
        setup.direct();
}
#endif
} // namespace

BENCHMARK(SceneLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(FileBytes)->Unit(benchmark::kMillisecond);
#ifdef LF_BENCH_DEVICE
BENCHMARK(SceneRender500)->Unit(benchmark::kMillisecond);
BENCHMARK(DirectDraws500)->Unit(benchmark::kMillisecond);
#endif

void printSceneRatios(const std::map<std::string, double>& seconds,
                      const std::map<std::string, double>& cpuSeconds)
{
    auto ratio = [](const std::map<std::string, double>& times, const char* a, const char* b, double limit,
                    const char* what)
    {
        if (!times.count(a) || !times.count(b) || times.at(b) <= 0)
            return;
        const double r = times.at(a) / times.at(b);
        std::printf("%s / %s (%s): %.3f (at most %g wanted): %s\n", a, b, what, r, limit,
                    r <= limit ? "ok" : "TOO SLOW");
    };
    ratio(seconds, "SceneLoad", "FileBytes", 2.0, "real time; 2 = half the byte throughput");
    ratio(cpuSeconds, "SceneRender500", "DirectDraws500", 1.3, "CPU time");
}

// Speed of the two per-frame scans of the scene engine, each against the
// flat loop that does the same arithmetic without the engine's bookkeeping:
// - CLinearLayout::selectVisible over 10,000 instances and a six-plane
//   frustum, against classifyBox over the same boxes and planes;
// - the update of 10,000 queued instances (100 parents of 99 children each),
//   against the same 10,000 parent x local products over plain arrays.
// Each engine scan should take at most twice its flat loop; the program
// prints both ratios after the table, then the material getters' ratios
// (material_bench.cpp). Run by hand on one core:
//   ./engine_bench
#include "engine/frustum.h"
#include "engine/instance.h"
#include "engine/layout.h"
#include "engine/scene.h"
#include "util/rand15.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The material getters (material_bench.cpp).
void printMaterialRatios(const std::map<std::string, double>& seconds);

namespace
{
constexpr int COUNT = 10000;

class CBenchInstance : public Engine::CInstance
{
public:
    void computeWorldBBox(Util::CAABBox& box) override
    {
        box.min = worldMatrix.t - Util::CVector(1, 1, 1);
        box.max = worldMatrix.t + Util::CVector(1, 1, 1);
    }
};

float coordinate()
{
    return float(Util::rand15() % 2001) - 1000.f;
}

// A scene of 10,000 instances: 100 roots with 99 children each, spread over
// a 2000-unit cube, world matrices up to date.
struct CBenchScene
{
    Engine::CScene scene;
    std::vector<CBenchInstance*> all;
    Engine::CFrustum frustum;

    CBenchScene()
    {
        Util::srand15(7);
        scene.setInstanceLayout(new Engine::CLinearLayout);
        scene.setLightLayout(new Engine::CLinearLayout);
        CBenchInstance* root = nullptr;
        for (int i = 0; i < COUNT; ++i)
        {
            auto* instance = new CBenchInstance;
            Util::CMatrix34 m = Util::CMatrix34::Identity;
            m.t = Util::CVector(coordinate(), coordinate(), coordinate());
            instance->localMatrix = m;
            scene.addInstance(instance);
            if (i % 100 == 0)
                root = instance;
            else
                root->attachChild(instance);
            all.push_back(instance);
        }
        updateQueue();
        for (CBenchInstance* instance : all)
            instance->getWorldBBox();
        frustum.init(-1.f, 1.f, 1.f, -1.f, 1.f, 1500.f);
    }
    void updateQueue()
    {
        for (Engine::CInstance* instance : scene.dirtyTransforms)
            if (instance->transformPending)
                instance->updateWorldMatrix();
        scene.dirtyTransforms.clear();
    }
};

CBenchScene& benchScene()
{
    static CBenchScene scene;
    return scene;
}

const char* const SELECT = "SelectVisible";
const char* const FLAT_CLASSIFY = "FlatClassify";
const char* const UPDATE = "UpdateQueued";
const char* const FLAT_PRODUCTS = "FlatProducts";

void SelectVisible(benchmark::State& state)
{
    CBenchScene& s = benchScene();
    std::vector<Engine::CInstance*> out;
    out.reserve(COUNT);
    for (auto _ : state)
    {
        s.scene.instanceLayout->selectVisible(s.frustum, out, false);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["selected"] = double(out.size());
}

void FlatClassify(benchmark::State& state)
{
    CBenchScene& s = benchScene();
    std::vector<Util::CAABBox> boxes;
    for (CBenchInstance* instance : s.all)
        boxes.push_back(instance->getWorldBBox());
    const std::vector<Util::CPlane> planes = s.frustum.volume.getPlanes();
    std::vector<const Util::CAABBox*> out;
    out.reserve(COUNT);
    for (auto _ : state)
    {
        out.clear();
        for (const Util::CAABBox& box : boxes)
        {
            bool outside = false;
            for (const Util::CPlane& plane : planes)
                if (Engine::CVolume::classifyBox(plane, box) == 1)
                {
                    outside = true;
                    break;
                }
            if (!outside)
                out.push_back(&box);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["selected"] = double(out.size());
}

void UpdateQueued(benchmark::State& state)
{
    CBenchScene& s = benchScene();
    s.scene.dirtyTransforms.reserve(COUNT);
    for (auto _ : state)
    {
        state.PauseTiming();
        for (CBenchInstance* instance : s.all)
        {
            instance->transformPending = 1;
            s.scene.dirtyTransforms.push_back(instance);
        }
        state.ResumeTiming();
        s.updateQueue();
    }
}

void FlatProducts(benchmark::State& state)
{
    CBenchScene& s = benchScene();
    std::vector<Util::CMatrix34> local, world(COUNT);
    std::vector<int> parent;
    for (int i = 0; i < COUNT; ++i)
    {
        local.push_back(s.all[size_t(i)]->localMatrix);
        parent.push_back(i % 100 == 0 ? -1 : i - i % 100);
    }
    for (auto _ : state)
    {
        for (int i = 0; i < COUNT; ++i)
            world[size_t(i)] = parent[size_t(i)] < 0 ? local[size_t(i)]
                                                     : world[size_t(parent[size_t(i)])] * local[size_t(i)];
        benchmark::DoNotOptimize(world.data());
    }
}

class CRatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (!run.error_occurred)
                seconds[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
};

void printRatio(CRatioReporter& reporter, const char* engine, const char* flat)
{
    if (!reporter.seconds.count(engine) || !reporter.seconds.count(flat) || reporter.seconds[flat] <= 0)
        return;
    const double ratio = reporter.seconds[engine] / reporter.seconds[flat];
    std::printf("%s / %s: %.3f (at most 2 wanted): %s\n", engine, flat, ratio,
                ratio <= 2.0 ? "ok" : "TOO SLOW");
}
} // namespace

BENCHMARK(SelectVisible);
BENCHMARK(FlatClassify);
BENCHMARK(UpdateQueued);
BENCHMARK(FlatProducts);

void printLuaRatios(const std::map<std::string, double>& seconds);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    printRatio(reporter, SELECT, FLAT_CLASSIFY);
    printRatio(reporter, UPDATE, FLAT_PRODUCTS);
    printMaterialRatios(reporter.seconds);
    printLuaRatios(reporter.seconds);
    return 0;
}

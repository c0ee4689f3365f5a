// Speed of the two per-frame scans of the scene engine, each against the
// flat loop that does the same arithmetic without the engine's bookkeeping:
// - CLinearLayout::selectVisible over 10,000 instances and a six-plane
//   frustum, against classifyBox over the same boxes and planes;
// - the update of 10,000 queued instances (100 parents of 99 children each),
//   against the same 10,000 parent x local products over plain arrays.
// Each engine scan should take at most twice its flat loop. Three more pairs
// for meshes and render blocks, with their own limits:
// - CMesh::skinVertices of 10,000 vertices with two bones each, against one
//   CMatrix34 applied to the same positions, normals and tangents (6x);
// - the silhouette query of a 10,000-face mesh, against evaluating its
//   10,000 face planes at the light (20x);
// - gatherRenderBlocks of 100 baked instances plus renderRow of their 1,000
//   visible parts through the recording fake with recording off, against
//   1,000 indexed draws issued directly to the fake (4x).
// The program prints every ratio after the table, then the material
// getters' ratios (material_bench.cpp), then the scene file's and the scene
// render's (scene_bench.cpp). Run by hand on one core:
//   ./engine_bench
#include "engine/frustum.h"
#include "engine/instance.h"
#include "engine/layout.h"
#include "engine/material.h"
#include "engine/mesh.h"
#include "engine/mesh_instance.h"
#include "engine/render_block_rows.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "util/rand15.h"

#include "recording_driver.h"

#include <cmath>
#include <cstring>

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
// The scene builder and FlatProducts both group the indices by hundreds, so this should stay a
// multiple of 100: 10,000 gives 100 full groups of one parent and 99 children.
constexpr int COUNT = 10000;

// Its box is 2 units on a side around the world position and ignores rotation, so it is only right
// once the world matrix has been updated.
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
    // The remainder runs from 0 to 2000, so the result is a whole number from -1000 to 1000.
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
        // A fixed seed gives each run the same sequence of numbers, so timings of two runs compare
        // the same scene.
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
            // Each index divisible by 100 becomes the root that the next 99 attach to: instance
            // 250 hangs under instance 200. Index 0 is a root, so `root` is set before the first
            // child needs it.
            if (i % 100 == 0)
                root = instance;
            else
                root->attachChild(instance);
            all.push_back(instance);
        }
        // The boxes are computed from the world matrices, so the queue has to be worked off before
        // the first box is asked for. Asking for each box here keeps the work of that first
        // request out of the timed loops.
        updateQueue();
        for (CBenchInstance* instance : all)
            instance->getWorldBBox();
        frustum.init(-1.f, 1.f, 1.f, -1.f, 1.f, 1500.f);
    }
    void updateQueue()
    {
        // The flag is tested just before each update, so an instance whose flag has been cleared
        // by then is passed over. The walk needs the list to stay unchanged until it ends; the
        // list is emptied only afterwards.
        for (Engine::CInstance* instance : scene.dirtyTransforms)
            if (instance->transformPending)
                instance->updateWorldMatrix();
        scene.dirtyTransforms.clear();
    }
};

// The scene is built on the first call and then shared by the benchmarks that use it. Each of them
// calls this before its timed loop, so the building is never measured. UpdateQueued leaves the
// queue empty again for the next user.
CBenchScene& benchScene()
{
    static CBenchScene scene;
    return scene;
}

// These must equal the names of the functions registered with BENCHMARK, because printRatio looks
// times up by name. A name that differs makes the ratio line disappear without an error.
const char* const SELECT = "SelectVisible";
const char* const FLAT_CLASSIFY = "FlatClassify";
const char* const UPDATE = "UpdateQueued";
const char* const FLAT_PRODUCTS = "FlatProducts";

void SelectVisible(benchmark::State& state)
{
    CBenchScene& s = benchScene();
    std::vector<Engine::CInstance*> out;
    // Room for every instance is reserved up front, so the timed passes need not grow the vector.
    out.reserve(COUNT);
    for (auto _ : state)
    {
        s.scene.instanceLayout->selectVisible(s.frustum, out, false);
        benchmark::DoNotOptimize(out.data());
    }
    // The size left by the last pass, to be set beside FlatClassify's counter: both test the same
    // boxes against the same frustum.
    state.counters["selected"] = double(out.size());
}

void FlatClassify(benchmark::State& state)
{
    CBenchScene& s = benchScene();
    // Copying the boxes and planes into plain arrays before timing leaves only the plane tests and
    // the output list in the measured loop.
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
            // The first plane that classifies the box as 1 rejects it and the remaining planes are
            // skipped. A box is kept when no plane returns 1, so one that merely crosses a plane
            // stays selected.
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
        // updateQueue empties the queue, so each pass has to flag and queue all instances again;
        // the clock stops meanwhile so that only the update counts. They are queued in index
        // order, each parent ahead of its children.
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
        // -1 marks a root; otherwise this is the index of the group's first instance, for example
        // 250 - 50 = 200, the same grouping as in CBenchScene.
        parent.push_back(i % 100 == 0 ? -1 : i - i % 100);
    }
    for (auto _ : state)
    {
        // A parent's index is lower than its children's, so going upwards its world matrix is
        // ready when they read it. Roots copy their local matrix, which makes 9,900 products and
        // 100 copies a pass.
        for (int i = 0; i < COUNT; ++i)
            world[size_t(i)] = parent[size_t(i)] < 0 ? local[size_t(i)]
                                                     : world[size_t(parent[size_t(i)])] * local[size_t(i)];
        benchmark::DoNotOptimize(world.data());
    }
}

// ---- meshes and render blocks

constexpr uint32_t MESH_VERTICES = 10000;

// Three floats each for position, normal and one 3-D coordinate set make 9 floats, the 36 bytes
// that CSkinBench sets as its stride. Changing the format means changing the stride, the fill loop
// and FlatTransform too.
uint32_t skinFormat()
{
    uint32_t f = Driver3D::VF_POSITION | Driver3D::VF_NORMAL;
    Driver3D::setNumTexCoordSets(f, 1);
    Driver3D::setTexCoordDim(0, 3, f);
    return f;
}

// The table points at the `bones` members, so an instance must not be copied or moved. It is
// declared after them and is therefore destroyed before them.
struct CSkinBench
{
    Util::CSmartPtr<Engine::CMesh> mesh = new Engine::CMesh("skin");
    Engine::CBone bones[2];
    std::vector<Util::CObsPtr<Engine::CInstance>> table;
    std::vector<uint8_t> out;

    CSkinBench()
    {
        Util::srand15(11);
        mesh->vertexFormat = skinFormat();
        mesh->stride = 36;
        mesh->vertexCount = MESH_VERTICES;
        mesh->vertices.resize(size_t(MESH_VERTICES) * 36);
        float* f = reinterpret_cast<float*>(mesh->vertices.data());
        // Nine floats a vertex fill the whole buffer (90,000 floats, 360,000 bytes) with values
        // from -1 to 1.
        for (uint32_t i = 0; i < MESH_VERTICES * 9; ++i)
            f[i] = coordinate() * 0.001f;
        mesh->skinned = 1;
        Engine::CBoneGroup group;
        group.boneCount = 2;
        group.bones[1] = 1;
        // Two weights a vertex, each 0.5, so they sum to 1 and both bones take part in every
        // vertex. The group's bone numbers are places in `table`, which lists the two bones in the
        // same order.
        group.weights.assign(MESH_VERTICES * 2, 0.5f);
        mesh->boneGroups = {group};
        bones[0].worldMatrix = Util::CMatrix34(Util::zRotation3(0.3f), Util::CVector(1, 2, 3));
        bones[1].worldMatrix = Util::CMatrix34(Util::xRotation3(0.2f), Util::CVector(-1, 0, 2));
        table = {Util::CObsPtr<Engine::CInstance>(&bones[0]), Util::CObsPtr<Engine::CInstance>(&bones[1])};
        out.resize(mesh->vertices.size());
    }
};

CSkinBench& skinBench()
{
    static CSkinBench bench;
    return bench;
}

void SkinVertices(benchmark::State& state)
{
    CSkinBench& b = skinBench();
    for (auto _ : state)
    {
        b.mesh->skinVertices(b.out.data(), b.table, nullptr);
        benchmark::DoNotOptimize(b.out.data());
    }
}

void FlatTransform(benchmark::State& state)
{
    CSkinBench& b = skinBench();
    const Util::CMatrix34 m = b.bones[0].worldMatrix;
    std::vector<Util::CVector> in(size_t(MESH_VERTICES) * 3), result(in.size());
    // Each vertex becomes three consecutive vectors: position, normal, tangent. The copy relies on
    // CVector being exactly three packed floats, so that 30,000 vectors match the 360,000 bytes.
    std::memcpy(in.data(), b.mesh->vertices.data(), b.mesh->vertices.size());
    for (auto _ : state)
    {
        for (size_t i = 0; i < in.size(); i += 3)
        {
            // Only the position takes the full matrix with its translation; the two directions use
            // the 3 x 3 part, as a shift must not change them.
            result[i] = m * in[i];
            result[i + 1] = m.m * in[i + 1];
            result[i + 2] = m.m * in[i + 2];
        }
        benchmark::DoNotOptimize(result.data());
    }
}

// A 100 x 50 grid of quads (10,000 faces) over a bumpy height field.
struct CSilhouetteBench
{
    Util::CSmartPtr<Engine::CMesh> mesh = new Engine::CMesh("grid");
    Util::CVector light{20.f, 10.f, 3.f};
    std::vector<Util::CVector> segments;
    std::vector<uint16_t> indices;

    // Builds positions, then faces with their edges and planes. The grid has 101 x 51 = 5,151
    // positions and 15,150 distinct edges, so both kinds of index fit in 16 bits; a much larger
    // grid would overflow them.
    CSilhouetteBench()
    {
        Engine::CSilhouetteData* s = new Engine::CSilhouetteData;
        mesh->silhouette = s;
        const int w = 100, h = 50;
        for (int y = 0; y <= h; ++y)
            for (int x = 0; x <= w; ++x)
                s->positions.emplace_back(float(x), float(y), 0.4f * std::sin(float(x)) * std::cos(float(y)));
        std::map<std::pair<int, int>, uint16_t> edgeOf;
        auto edge = [&](int a, int b, int face) -> uint16_t
        {
            // The smaller corner goes first in the key, so both directions of an edge find the
            // same entry. The edge itself keeps the direction and number of the face that met it
            // first. Faces 0 (0, 1, 101) and 1 (1, 102, 101) share edge 1, stored as 1 to 101.
            const auto key = std::make_pair(std::min(a, b), std::max(a, b));
            auto found = edgeOf.find(key);
            if (found != edgeOf.end())
                return found->second;
            Engine::CSilhouetteEdge e;
            e.start = uint16_t(a);
            e.end = uint16_t(b);
            e.firstFace = face;
            s->edges.push_back(e);
            return edgeOf[key] = uint16_t(s->edges.size() - 1);
        };
        auto addFace = [&](int a, int b, int c)
        {
            // Taken before the face is appended, so it is the place the face will get. The plane
            // is appended in the same call, which keeps `faces` and `planes` parallel.
            const int face = int(s->faces.size());
            Engine::CSilhouetteFace f;
            const int corners[3] = {a, b, c};
            for (int k = 0; k < 3; ++k)
            {
                f.positions[k] = f.vertices[k] = uint16_t(corners[k]);
                f.edges[k] = edge(corners[k], corners[(k + 1) % 3], face);
            }
            s->faces.push_back(f);
            s->planes.push_back(Engine::planeFromPoints(s->positions[a], s->positions[b], s->positions[c]));
        };
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                // Rows are w + 1 = 101 positions apart. Both triangles wind the same way and run
                // along their shared diagonal, i + 1 to i + 101, in opposite directions, so their
                // planes face the same side.
                const int i = y * (w + 1) + x;
                addFace(i, i + 1, i + w + 1);
                addFace(i + 1, i + w + 2, i + w + 1);
            }
    }
};

CSilhouetteBench& silhouetteBench()
{
    static CSilhouetteBench bench;
    return bench;
}

void SilhouetteQuery(benchmark::State& state)
{
    CSilhouetteBench& b = silhouetteBench();
    for (auto _ : state)
    {
        // The output vectors belong to the bench object, so their storage outlives a pass and
        // later passes can reuse it.
        b.mesh->getGeometry(0, b.light, b.segments, b.indices);
        benchmark::DoNotOptimize(b.segments.data());
    }
    state.counters["faces"] = double(b.mesh->silhouette->faces.size());
    // A segment is two consecutive points, hence the halving.
    state.counters["segments"] = double(b.segments.size() / 2);
}

void FlatPlanes(benchmark::State& state)
{
    CSilhouetteBench& b = silhouetteBench();
    const std::vector<Util::CPlane>& planes = b.mesh->silhouette->planes;
    for (auto _ : state)
    {
        int lit = 0;
        // The sum is compared with zero before the addition, so each plane adds 1 if the light is
        // in front of it and 0 otherwise.
        for (const Util::CPlane& p : planes)
            lit += p.a * b.light.x + p.b * b.light.y + p.c * b.light.z + p.d > 0.f;
        benchmark::DoNotOptimize(lit);
    }
}

// 100 baked instances, each with 10 parts of its own row-1 block.
struct CRowsBench
{
    // Declared first, so it is destroyed last, after the context and scene that work with it.
    Driver3DTest::CRecordingDriver driver;
    Engine::CSceneRenderContext ctx;
    Engine::CScene scene;
    std::vector<Engine::CMeshInstance*> baked;
    Engine::CRowLists lists;

    CRowsBench()
    {
        driver.recording = false;
        ctx.setDriver(&driver);
        Util::CSmartPtr<Engine::CMaterial> material = new Engine::CMaterial;
        material->desc.lighted = 0; // the masked shader: no light-map textures needed
        for (int b = 0; b < 100; ++b)
        {
            Engine::CRenderBlock* block = new Engine::CRenderBlock;
            block->vertexFormat = Driver3D::VF_POSITION;
            block->material = material.get();
            // 3 vertices x 12 bytes x 10 parts = 360 bytes, all zero. The positions do not matter
            // here, since the fake driver draws no picture.
            block->rawVertices.assign(3 * 12 * 10, 0);
            block->parts.resize(10);
            auto* instance = new Engine::CMeshInstance;
            instance->kind = 1;
            for (int p = 0; p < 10; ++p)
            {
                // Part p takes vertices 3p to 3p + 2, so part 9 ends at 29, the last of the
                // block's 30.
                block->parts[size_t(p)].indices = {uint16_t(3 * p), uint16_t(3 * p + 1), uint16_t(3 * p + 2)};
                // The pair is the block's place in row 1 and the part's place in the block. One
                // block is appended to the row per pass of the outer loop, which is what makes `b`
                // the right number.
                instance->blockRefs[1].emplace_back(b, p);
            }
            scene.renderBlockRows->rows[1].emplace_back(block);
            scene.addInstance(instance);
            baked.push_back(instance);
        }
        scene.renderBlockRows->prepareRowLists(lists);
    }
};

CRowsBench& rowsBench()
{
    static CRowsBench bench;
    return bench;
}

void GatherAndRenderRow(benchmark::State& state)
{
    CRowsBench& b = rowsBench();
    for (auto _ : state)
    {
        // One pass stands for one frame: the counter moves on, the instances gather their parts
        // into the lists, and row 1, the only row they refer to, is drawn from those lists.
        ++b.scene.renderCounter;
        for (Engine::CMeshInstance* instance : b.baked)
            instance->gatherRenderBlocks(&b.ctx, b.scene.renderBlockRows, b.lists);
        b.scene.renderBlockRows->renderRow(&b.ctx, 1, b.lists, nullptr, 0, false, nullptr);
    }
}

void DirectDraws(benchmark::State& state)
{
    CRowsBench& b = rowsBench();
    Driver3D::IVertexBuffer* vertices = b.driver.createVertexBuffer(Driver3D::VF_POSITION, 30, 2);
    Driver3D::IIndexBuffer* indices = b.driver.createIndexBuffer(30, 2);
    for (auto _ : state)
        for (int i = 0; i < 1000; ++i)
        {
            // The buffer is set again before each draw although it never changes, so that a draw
            // here costs two driver calls. The start index cycles through 0, 3, ... 27, the ranges
            // the ten parts of a block have.
            b.driver.setVertexBuffer(vertices);
            b.driver.drawIndexedTriList(indices, uint32_t(3 * (i % 10)), 1, 0);
        }
    // The buffers are the caller's to delete. The driver lives in a static object and so is still
    // there.
    delete indices;
    delete vertices;
}

// Keeps the best times by benchmark name while the base class prints the usual table, so that main
// can compare pairs once all runs are over.
class CRatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // With --benchmark_repetitions each name keeps its fastest run: on a
        // shared machine the fastest is the one least disturbed.
        for (const Run& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration)
            {
                // The library gives the time per iteration in the run's own time unit, nanoseconds
                // by default, so these values only serve for ratios between benchmarks of the same
                // unit.
                const double time = run.GetAdjustedRealTime();
                auto found = seconds.find(run.benchmark_name());
                if (found == seconds.end() || time < found->second)
                {
                    seconds[run.benchmark_name()] = time;
                }
                // The CPU minimum is kept separately from the wall-clock one, so the two may come
                // from different repetitions.
                const double cpu = run.GetAdjustedCPUTime();
                auto foundCpu = cpuSeconds.find(run.benchmark_name());
                if (foundCpu == cpuSeconds.end() || cpu < foundCpu->second)
                    cpuSeconds[run.benchmark_name()] = cpu;
            }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
    std::map<std::string, double> cpuSeconds;
};

void printRatio(CRatioReporter& reporter, const char* engine, const char* flat, double limit = 2.0)
{
    // With a filter on the command line one half of a pair may not have run; then nothing is
    // printed. Testing with count first also keeps operator[] from adding empty entries.
    if (!reporter.seconds.count(engine) || !reporter.seconds.count(flat) || reporter.seconds[flat] <= 0)
        return;
    // Times of 30 and 20 give 1.5, which is "ok" under the default limit of 2.
    const double ratio = reporter.seconds[engine] / reporter.seconds[flat];
    std::printf("%s / %s: %.3f (at most %g wanted): %s\n", engine, flat, ratio, limit,
                ratio <= limit ? "ok" : "TOO SLOW");
}
} // namespace

// The macro registers each function under its own name, and that text is the key the ratio lines
// look up.
BENCHMARK(SelectVisible);
BENCHMARK(FlatClassify);
BENCHMARK(UpdateQueued);
BENCHMARK(FlatProducts);
BENCHMARK(SkinVertices);
BENCHMARK(FlatTransform);
BENCHMARK(SilhouetteQuery);
BENCHMARK(FlatPlanes);
BENCHMARK(GatherAndRenderRow);
BENCHMARK(DirectDraws);

void printLuaRatios(const std::map<std::string, double>& seconds);
void printSceneRatios(const std::map<std::string, double>& seconds,
                      const std::map<std::string, double>& cpuSeconds);

// The ratios can only be printed after the run, when the reporter holds the times of both halves
// of each pair. A ratio over its limit shows only in the printed text: the exit status stays 0.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    printRatio(reporter, SELECT, FLAT_CLASSIFY);
    printRatio(reporter, UPDATE, FLAT_PRODUCTS);
    printRatio(reporter, "SkinVertices", "FlatTransform", 6.0);
    printRatio(reporter, "SilhouetteQuery", "FlatPlanes", 20.0);
    printRatio(reporter, "GatherAndRenderRow", "DirectDraws", 4.0);
    printMaterialRatios(reporter.seconds);
    printLuaRatios(reporter.seconds);
    printSceneRatios(reporter.seconds, reporter.cpuSeconds);
    return 0;
}

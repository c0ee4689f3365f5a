// Meshes, mesh instances, bones and light maps against the recording fake:
// stored forms and the data they refuse, the silhouette query, software and
// shader skinning, the baked (kind 1) answers and the block gathering, and the
// shared lifetimes of silhouette data and light-map meshes.
#include "driver3d/vertex_format.h"
#include "engine/light_map.h"
#include "engine/material.h"
#include "engine/mesh.h"
#include "engine/mesh_instance.h"
#include "engine/register_classes.h"
#include "engine/render_block_rows.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "sl/sl_util.h"
#include "util/memory_stream.h"
#include "util/stream.h"

#include "recording_driver.h"

#include "engine_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Engine;
using Driver3DTest::CRecordingDriver;
using Util::CAABBox;
using Util::CVector;

namespace
{
// Tolerance for results that go through weighting, rotation or normalising. Checks that must hold
// exactly pass 0.f instead.
constexpr float Eps = 1e-5f;

// Position, normal, one 3-float texture-coordinate set (the tangent): 36 bytes.
uint32_t skinFormat()
{
    // The format has to describe CVertex exactly, because reading refuses a mesh whose stride
    // differs from the size its format gives: three 3-float parts make 12 + 12 + 12 = 36.
    uint32_t f = Driver3D::VF_POSITION | Driver3D::VF_NORMAL;
    Driver3D::setNumTexCoordSets(f, 1);
    Driver3D::setTexCoordDim(0, 3, f);
    return f;
}

// Mirrors skinFormat() member for member, so whole arrays can be copied to and from a mesh's raw
// bytes. Adding or reordering a member here means changing the format too.
struct CVertex
{
    CVector p, n, t;
};

// Sets format, stride, count and bytes together, which keeps the bytes equal to count times
// stride; the refusal tests then break that agreement on purpose.
void setVertices(CMesh& mesh, const std::vector<CVertex>& vs)
{
    mesh.vertexFormat = skinFormat();
    mesh.stride = sizeof(CVertex);
    mesh.vertexCount = uint32_t(vs.size());
    mesh.vertices.resize(vs.size() * sizeof(CVertex));
    std::memcpy(mesh.vertices.data(), vs.data(), mesh.vertices.size());
}

// Copies the vertex out instead of casting the pointer, so data needs no particular alignment.
// There is no bounds check: i must lie within the buffer.
CVertex vertexAt(const void* data, uint32_t i)
{
    CVertex v;
    std::memcpy(&v, static_cast<const uint8_t*>(data) + i * sizeof(CVertex), sizeof v);
    return v;
}

// The identity rotation with translation t.
Util::CMatrix34 translated(const CVector& t)
{
    Util::CMatrix34 m = Util::CMatrix34::Identity;
    m.t = t;
    return m;
}

// Compares each component by itself. With eps 0 the values must be equal, and a NaN fails at any
// tolerance, which the zero-normal checks rely on.
void expectVectorNear(const CVector& a, const CVector& b, float eps)
{
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

// A unit quad in z = 0 made of two triangles sharing the edge 1-2:
//   2---3
//   | \ |      face 0: 0 1 2, face 1: 1 3 2
//   0---1
// Edges: 0 (0-1) 1 (1-2, shared; first face 0) 2 (2-0) 3 (1-3) 4 (3-2).
TSilhouetteRef quadSilhouette()
{
    // The caller's reference is the first holder; tests hand the same data to meshes and instances
    // to check sharing.
    TSilhouetteRef s = new CSilhouetteData;
    s->positions = {CVector(0, 0, 0), CVector(1, 0, 0), CVector(0, 1, 0), CVector(1, 1, 0)};
    auto edge = [](uint16_t a, uint16_t b, int32_t face)
    {
        CSilhouetteEdge e;
        e.start = a;
        e.end = b;
        e.firstFace = face;
        return e;
    };
    // Edge 1 is stored as 1 to 2, the way face 0 runs through it. Face 1 (1 3 2) passes from 2
    // back to 1, so when only face 1 is lit the edge has to be turned round.
    s->edges = {edge(0, 1, 0), edge(1, 2, 0), edge(2, 0, 0), edge(1, 3, 1), edge(3, 2, 1)};
    CSilhouetteFace f0, f1;
    // The vertex indices are the position indices plus 10, so a result shows at once which of the
    // two tables a query used. The six bytes copied below are three 16-bit indices.
    const uint16_t p0[3] = {0, 1, 2}, v0[3] = {10, 11, 12}, e0[3] = {0, 1, 2};
    const uint16_t p1[3] = {1, 3, 2}, v1[3] = {11, 13, 12}, e1[3] = {3, 4, 1};
    std::memcpy(f0.positions, p0, 6);
    std::memcpy(f0.vertices, v0, 6);
    std::memcpy(f0.edges, e0, 6);
    std::memcpy(f1.positions, p1, 6);
    std::memcpy(f1.vertices, v1, 6);
    std::memcpy(f1.edges, e1, 6);
    s->faces = {f0, f1};
    // Both faces face +z; face 1 is tilted by its d so that the lights below
    // can light one face and not the other.
    s->planes = {Util::CPlane(0, 0, 1, 0), Util::CPlane(0, 0, 1, -2)};
    return s;
}

// Sixteen vertices, two sub-meshes with materials, one bone group of two
// bones over four vertices, and the quad silhouette.
CMesh* makeMesh(bool withSkinning = true)
{
    // Returned without an owner; callers put it straight into a smart pointer.
    CMesh* mesh = new CMesh("crate");
    // Sixteen vertices are enough for the silhouette's vertex indices, which go up to 13, and make
    // 16 the first index that is out of range.
    std::vector<CVertex> vs(16);
    for (uint32_t i = 0; i < vs.size(); ++i)
        vs[i] = CVertex{CVector(float(i), 1, 2), CVector(0, 0, 1), CVector(1, 0, 0)};
    setVertices(*mesh, vs);
    mesh->bbox = CAABBox(CVector(0, 1, 2), CVector(15, 1, 2));
    mesh->subMeshes.resize(2);
    for (int i = 0; i < 2; ++i)
    {
        // Sub-mesh i is one triangle over vertices i, i+1, i+2, so the two index lists differ and
        // a mix-up on reading shows.
        mesh->subMeshes[i].material = new CMaterial;
        mesh->subMeshes[i].systemSet.triLists = {Driver3D::CIndexRange{0, 1}};
        mesh->subMeshes[i].systemSet.indices = {uint16_t(i), uint16_t(i + 1), uint16_t(i + 2)};
    }
    mesh->silhouette = quadSilhouette();
    if (withSkinning)
    {
        mesh->skinned = 1;
        CBoneGroup group;
        group.boneCount = 2;
        group.bones[0] = 0;
        group.bones[1] = 1;
        // An unusual value, so the round trip proves that the field is stored and not just left at
        // its default.
        group.spare = -7;
        // Weights are stored vertex after vertex, boneCount at a time: 8 weights / 2 bones = 4
        // vertices, the first taking 0.25 of bone 0 and 0.75 of bone 1.
        group.weights = {0.25f, 0.75f, 0.5f, 0.5f, 1.f, 0.f, 0.f, 1.f};
        mesh->boneGroups = {group};
        mesh->boneNames = {"hip", "knee"};
    }
    return mesh;
}

std::vector<uint8_t> write(const std::function<void(Util::IMStream&)>& body)
{
    Util::CMemoryStream out(true);
    // Tests compare whole buffers from separate writes, so the object ids in them must not depend
    // on where objects happen to lie in memory.
    out.setSequentialIds(true);
    body(out);
    return out.getBuffer();
}

// Every call starts a new stream, so objects are recognised as shared only when one body reads
// them all.
void read(const std::vector<uint8_t>& bytes, const std::function<void(Util::IMStream&)>& body)
{
    Util::CMemoryStream in(false);
    in.setBuffer(bytes);
    body(in);
}

struct MeshTest : ::testing::Test
{
    // Declared before ctx, which keeps a pointer to it; members are destroyed in reverse order, so
    // the driver outlives the context.
    CRecordingDriver driver;
    CSceneRenderContext ctx;
    // Runs once for each suite built on this fixture, SkinnedInstanceTest included, so
    // registration can happen more than once in a process and must tolerate that.
    static void SetUpTestSuite() { Engine::registerClasses(); }
    MeshTest()
    {
        ctx.setDriver(&driver);
        ctx.vertexBufferPool.init(Driver3D::BUFFER_DYNAMIC, 64);
    }
};
} // namespace

// ---------------------------------------------------------------- stored forms

TEST_F(MeshTest, MeshRoundTripKeepsEveryField)
{
    Util::CSmartPtr<CMesh> mesh = makeMesh();
    const std::vector<uint8_t> bytes = write([&](Util::IMStream& s) { mesh->serial(s); });

    // Made without the name "crate", so the name checked below can only come from the stream.
    Util::CSmartPtr<CMesh> back = new CMesh;
    read(bytes, [&](Util::IMStream& s) { back->serial(s); });
    EXPECT_EQ(back->getName(), "crate");
    EXPECT_EQ(back->vertices, mesh->vertices);
    EXPECT_EQ(back->vertexCount, 16u);
    EXPECT_EQ(back->stride, 36u);
    EXPECT_EQ(back->bbox, mesh->bbox);
    ASSERT_EQ(back->subMeshes.size(), 2u);
    EXPECT_EQ(back->subMeshes[1].systemSet.indices, (std::vector<uint16_t>{1, 2, 3}));
    // The stored accessor is used because getMaterial() replaces a missing material with the
    // default, which would hide one that was not read.
    EXPECT_NE(dynamic_cast<CMaterial*>(back->getStoredMaterial(0)), nullptr);
    ASSERT_EQ(back->boneGroups.size(), 1u);
    EXPECT_EQ(back->boneGroups[0].spare, -7);
    EXPECT_EQ(back->boneGroups[0].weights, mesh->boneGroups[0].weights);
    EXPECT_EQ(back->boneNames, mesh->boneNames);
    ASSERT_TRUE(back->silhouette);
    EXPECT_EQ(back->silhouette->faces.size(), 2u);
    // Edge 3 (1-3) belongs to face 1. A value other than 0 shows that the field was read.
    EXPECT_EQ(back->silhouette->edges[3].firstFace, 1);
    // Written again: the same bytes.
    EXPECT_EQ(write([&](Util::IMStream& s) { back->serial(s); }), bytes);
}

TEST_F(MeshTest, MeshWrittenAfterItsDeviceBuffersGivesTheBytesItWasReadFrom)
{
    Util::CSmartPtr<CMesh> mesh = makeMesh();
    const std::vector<uint8_t> bytes = write([&](Util::IMStream& s) { mesh->serial(s); });
    Util::CSmartPtr<CMesh> back = new CMesh;
    read(bytes, [&](Util::IMStream& s) { back->serial(s); });
    back->createDeviceBuffers(&driver);
    // Without a device buffer the zeroed vertices below would be the only copy left, so there is
    // no point in going on.
    ASSERT_TRUE(back->hasVertexBuffer());
    // Creating the buffers empties the system index lists, so a later write has to fetch the
    // indices from the device as well.
    EXPECT_TRUE(back->subMeshes[0].systemSet.indices.empty());
    EXPECT_EQ(back->vertices.size(), 16u * 36u); // the raw bytes stay
    // Change the system copy: the writer must take the device buffer's bytes.
    std::fill(back->vertices.begin(), back->vertices.end(), 0);
    EXPECT_EQ(write([&](Util::IMStream& s) { back->serial(s); }), bytes);
}

TEST_F(MeshTest, ShortMeshRecordsAreRefusedAsEndOfData)
{
    Util::CSmartPtr<CMesh> mesh = makeMesh();
    const std::vector<uint8_t> bytes = write([&](Util::IMStream& s) { mesh->serial(s); });
    // The cuts fall in the first bytes, a little further in, in the middle and just before the
    // end. The last one shows that even the final byte is needed and that no partial mesh is
    // accepted quietly.
    for (size_t cut : {size_t(3), size_t(20), bytes.size() / 2, bytes.size() - 1})
    {
        std::vector<uint8_t> shortBytes(bytes.begin(), bytes.begin() + cut);
        Util::CSmartPtr<CMesh> back = new CMesh;
        EXPECT_THROW(read(shortBytes, [&](Util::IMStream& s) { back->serial(s); }), Util::EStreamEndOfData)
            << "cut at " << cut;
    }
}

// Fault 1: every inconsistent field of a stored mesh is refused on reading.
TEST_F(MeshTest, InconsistentMeshDataIsRefused)
{
    // Each spoil function starts from a valid mesh and, where it can, keeps the related fields in
    // agreement, so that the check under test is the one that has to catch it.
    struct Case
    {
        const char* name;
        std::function<void(CMesh&)> spoil;
    };
    const Case cases[] = {
        {"stride other than the vertex size",
         [](CMesh& m)
         {
             // The bytes are resized to 16 * 32, so count times stride still matches them and only
             // the format's 36 bytes disagree.
             m.stride = 32;
             m.vertices.resize(m.vertexCount * 32);
         }},
        {"vertices of 0 bytes, which any count would pass",
         [](CMesh& m)
         {
             // 0x40000000 * 0 = 0 matches the empty vertex data, so a size comparison alone would
             // let this huge count through.
             m.vertexFormat = 0;
             m.stride = 0;
             m.vertexCount = 0x40000000;
             m.vertices.clear();
         }},
        {"bone count above 4",
         [](CMesh& m)
         {
             // Ten weights divide evenly by 5, so only the limit of four bones can refuse the
             // group.
             m.boneGroups[0].boneCount = 5;
             m.boneGroups[0].weights.resize(10);
         }},
        {"bone count 0", [](CMesh& m) { m.boneGroups[0].boneCount = 0; }},
        {"weights not a multiple of the bone count",
         [](CMesh& m) { m.boneGroups[0].weights.push_back(1.f); }},
        {"weights beyond the vertex count", [](CMesh& m) { m.boneGroups[0].weights.resize(2 * 17, 0.5f); }},
        {"groups together beyond the vertex count",
         [](CMesh& m)
         {
             // The groups cover 4 and 13 vertices. Each fits in 16 alone, but they take
             // consecutive vertices and together need 17.
             CBoneGroup more = m.boneGroups[0];
             more.weights.assign(2 * 13, 0.5f);
             m.boneGroups.push_back(more);
         }},
        {"face position index", [](CMesh& m) { m.silhouette->faces[1].positions[2] = 4; }},
        {"face vertex index", [](CMesh& m) { m.silhouette->faces[0].vertices[0] = 16; }},
        {"face edge index", [](CMesh& m) { m.silhouette->faces[0].edges[1] = 5; }},
        {"edge start", [](CMesh& m) { m.silhouette->edges[0].start = 4; }},
        {"edge end", [](CMesh& m) { m.silhouette->edges[4].end = 9; }},
        {"plane count", [](CMesh& m) { m.silhouette->planes.pop_back(); }},
        {"position beyond a skinned mesh's vertices",
         [](CMesh& m)
         {
             // Index 18 is inside the 20 positions but past the 16 vertices. makeMesh() gives a
             // skinned mesh here, and for those the position index must also be a valid vertex
             // index.
             m.silhouette->positions.resize(20);
             m.silhouette->faces[0].positions[0] = 18;
         }},
        // Sub-mesh indices and ranges (an altered scene file drew nothing of
        // the mesh and logged six lines a draw, every frame).
        {"index at the vertex count", [](CMesh& m) { m.subMeshes[1].systemSet.indices[2] = 16; }},
        {"index far past the vertices", [](CMesh& m) { m.subMeshes[0].systemSet.indices[0] = 65535; }},
        {"list past its indices", [](CMesh& m) { m.subMeshes[0].systemSet.triLists[0].count = 2; }},
        {"list from a negative index", [](CMesh& m) { m.subMeshes[0].systemSet.triLists[0].first = -1; }},
        {"negative list", [](CMesh& m) { m.subMeshes[0].systemSet.triLists[0].count = -1; }},
        {"strip past its indices",
         [](CMesh& m) {
             // One strip triangle needs three indices; starting at 1 it would use entries 1 to 3,
             // while only 0 to 2 exist.
             m.subMeshes[1].systemSet.strips = {Driver3D::CIndexRange{1, 1}};
         }},
    };
    for (const Case& c : cases)
    {
        // A new mesh for every case, so no damage carries over from the one before.
        Util::CSmartPtr<CMesh> mesh = makeMesh();
        c.spoil(*mesh);
        // Writing does not refuse the spoiled mesh; the checks belong to reading. An exception
        // here would fail the test, since it is outside EXPECT_THROW.
        const std::vector<uint8_t> bytes = write([&](Util::IMStream& s) { mesh->serial(s); });
        Util::CSmartPtr<CMesh> back = new CMesh;
        // The exception type matters: inconsistent data is reported as a format error, short data
        // as end of data.
        EXPECT_THROW(read(bytes, [&](Util::IMStream& s) { back->serial(s); }), Util::EStreamFormat) << c.name;
    }

    // Ranges that just fit still read: a strip of one triangle over three
    // indices, an empty list anywhere, the last vertex.
    Util::CSmartPtr<CMesh> mesh = makeMesh();
    mesh->subMeshes[1].systemSet.strips = {Driver3D::CIndexRange{0, 1}};
    // An empty range may start at 3, one past the last index, because it reads nothing.
    mesh->subMeshes[1].systemSet.triLists.push_back(Driver3D::CIndexRange{3, 0});
    mesh->subMeshes[0].systemSet.indices[0] = 15;
    const std::vector<uint8_t> bytes = write([&](Util::IMStream& s) { mesh->serial(s); });
    Util::CSmartPtr<CMesh> back = new CMesh;
    EXPECT_NO_THROW(read(bytes, [&](Util::IMStream& s) { back->serial(s); }));
}

// Fault 3: one silhouette object for the mesh and a baked instance; any
// deletion order leaves no dangling holder (checked under ASan).
TEST_F(MeshTest, SilhouetteSharedByMeshAndBakedInstanceReadsBackAsOneObject)
{
    // Unskinned, so the bone data stays out of a test that is about shared ownership.
    Util::CSmartPtr<CMesh> mesh = makeMesh(false);
    CMeshInstance baked;
    baked.kind = 1;
    baked.silhouette = mesh->silhouette;
    // Both objects go through one stream: the mesh writes the silhouette in full and the instance
    // then only has to refer to it. Two separate streams could not show the sharing.
    const std::vector<uint8_t> bytes = write(
        [&](Util::IMStream& s)
        {
            mesh->serial(s);
            baked.serial(s);
        });

    for (int order = 0; order < 2; ++order)
    {
        Util::CSmartPtr<CMesh> meshBack = new CMesh;
        // Held by pointer so that each pass can choose when the instance dies relative to the
        // mesh.
        std::unique_ptr<CMeshInstance> instanceBack(new CMeshInstance);
        read(bytes,
             [&](Util::IMStream& s)
             {
                 meshBack->serial(s);
                 instanceBack->serial(s);
             });
        ASSERT_TRUE(instanceBack->silhouette);
        EXPECT_EQ(instanceBack->silhouette.get(), meshBack->silhouette.get());
        EXPECT_EQ(instanceBack->kind, 1);
        // A plain pointer that adds no reference, so the count checked below is that of the real
        // holders alone.
        CSilhouetteData* shared = meshBack->silhouette;
        if (order == 0)
        {
            meshBack = nullptr;
            // The mesh has gone; the instance's own reference must keep the four positions alive.
            EXPECT_EQ(instanceBack->silhouette->positions.size(), 4u);
            instanceBack.reset();
        }
        else
        {
            instanceBack.reset();
            // The instance gave back exactly its one reference, which leaves the mesh as the last
            // holder. The data is still alive here, so reading the count is valid.
            EXPECT_EQ(shared->getRefCount(), 1);
            meshBack = nullptr;
        }
    }
}

TEST_F(MeshTest, MeshInstanceRoundTripWithBonesAndLightBlockLists)
{
    EngineTest::CFakeLight light("lamp");
    CBone hip, knee;
    CMeshInstance instance;
    instance.kind = 1;
    // The array index is the row and each pair is (block, part), the form gatherRenderBlocks()
    // uses. Rows 0 and 4 are filled so that both ends of the array are covered.
    instance.blockRefs[0] = {{0, 1}, {2, 3}};
    instance.blockRefs[4] = {{5, 6}};
    instance.storedBox = CAABBox(CVector(-1, -2, -3), CVector(4, 5, 6));
    instance.lightBlockLists.resize(1);
    instance.lightBlockLists[0].parts = {{7, 8}};
    instance.lightBlockLists[0].light = &light;
    instance.bones = {Util::CObsPtr<CInstance>(&hip), Util::CObsPtr<CInstance>(&knee)};
    // One body serves both directions, so the order cannot drift apart. The ids of the light and
    // the bones go first, because serialLinks() can only resolve references to objects the stream
    // already knows.
    auto body = [](Util::IMStream& s, CLight* l, CInstance* a, CInstance* b, CMeshInstance& i)
    {
        s.serialObjectId(l);
        s.serialObjectId(a);
        s.serialObjectId(b);
        i.serial(s);
        i.serialLinks(s);
    };
    const std::vector<uint8_t> bytes =
        write([&](Util::IMStream& s) { body(s, &light, &hip, &knee, instance); });

    // New objects take the places of the originals, so the links must resolve to these and not to
    // the pointers that were written.
    EngineTest::CFakeLight light2("lamp");
    CBone hip2, knee2;
    CMeshInstance back;
    read(bytes, [&](Util::IMStream& s) { body(s, &light2, &hip2, &knee2, back); });
    EXPECT_EQ(back.blockRefs[0], instance.blockRefs[0]);
    EXPECT_EQ(back.blockRefs[4], instance.blockRefs[4]);
    EXPECT_TRUE(back.blockRefs[1].empty());
    EXPECT_EQ(back.storedBox, instance.storedBox);
    // A missing silhouette is read back as missing, not as an empty object.
    EXPECT_FALSE(back.silhouette);
    ASSERT_EQ(back.lightBlockLists.size(), 1u);
    EXPECT_EQ(back.lightBlockLists[0].parts, instance.lightBlockLists[0].parts);
    EXPECT_EQ(back.lightBlockLists[0].light.get(), &light2);
    ASSERT_EQ(back.bones.size(), 2u);
    EXPECT_EQ(back.bones[0].get(), &hip2);
    EXPECT_EQ(back.bones[1].get(), &knee2);
}

TEST_F(MeshTest, BoneRoundTripWorldBoxAndDebugDraw)
{
    CBone bone;
    bone.name = "hip";
    bone.localBox = CAABBox(CVector(-1, -1, -1), CVector(1, 2, 3));
    const std::vector<uint8_t> bytes = EngineTest::writeBytes(bone);
    CBone back;
    EngineTest::readBytes(back, bytes);
    EXPECT_EQ(back.localBox, bone.localBox);
    EXPECT_EQ(back.name, "hip");
    EXPECT_EQ(CBone().localBox, CAABBox());

    // Moving by 10 along x turns the stored range -1..1 into 9..11 and leaves y and z as they
    // were.
    back.worldMatrix = translated(CVector(10, 0, 0));
    CAABBox box;
    back.computeWorldBBox(box);
    EXPECT_EQ(box, CAABBox(CVector(9, -1, -1), CVector(11, 2, 3)));
    EXPECT_FALSE(back.isRenderable());
    EXPECT_FALSE(back.receivesLight());
}

// ---------------------------------------------------------------- light maps

TEST_F(MeshTest, LightMapsShareRecordsAndMeshesAndWriteNoMeshAsIdZero)
{
    Util::CSmartPtr<CMesh> mesh = makeMesh(false);
    Util::CSmartPtr<CLightMap> a = new CLightMap, b = new CLightMap, empty = new CLightMap;
    a->mesh = mesh;
    b->mesh = mesh;
    // Only the third of the four lists is filled, so a list read into the wrong slot would be
    // noticed.
    a->partLists[2] = {{1, 2}};
    a->values[0] = 5; // not stored
    // A record without mesh (and without instance): two ids of 0 and four empty lists.
    const std::vector<uint8_t> emptyBytes = write([&](Util::IMStream& s) { empty->serial(s); });
    // 8 + 8 bytes of ids and four 4-byte list counts make 32 bytes, all zero: a missing mesh takes
    // an id and nothing more.
    EXPECT_EQ(emptyBytes, std::vector<uint8_t>(8 + 8 + 4 * 4, 0));

    // The light's list form: id, then the record the first time.
    auto list = [](Util::IMStream& s, std::vector<Util::CSmartPtr<CLightMap>>& maps)
    {
        for (auto& m : maps)
        {
            // When reading, id is only a placeholder that serial() fills; when writing, it is the
            // object's id and goes out for every entry, repeated or not.
            int64_t id = s.isReading() ? 0 : s.writeId(m.get());
            s.serial(id);
            if (s.isReading())
            {
                // A known id has no record after it in the stream, so reading one here would put
                // everything that follows out of step.
                if (s.hasObject(id))
                {
                    m = s.findObject<CLightMap>(id);
                    continue;
                }
                m = new CLightMap;
                // Recorded before its contents are read, just as the writer records before
                // writing, so both sides know the same ids at every point.
                s.recordObject(id, m.get());
                m->serial(s);
            }
            else if (!s.hasObject(id))
            {
                s.recordObject(id, m.get());
                m->serial(s);
            }
        }
    };
    // The repeated a must come out as an id alone. b is a new record, but its mesh was already
    // written with a, so both kinds of sharing are covered.
    std::vector<Util::CSmartPtr<CLightMap>> maps = {a, a, b};
    const std::vector<uint8_t> bytes = write([&](Util::IMStream& s) { list(s, maps); });

    for (int order = 0; order < 2; ++order)
    {
        std::vector<Util::CSmartPtr<CLightMap>> back(3);
        read(bytes, [&](Util::IMStream& s) { list(s, back); });
        EXPECT_EQ(back[0].get(), back[1].get());
        EXPECT_NE(back[0].get(), back[2].get());
        ASSERT_TRUE(back[0]->mesh);
        EXPECT_EQ(back[0]->mesh.get(), back[2]->mesh.get()); // fault 2: one mesh, counted
        // The 5 set above was not stored; a record that has been read starts with -1 in its
        // values.
        EXPECT_EQ(back[0]->values[0], -1);
        EXPECT_EQ(back[0]->values[1], -1);
        EXPECT_EQ(back[0]->partLists[2], a->partLists[2]);
        EXPECT_EQ(back[0]->mesh->getName(), "crate");
        if (order == 0)
            back.clear();
        else
        {
            // b's record is dropped first, and the mesh must survive because the first record
            // still counts it. The other pass drops all three holders in one go.
            back[2] = nullptr;
            EXPECT_EQ(back[0]->mesh->vertexCount, 16u);
            back.clear();
        }
    }
}

// ---------------------------------------------------------------- silhouette

TEST(Silhouette, LitFacesSegmentsAndTheirOrientation)
{
    TSilhouetteRef s = quadSilhouette();
    std::vector<CVector> segments;
    std::vector<uint16_t> indices;
    // The indices depend on mode (0 gives position indices, 1 vertex indices), while the segments
    // are pairs of positions in either mode.
    struct Case
    {
        const char* name;
        CVector light;
        int mode;
        std::vector<uint16_t> indices;
        std::vector<CVector> segments;
    };
    const CVector p0(0, 0, 0), p1(1, 0, 0), p2(0, 1, 0), p3(1, 1, 0);
    const Case cases[] = {
        // z = 2: face 1's value is exactly 0, so only face 0 is lit; the
        // shared edge (first face 0) keeps its stored direction.
        {"face 0 lit, face 1 exactly 0", CVector(0, 0, 2), 0, {0, 1, 2}, {p0, p1, p1, p2, p2, p0}},
        {"both lit: the shared edge gives nothing",
         CVector(0, 0, 3),
         1,
         {10, 11, 12, 11, 13, 12},
         {p0, p1, p2, p0, p1, p3, p3, p2}},
        {"none lit", CVector(0, 0, -1), 0, {}, {}},
    };
    for (const Case& c : cases)
    {
        // The two vectors are reused without clearing, so the last case, where nothing is lit,
        // also proves that old contents are removed. With the light at z = 3 the plane values are
        // 3 and 3 - 2 = 1: both faces are lit, and the four outer edges give 8 points.
        s->getGeometry(c.mode, c.light, segments, indices);
        EXPECT_EQ(indices, c.indices) << c.name;
        ASSERT_EQ(segments.size(), c.segments.size()) << c.name;
        for (size_t i = 0; i < segments.size(); ++i)
            expectVectorNear(segments[i], c.segments[i], 0.f);
    }
    // Only face 1 lit (planes replaced): the shared edge is reversed, since
    // its last lit face is not its first face.
    std::vector<Util::CPlane> planes = {Util::CPlane(0, 0, -1, 0), Util::CPlane(0, 0, 1, 0)};
    // The planes passed in take the place of the stored ones: at z = 1 they give -1 for face 0 and
    // +1 for face 1. The outline is then edges 1, 3 and 4, six points in all.
    s->getGeometry(0, CVector(0, 0, 1), segments, indices, &planes);
    EXPECT_EQ(indices, (std::vector<uint16_t>{1, 3, 2}));
    ASSERT_EQ(segments.size(), 6u);
    expectVectorNear(segments[0], p2, 0.f); // edge 1-2 reversed: (end, start)
    expectVectorNear(segments[1], p1, 0.f);
}

TEST(Silhouette, FaceIndicesByMode)
{
    TSilhouetteRef s = quadSilhouette();
    std::vector<uint16_t> out;
    s->getFaceIndices(0, out);
    EXPECT_EQ(out, (std::vector<uint16_t>{0, 1, 2, 1, 3, 2}));
    s->getFaceIndices(1, out);
    EXPECT_EQ(out, (std::vector<uint16_t>{10, 11, 12, 11, 13, 12}));
    out = {9};
    // An unknown mode still sizes the result to three indices for each face but writes none of
    // them: the old 9 stays and the five added entries are zero.
    s->getFaceIndices(7, out);
    EXPECT_EQ(out, (std::vector<uint16_t>{9, 0, 0, 0, 0, 0}));
}

TEST_F(MeshTest, MeshWithoutSilhouetteGivesEmptyGeometry)
{
    Util::CSmartPtr<CMesh> mesh = makeMesh(false);
    mesh->silhouette = nullptr;
    // The outputs start with one element each, so empty results mean they were cleared and not
    // merely left alone.
    std::vector<CVector> segments = {CVector()};
    std::vector<uint16_t> indices = {1};
    mesh->getGeometry(0, CVector(0, 0, 5), segments, indices);
    EXPECT_TRUE(segments.empty());
    EXPECT_TRUE(indices.empty());
    std::vector<Util::CVector4> positions = {Util::CVector4()};
    mesh->getSilhouettePositions(positions, 1.f);
    EXPECT_TRUE(positions.empty());
}

// ---------------------------------------------------------------- skinning

TEST_F(MeshTest, SoftwareSkinningTable)
{
    Util::CSmartPtr<CMesh> mesh = new CMesh;
    setVertices(*mesh, {
                           {CVector(1, 0, 0), CVector(0, 0, 2), CVector(3, 0, 0)}, // weights 0.25 / 0.75
                           {CVector(1, 0, 0), CVector(0, 0, 0), CVector(0, 0, 0)}, // zero normal and tangent
                           {CVector(2, 0, 0), CVector(0, 1, 0), CVector(1, 0, 0)}, // a missing bone
                           {CVector(5, 5, 5), CVector(1, 0, 0), CVector(0, 1, 0)}, // outside every group
                       });
    mesh->skinned = 1;
    // Groups hold no start vertex; they follow one another. This one covers vertices 0 and 1 (4
    // weights / 2 bones), the next covers vertex 2, and vertex 3 belongs to none.
    CBoneGroup two;
    two.boneCount = 2;
    two.bones[0] = 0;
    two.bones[1] = 1;
    two.weights = {0.25f, 0.75f, 0.5f, 0.5f};
    CBoneGroup missing;
    missing.boneCount = 1;
    missing.bones[0] = 7; // outside the table
    missing.weights = {1.f};
    mesh->boneGroups = {two, missing};

    CBone a, b;
    // The bones get different kinds of transform on purpose: a translation moves positions but
    // must leave normals and tangents alone, while a rotation turns all three.
    a.worldMatrix = translated(CVector(0, 4, 0)); // translation
    b.worldMatrix = Util::CMatrix34(Util::zRotation3(float(M_PI / 2)), CVector(0, 0, 0));
    std::vector<Util::CObsPtr<CInstance>> bones = {Util::CObsPtr<CInstance>(&a),
                                                   Util::CObsPtr<CInstance>(&b)};
    // Skinning writes every vertex at the mesh's own stride, so the output needs as many bytes as
    // the source.
    std::vector<uint8_t> out(mesh->vertices.size());
    std::vector<CVector> positions;
    mesh->skinVertices(out.data(), bones, &positions);

    // Computed with the same rotation the bone uses, so the expected values do not depend on which
    // way a positive angle turns.
    const CVector rotatedX = Util::zRotation3(float(M_PI / 2)) * CVector(1, 0, 0);
    const CVertex v0 = vertexAt(out.data(), 0);
    // The first bone moves (1, 0, 0) to (1, 4, 0), and a quarter of that is (0.25, 1, 0); the
    // rotated point adds the other three quarters.
    expectVectorNear(v0.p, CVector(0.25f, 1, 0) + rotatedX * 0.75f, Eps);
    // Both bones leave the z axis alone, so the weighted sum keeps length 2 until it is normalised
    // to 1.
    expectVectorNear(v0.n, CVector(0, 0, 1), Eps); // normalised
    const CVector tangent = (CVector(3, 0, 0) * 0.25f + rotatedX * (3 * 0.75f)).normed();
    expectVectorNear(v0.t, tangent, Eps);
    const CVertex v1 = vertexAt(out.data(), 1);
    // Normalising a zero vector must not divide by its length; a NaN would fail this check.
    expectVectorNear(v1.n, CVector(0, 0, 0), 0.f); // a zero sum stays zero
    expectVectorNear(v1.t, CVector(0, 0, 0), 0.f);
    const CVertex v2 = vertexAt(out.data(), 2);
    // Bone index 7 is past the two-entry table. The vertex is treated as if its bone were the
    // identity, so it neither collapses to the origin nor reads outside the table.
    expectVectorNear(v2.p, CVector(2, 0, 0), 0.f); // identity
    expectVectorNear(v2.n, CVector(0, 1, 0), 0.f);
    const CVertex v3 = vertexAt(out.data(), 3);
    // A vertex outside every group still has to be copied to the output, or it would keep whatever
    // the buffer held.
    expectVectorNear(v3.p, CVector(5, 5, 5), 0.f);
    ASSERT_EQ(positions.size(), 4u);
    // The separate position list holds the skinned positions, one for each vertex, exactly as they
    // are in the output.
    expectVectorNear(positions[0], v0.p, 0.f);
    expectVectorNear(positions[3], v3.p, 0.f);

    // A bone that is gone skins as the identity too.
    std::vector<Util::CObsPtr<CInstance>> gone(2);
    // Null bones stand for deleted ones, and the position list may be left out. The weights add up
    // to 1, so vertex 0 returns to (1, 0, 0), worked out from the mesh and not from the previous
    // output.
    mesh->skinVertices(out.data(), gone, nullptr);
    expectVectorNear(vertexAt(out.data(), 0).p, CVector(1, 0, 0), Eps);
}

// Adds a skinned instance of makeMesh() inside a scene, with bones the test can move, replace or
// delete.
struct SkinnedInstanceTest : MeshTest
{
    CScene scene;
    Util::CSmartPtr<CMesh> mesh = makeMesh();
    // The fixture owns the bones; the instance only observes them, so clearing this list leaves
    // its entries without a live bone.
    std::vector<std::unique_ptr<CBone>> boneObjects;
    CMeshInstance* instance = nullptr;

    SkinnedInstanceTest()
    {
        // The scene receives the instance through addInstance() and the fixture never deletes it;
        // this pointer is only for access.
        instance = static_cast<CMeshInstance*>(mesh->createInstance(&scene));
        scene.addInstance(instance);
        setBones(2);
    }
    // Replaces all bones. Bone i stands at (i, 0, 0), which makes every matrix different, so a
    // wrong order or a wrong weight changes the result.
    void setBones(size_t n)
    {
        instance->bones.clear();
        boneObjects.clear();
        for (size_t i = 0; i < n; ++i)
        {
            boneObjects.emplace_back(new CBone);
            boneObjects.back()->worldMatrix = translated(CVector(float(i), 0, 0));
            instance->bones.emplace_back(boneObjects.back().get());
        }
    }
};

TEST_F(SkinnedInstanceTest, ShaderSkinningFillsTheBoneMatricesInBoneOrder)
{
    ASSERT_EQ(instance->useShaderSkinning(&ctx), 1);
    // Null means there is no skinned vertex copy to draw from: the mesh's own vertices are used
    // and the shader applies the matrices.
    EXPECT_EQ(instance->prepareSkinning(&ctx), nullptr);
    ASSERT_EQ(ctx.shadingContext.boneMatrices.size(), 2u);
    for (int i = 0; i < 2; ++i)
        EngineTest::expectMatrixNear(ctx.shadingContext.boneMatrices[i],
                                     boneObjects[i]->getWorldObjectMatrix(), 0.f);
    // The shader path must not take space from the dynamic vertex pool.
    EXPECT_EQ(ctx.vertexBufferPool.getNumPairs(mesh->vertexFormat), 0u);
}

// Fault 4: more bones than the shader's palette holds skin on the processor.
TEST_F(SkinnedInstanceTest, MoreThanFortyBonesSkinInSoftware)
{
    // The mesh's only group uses bones 0 and 1, so what decides is the size of the instance's bone
    // table, not how many bones the vertices use. 40 is the last size that fits.
    setBones(40);
    EXPECT_EQ(instance->useShaderSkinning(&ctx), 1);
    setBones(41);
    EXPECT_EQ(instance->useShaderSkinning(&ctx), 0);
    EXPECT_NE(instance->prepareSkinning(&ctx), nullptr);
    // The software path leaves the shader's matrices empty, so vertices that are already skinned
    // are not transformed again.
    EXPECT_TRUE(ctx.shadingContext.boneMatrices.empty());
}

TEST_F(SkinnedInstanceTest, DrawnTwiceInOneFrameSkinsOnce)
{
    // 41 bones force software skinning, which writes the vertices that the recorded draws can be
    // compared by.
    setBones(41);
    instance->render(&ctx);
    // One draw for each of the two sub-meshes, so every render() adds two.
    ASSERT_EQ(driver.draws.size(), 2u);
    const std::vector<uint8_t> first = driver.draws[0].vertices;
    boneObjects[0]->worldMatrix = translated(CVector(100, 0, 0));
    // Writing worldMatrix directly does not refresh the matrices derived from it, so they are
    // marked stale by hand. The repeated draw then stays the same because skinning was skipped,
    // not because the bone looked unmoved.
    boneObjects[0]->worldObjectDirty = boneObjects[0]->normalDirty = 1;
    instance->render(&ctx);
    ASSERT_EQ(driver.draws.size(), 4u);
    EXPECT_EQ(driver.draws[2].vertices, first);
    EXPECT_EQ(driver.draws[2].baseVertex, driver.draws[0].baseVertex);
    // The next frame skins again.
    ++scene.frameCounter;
    // The scene's counter and the pool advance together: the counter makes the instance skin
    // again, and the pool moves on from the last frame's vertices.
    ctx.vertexBufferPool.nextFrame();
    instance->render(&ctx);
    ASSERT_EQ(driver.draws.size(), 6u);
    const uint32_t base = driver.draws[4].baseVertex;
    // Vertex 0 starts at x = 0, so its x is 100 * 0.25 + 1 * 0.75 = 25.75. It is read at
    // baseVertex because the skinned copy need not start at the beginning of the pooled buffer.
    EXPECT_NEAR(driver.draws[4].vertexFloat(base, 0), 100.f * 0.25f + 1.f * 0.75f + 0.f, Eps);
}

TEST_F(SkinnedInstanceTest, NoLiveBoneGivesTheZeroBoxAtTheOrigin)
{
    CAABBox box;
    instance->computeWorldBBox(box);
    // Both bones have the default local box, a point at the origin, so the union runs from bone 0
    // at x = 0 to bone 1 at x = 1.
    EXPECT_EQ(box, CAABBox(CVector(0, 0, 0), CVector(1, 0, 0)));
    // Cleared so that the check at the end shows that computing the box sets it again.
    instance->lightsDirty = 0;
    // Deletes the bones but leaves the instance's two entries in place, so the box code meets
    // observers that point to nothing.
    boneObjects.clear();
    instance->computeWorldBBox(box);
    EXPECT_EQ(box, CAABBox());
    EXPECT_EQ(instance->lightsDirty, 1);
}

// Fault 5: a sub-mesh stored without material draws with the shared default.
TEST_F(MeshTest, SubMeshWithoutMaterialUsesTheSharedDefault)
{
    Util::CSmartPtr<CMesh> mesh = makeMesh(false);
    mesh->subMeshes[1].material = nullptr;
    CMeshInstance instance(mesh);
    EXPECT_EQ(instance.getMaterial(1), getDefaultMaterial());
    EXPECT_EQ(mesh->getMaterial(1), getDefaultMaterial());
    // The default is supplied on request and never written into the sub-mesh, so the mesh still
    // knows that it has no material of its own.
    EXPECT_EQ(mesh->getStoredMaterial(1), nullptr);
    CMaterial masking;
    instance.renderBasePass(&ctx, &masking);
    // Both sub-meshes are drawn; the one without a material is not skipped.
    EXPECT_EQ(driver.count("drawIndexedTriList"), 2);
    EXPECT_TRUE(instance.isLit(&ctx));
    EXPECT_EQ(instance.getNumProbes(&ctx), 0);
    // Setting up must also cope with the missing material and still mark the mesh as ready.
    mesh->setupMaterials(&ctx, 0);
    EXPECT_EQ(mesh->materialsReady, 1);
}

TEST_F(MeshTest, MaskedPassSharesOneSetUpAcrossUnmaskedSubMeshes)
{
    Util::CSmartPtr<CMesh> mesh = makeMesh(false);
    mesh->subMeshes.resize(4);
    for (int i = 2; i < 4; ++i)
    {
        mesh->subMeshes[i].systemSet.triLists = {Driver3D::CIndexRange{0, 1}};
        mesh->subMeshes[i].systemSet.indices = {0, 1, 2};
        mesh->subMeshes[i].material = new CMaterial;
    }
    CMaterial& masked = static_cast<CMaterial&>(*mesh->subMeshes[1].material);
    masked.desc.alphaTest = 1;
    masked.desc.diffuse = SL::buildNullShadeTree();
    // Sub-mesh 3 is last, so a transparent one that was drawn by mistake would add letters to the
    // end of the sequence.
    static_cast<CMaterial&>(*mesh->subMeshes[3].material).desc.transparent = 1;
    CMaterial masking;
    mesh->renderMasked(&ctx, nullptr, 0, &masking);
    // Sub-meshes: 0 plain (set up), 1 masked (set up), 2 plain after a
    // masked one (set up), 3 transparent (skipped).
    std::vector<std::string> sequence;
    // Only state changes and draws are kept, as S and D, because their order is what the test is
    // about; other driver calls may change freely.
    for (const std::string& name : driver.names())
        if (name == "setStateBlock" || name == "drawIndexedTriList")
            sequence.push_back(name == "setStateBlock" ? "S" : "D");
    std::string text;
    for (const std::string& s : sequence)
        text += s;
    // Without the third S, sub-mesh 2 would be drawn with the state of the masked sub-mesh before
    // it.
    EXPECT_EQ(text, "SDSDSD");
}

// ---------------------------------------------------------------- baked instances

TEST_F(MeshTest, BakedInstanceAnswersFromItsOwnData)
{
    Util::CSmartPtr<CMesh> mesh = makeMesh(false);
    // The instance does have a mesh, with 16 vertices and a real format, so the answers below show
    // that kind 1 ignores it.
    CMeshInstance baked(mesh);
    baked.kind = 1;
    baked.storedBox = CAABBox(CVector(1, 2, 3), CVector(4, 5, 6));
    baked.silhouette = quadSilhouette();
    CAABBox box;
    baked.computeWorldBBox(box);
    EXPECT_EQ(box, baked.storedBox);
    EXPECT_FALSE(baked.isLit(&ctx));
    // For a baked instance, being lit depends on having render blocks: one reference in row 0
    // changes the answer.
    baked.blockRefs[0] = {{0, 0}};
    EXPECT_TRUE(baked.isLit(&ctx));
    EXPECT_EQ(baked.getVertexFormat(), 0u);
    EXPECT_FALSE(baked.isSkinned());
    // Four is the number of silhouette positions; the mesh would have answered 16.
    EXPECT_EQ(baked.getNumVertices(), 4u);
    EXPECT_EQ(baked.getMaterialFactor(&ctx, true, true), 0.f);
    // None of the five calls may reach the driver, since a baked instance is drawn through the
    // render blocks and not by itself.
    baked.debugDraw(&ctx);
    baked.debugDrawVertexVectorA(&ctx, 1.f);
    baked.debugDrawVertexVectorB(&ctx, 1.f);
    baked.debugDrawVertexVectorC(&ctx, 1.f);
    baked.renderWithWorldMatrix(&ctx, 0, 0.f);
    EXPECT_TRUE(driver.calls.empty());
    std::vector<CVector> segments;
    std::vector<uint16_t> indices;
    // At z = 3 both quad faces are lit: 2 * 3 indices, and four outer edges of two points each.
    baked.getGeometry(1, &ctx, CVector(0, 0, 3), segments, indices);
    EXPECT_EQ(indices.size(), 6u);
    EXPECT_EQ(segments.size(), 8u);
}

TEST_F(MeshTest, GatherRenderBlocksOrderAndStamps)
{
    CScene scene;
    CRenderBlockRows& rows = *scene.renderBlockRows;
    for (int r = 0; r < 5; ++r)
        for (int b = 0; b < 3; ++b)
        {
            // Five rows of three blocks with three parts each, so every (row, block, part) used
            // below exists. A part has three indices, which is where the count of 3 comes from.
            rows.rows[r].emplace_back(new CRenderBlock);
            rows.rows[r].back()->parts.resize(3);
            for (auto& part : rows.rows[r].back()->parts)
                part.indices = {0, 1, 2};
        }
    EngineTest::CFakeLight on("on"), off("off");
    // Of the two lights only this one is active, so only its block list may be gathered.
    on.dynamicShadowsActive = 1;
    CMeshInstance* baked = new CMeshInstance;
    scene.addInstance(baked);
    baked->kind = 1;
    baked->blockRefs[0] = {{0, 1}};
    baked->blockRefs[4] = {{2, 2}};
    baked->blockRefs[2] = {{1, 1}};
    baked->lightBlockLists.resize(2);
    baked->lightBlockLists[0].parts = {{1, 0}};
    baked->lightBlockLists[0].light = &off;
    baked->lightBlockLists[1].parts = {{2, 0}};
    baked->lightBlockLists[1].light = &on;
    // The stamps are tied to this counter: what is set during render 7 no longer counts during
    // render 8.
    scene.renderCounter = 7;
    CRowLists lists;
    // Has to come before gathering, which adds to the entries of lists by row and block.
    rows.prepareRowLists(lists);
    EXPECT_TRUE(baked->gatherRenderBlocks(&ctx, &rows, lists));
    // Reads as row 0, block 0, part 1, from the reference {0, 1} in blockRefs[0].
    EXPECT_EQ(lists[0][0].parts, std::vector<uint32_t>{1});
    EXPECT_EQ(lists[0][0].count, 3);
    EXPECT_EQ(lists[4][2].parts, std::vector<uint32_t>{2});
    EXPECT_TRUE(lists[1][1].parts.empty()); // the inactive light's list
    // A light's blocks go into row 1: the pair {2, 0} becomes part 0 of block 2.
    EXPECT_EQ(lists[1][2].parts, std::vector<uint32_t>{0});
    EXPECT_TRUE(lists[2][1].parts.empty()); // late rows are not gathered here
    EXPECT_TRUE(baked->hasStampA());
    EXPECT_TRUE(baked->hasStampB());

    baked->addLateBlocks(&rows, lists);
    EXPECT_EQ(lists[2][1].parts, std::vector<uint32_t>{1});
    baked->addSecondPassBlocks(&rows, lists);
    // The second pass adds the row 0 parts again without looking for duplicates, so part 1 is now
    // listed twice.
    EXPECT_EQ(lists[0][0].parts, (std::vector<uint32_t>{1, 1}));

    // Without row 1 and active lights only stamp B is set.
    on.dynamicShadowsActive = 0;
    // The counter moves on, so stamp A from the previous gathering is out of date and would have
    // to be set again to show.
    scene.renderCounter = 8;
    EXPECT_TRUE(baked->gatherRenderBlocks(&ctx, &rows, lists));
    EXPECT_FALSE(baked->hasStampA());
    EXPECT_TRUE(baked->hasStampB());
}

TEST_F(MeshTest, MaterialFactorReadsTheExtentsOnceTheProbeListIsBuilt)
{
    Util::CSmartPtr<CMesh> mesh = makeMesh(false);
    CMaterial& first = static_cast<CMaterial&>(*mesh->subMeshes[0].material);
    // Each sub-mesh has one effect with its own value, so every combination of flags below has a
    // different source.
    first.desc.reflection.on = 1;
    first.desc.reflection.lastFloat = 0.5f;
    CMaterial& second = static_cast<CMaterial&>(*mesh->subMeshes[1].material);
    second.desc.refraction.on = 1;
    second.desc.refraction.lastFloat = 1.5f;
    CMeshInstance instance(mesh);
    EXPECT_EQ(instance.getMaterialFactor(&ctx, true, true), 0.f); // not built yet
    // This call builds the probe list, one entry for the reflection and one for the refraction.
    // The factor reads from that list, so it is 0 until now.
    EXPECT_EQ(instance.getNumProbes(&ctx), 2);
    EXPECT_EQ(instance.getMaterialFactor(&ctx, false, false), 0.f);
    EXPECT_FLOAT_EQ(instance.getMaterialFactor(&ctx, true, false), 0.5f);
    EXPECT_FLOAT_EQ(instance.getMaterialFactor(&ctx, false, true), 1.5f);
    // With both flags set the larger value wins; a sum would be 2.0.
    EXPECT_FLOAT_EQ(instance.getMaterialFactor(&ctx, true, true), 1.5f);
    EXPECT_TRUE(instance.hasReflection(0, &ctx));
    EXPECT_FALSE(instance.hasReflection(1, &ctx));
    EXPECT_TRUE(instance.hasRefraction(1, &ctx));
}

TEST_F(MeshTest, DebugDrawIsRedWireframeAndVectorsSkipSkinnedMeshes)
{
    Util::CSmartPtr<CMesh> mesh = makeMesh(false);
    CMeshInstance instance(mesh);
    instance.debugDraw(&ctx);
    ASSERT_FALSE(driver.stateBlocks.empty());
    const Driver3D::CStateBlock& block = driver.stateBlocks.back();
    EXPECT_EQ(block.fillMode, Driver3D::FILL_WIREFRAME);
    EXPECT_EQ(block.textureFactor, Util::CRGBA::fromUint32(0xFFFF0000));
    EXPECT_FALSE(block.isDepthTestEnabled());
    // One wireframe draw for each sub-mesh.
    EXPECT_EQ(driver.count("drawIndexedTriList"), 2);

    instance.debugDrawVertexVectorB(&ctx, 2.f);
    ASSERT_EQ(driver.draws.back().name, "drawLineList");
    EXPECT_EQ(driver.draws.back().format, 0x21u);
    // One line for each vertex. Line i uses points 2i and 2i + 1, so vertex 3's line ends at point
    // 7, whose z is 2 + 1 * 2 = 4 with the length of 2 passed above.
    EXPECT_EQ(driver.draws.back().count, 16u);
    // Vertex 3's normal line: from (3, 1, 2) to (3, 1, 4).
    EXPECT_FLOAT_EQ(driver.draws.back().vertexFloat(7, 2), 4.f);

    Util::CSmartPtr<CMesh> skinnedMesh = makeMesh(true);
    CMeshInstance skinned(skinnedMesh);
    // The driver has already recorded draws, so the count is noted first and must stay the same.
    const size_t draws = driver.draws.size();
    skinned.debugDrawVertexVectorA(&ctx, 1.f);
    EXPECT_EQ(driver.draws.size(), draws);
}

/*
 * Checks two promises of bake: its output depends on the scene and quality but not on the thread
 * count or a progress callback, and a malformed scene raises std::invalid_argument with a message
 * that names the culprit. The first is tested by baking fixtures twice and comparing raw bytes.
 * The second is table-driven: each case damages a fresh valid scene in one way and looks for its
 * text in the message.
 */
#include "bake_helpers.h"
#include "content/bake/fixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using namespace BakeTest;

namespace
{
// Joins the grid's colours and then each part's maps in order, alpha included, so a difference in
// any of them fails a single comparison.
std::vector<uint8_t> allBytes(const CBakeResult& r)
{
    std::vector<uint8_t> bytes(r.grid.colours);
    for (const CBakedPart& part : r.parts)
        for (const Util::CBitmap& map : part.maps)
            bytes.insert(bytes.end(), map.getPixels(),
                         map.getPixels() + map.getWidth() * map.getHeight() * 4);
    return bytes;
}
} // namespace

// One part, and several parts rasterised at once: the bytes and the ray count
// do not depend on the threads.
TEST(BakeDeterminism, ThreadsAndProgressChangeNoByte)
{
    for (const char* fixture : {"box-room", "two-rooms"})
    {
        SCOPED_TRACE(fixture);
        CBakeOptions one = quickOptions(16, 2);
        // Overrides the two threads that quickOptions asks for, so that this run is the serial
        // reference.
        one.threads = 1;
        const CBakeScene scene = makeBakeFixture(fixture, one.quality);
        const CBakeResult single = bake(scene, one);

        // Copied from the reference so that only the thread count and the callback differ.
        CBakeOptions eight = one;
        eight.threads = 8;
        uint64_t calls = 0;
        eight.progress = [&](const std::string&, uint64_t done, uint64_t total)
        {
            EXPECT_LE(done, total);
            // A plain integer, so the test relies on the callback not running on two threads at
            // once.
            ++calls;
        };
        const CBakeResult many = bake(scene, eight);
        EXPECT_EQ(allBytes(single), allBytes(many));
        EXPECT_GT(calls, 0u);
        EXPECT_EQ(single.statistics.rays, many.statistics.rays);
        // Without this, two counters left at zero would pass the equality above.
        EXPECT_GT(many.statistics.rays, 0u);
        // The set-up is part of the bake and comes before any ray.
        EXPECT_GT(many.statistics.setupSeconds, 0.0);
        EXPECT_LE(many.statistics.setupSeconds, many.statistics.seconds);
    }
}

TEST(BakeRefusals, EachBadInputIsRefusedNamingWhatIsWrong)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct CCase
    {
        const char* name;
        // Applied to a scene that is valid until then, so the refusal can only come from this
        // edit.
        std::function<void(CBakeScene&)> spoil;
        const char* says;
    } cases[] = {
        {"a light-mapped mesh placed twice",
         [](CBakeScene& s)
         {
             // The copy shares the mesh pointer, and that sharing is what must be refused; the new
             // name lets the message tell the two instances apart.
             CBakeInstance again = s.instances[0];
             again.name = "again";
             s.instances.push_back(again);
         },
         "instance 'again': its light-mapped mesh 'floor' is already placed by instance 'floor'"},
        {"a light-mapped part without an atlas",
         [](CBakeScene& s)
         {
             // An instance holds its mesh as const, so the case edits a deep copy and points the
             // instance at it.
             auto mesh = std::make_shared<CMeshData>(*s.instances[0].mesh);
             mesh->parts[0].atlas = CLightMapAtlas();
             s.instances[0].mesh = mesh;
         },
         "instance 'floor' part 'floor': a light-mapped part without an atlas"},
        {"light-map UVs outside [0, 1]",
         [](CBakeScene& s)
         {
             auto mesh = std::make_shared<CMeshData>(*s.instances[0].mesh);
             const int light = Driver3D::getComponentOffset(Driver3D::VC_TEXCOORD0 + 2, mesh->format);
             const float outside = 1.5f;
             // Overwrites one float, the first vertex's u; a single bad coordinate must be enough.
             std::memcpy(mesh->vertices.data() + light, &outside, 4);
             s.instances[0].mesh = mesh;
         },
         "instance 'floor' part 'floor': light-map UVs outside [0, 1]"},
        {"a NaN placement", [nan](CBakeScene& s) { s.instances[0].world.t.y = nan; }, "instance 'floor'"},
        {"a NaN light position", [nan](CBakeScene& s) { s.emitters[0].position.x = nan; },
         "emitter 'light': a value is not finite"},
        {"a radius of 0", [](CBakeScene& s) { s.emitters[0].radius = 0.f; },
         "emitter 'light': a radius of 0"},
        {"a negative light colour", [](CBakeScene& s) { s.emitters[0].colour.y = -0.1f; },
         "emitter 'light': a negative colour"},
        {"a negative albedo", [](CBakeScene& s) { s.instances[0].parts[0].albedo.x = -1.f; },
         "instance 'floor' part 'floor': a negative colour"},
        {"a negative emission", [](CBakeScene& s) { s.instances[0].parts[0].emissive.z = -1.f; },
         "instance 'floor' part 'floor': a negative colour"},
        {"a negative sky", [](CBakeScene& s) { s.skyBelow.x = -1.f; }, "the sky: a negative colour"},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        CBakeScene scene;
        // Built anew for each case, so no damage carries over. The names "floor" and "light" are
        // the ones the messages quote.
        scene.instances.push_back(place("floor", floorQuad(1.f, true, 4.f)));
        scene.emitters.push_back(pointLight(Util::CVector(0.5f, 1.f, 0.5f)));
        c.spoil(scene);
        try
        {
            bake(scene, quickOptions(4, 1));
            // Reached only when bake returns without throwing.
            ADD_FAILURE() << "accepted";
        }
        catch (const std::invalid_argument& e)
        {
            // A substring match, so the message may say more than the table does.
            EXPECT_NE(std::string::npos, std::string(e.what()).find(c.says)) << e.what();
        }
    }
}

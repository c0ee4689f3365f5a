// The animation set: ranges, prefixes, ownership and the animation block in a
// file, played back onto an animatable object.
#include "anim/anim_player.h"
#include "anim/anim_set.h"
#include "anim/track_const.h"
#include "anim/track_linear.h"
#include "anim/track_sampled.h"

#include "log_capture.h"
#include "test_animables.h"
#include "util/file_stream.h"
#include "util/memory_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

using namespace Anim;
using Util::CVector;

namespace
{
// A two-key track of the given kind: v0 at t0, v1 at t1.
template <class TTrack, class T> TTrack* linearTrack(float t0, const T& v0, float t1, const T& v1)
{
    // TTrack has to be named by the caller, as it appears in no argument. T is deduced from the
    // values and must be the track's own key type, or the assignment to keys does not compile. The
    // new track belongs to the caller until a set takes it over.
    auto* track = new TTrack;
    CTimedKey<T> a, b;
    a.time = t0;
    a.value = v0;
    b.time = t1;
    b.value = v1;
    track->keys = {a, b};
    return track;
}

// Fixes the value type to float, so calls may pass whole numbers such as (0, 1, 1, 2). Given
// directly to linearTrack, those would deduce int keys, which do not fit a float track.
CTrackLinearFloat* linearFloat(float t0, float v0, float t1, float v1)
{
    return linearTrack<CTrackLinearFloat>(t0, v0, t1, v1);
}

CTrackLinearVector* linearVector(float t0, const CVector& v0, float t1, const CVector& v1)
{
    return linearTrack<CTrackLinearVector>(t0, v0, t1, v1);
}

class AnimSetTest : public ::testing::Test
{
protected:
    // Reading a set creates its tracks by class name, so the classes have to be registered before
    // a block is read. Running this before each test is fine because registering again is allowed.
    void SetUp() override { registerClasses(); }
};
} // namespace

// The ranges are 0 to 4, 1 to 10 and, for the constant, 0 to 0, which together give 0 to 10. In
// name order Cam.Roll comes first, so it is the one missing from the log.
TEST_F(AnimSetTest, RangeIsTheUnionAndPrefixesEndInADot)
{
    CAnimSet set;
    set.addTrack("Lamp.Pos", linearVector(0, CVector(), 4, CVector(1, 1, 1)));
    set.addTrack("Cam.Target", linearVector(1, CVector(), 10, CVector(1, 1, 1)));
    set.addTrack("Cam.Roll", new CTrackConstFloat(2.f));

    LogCapture log;
    float s = -1, e = -1;
    set.getTimeRange(s, e);
    EXPECT_EQ(s, 0.f);
    EXPECT_EQ(e, 10.f);
    // Every track after the first (in name order) is logged by name.
    EXPECT_EQ(log.text(), "Cam.Target\nLamp.Pos\n");

    // The log lines are the visible sign that the tracks were walked, so an empty log on the
    // second call shows that the stored range was used.
    log.clear();
    set.getTimeRange(s, e);
    EXPECT_EQ(log.text(), "") << "cached until the set changes";

    EXPECT_TRUE(set.hasPrefix("Lamp."));
    EXPECT_TRUE(set.hasPrefix("Cam."));
    // The stored prefix includes its dot and is compared with letter case, so both the bare "Lamp"
    // and "lamp." miss.
    EXPECT_FALSE(set.hasPrefix("Lamp"));
    EXPECT_FALSE(set.hasPrefix("lamp."));
    EXPECT_NE(set.getTrack("Cam.Roll"), nullptr);
    EXPECT_EQ(set.getTrack("cam.roll"), nullptr) << "names are case-sensitive";

    // Clearing must drop the cached range along with tracks and prefixes. Otherwise the old 0 to
    // 10 would still be returned. An empty set has the range 0 to 0.
    set.clear();
    set.getTimeRange(s, e);
    EXPECT_EQ(s, 0.f);
    EXPECT_EQ(e, 0.f);
    EXPECT_FALSE(set.hasPrefix("Cam."));
    EXPECT_EQ(set.getTrack("Cam.Roll"), nullptr);
}

TEST_F(AnimSetTest, NamesWithoutADotAreKeptAndLoggedAsData)
{
    CAnimSet set;
    LogCapture log;
    // "%s" and "%n" would be acted on if the name were used as a printf format. The exact log text
    // shows that it is passed as an argument. The missing dot costs the track its prefix, not its
    // place in the set.
    set.addTrack("Orphan%s%n", new CTrackConstFloat(1.f));
    EXPECT_EQ(log.text(), "Can't find prefix for track with name Orphan%s%n\n");
    EXPECT_NE(set.getTrack("Orphan%s%n"), nullptr);
    EXPECT_TRUE(set.getPrefixes().empty());

    // Only the text up to the first dot is the prefix.
    set.addTrack("Room.Lamp.Pos", new CTrackConstVector(CVector()));
    EXPECT_TRUE(set.hasPrefix("Room."));
    EXPECT_FALSE(set.hasPrefix("Room.Lamp."));
}

TEST_F(AnimSetTest, BlockBytesAndSharedTracks)
{
    CAnimSet set;
    set.addTrack("B.x", new CTrackConstFloat(3.f));
    set.addTrack("A.y", new CTrackConstFloat(4.f));
    Util::CMemoryStream out(true);
    set.serial(out);
    const std::vector<uint8_t>& b = out.getBuffer();
    // The block starts with a 4-byte tag and a 4-byte count, whose low byte comes first. Four more
    // bytes precede the text of the first name, which therefore starts at byte 12.
    ASSERT_GE(b.size(), 8u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "mina");
    EXPECT_EQ(b[4], 2);
    // Names in ascending order: "A.y" first.
    EXPECT_EQ(std::string(b.begin() + 12, b.begin() + 15), "A.y");
    const std::string block(b.begin(), b.end());
    EXPECT_NE(block.find("CTrackConstFloat"), std::string::npos);
    EXPECT_NE(block.find("B.x"), std::string::npos);

    // One stream object under two names: read back as one shared track, owned once.
    Util::CMemoryStream shared(true);
    // This block is written by hand because it has three entries for one track object, with "A.x"
    // twice. The repeated name must collapse into one entry, which leaves two names for the same
    // track.
    uint32_t tag = CAnimSet::Tag, count = 3;
    shared.serialTag(tag);
    shared.serial(count);
    CTrackBase* track = new CTrackConstFloat(7.f);
    for (std::string name : {"A.x", "B.x", "A.x"})
    {
        shared.serialString(name);
        shared.serialPtr(track);
    }
    Util::CMemoryStream in(false);
    in.setBuffer(shared.getBuffer());
    CAnimSet read;
    read.serial(in);
    ASSERT_EQ(read.getTracks().size(), 2u);
    EXPECT_EQ(read.getTrack("A.x"), read.getTrack("B.x"));
    // Writing a pointer does not hand over the object, and the set that was read holds a track of
    // its own, so this one is still the test's to free.
    delete track;
    // Reading again clears (and frees) the shared track once; the sanitiser checks.
    Util::CMemoryStream again(false);
    again.setBuffer(out.getBuffer());
    // The set still holds the shared track under two names here. Clearing has to free it once, not
    // once per name, before the new tracks are added.
    read.serial(again);
    EXPECT_EQ(read.getTracks().size(), 2u);
    EXPECT_NE(read.getTrack("B.x"), nullptr);
    EXPECT_EQ(read.getTrack("A.x"), nullptr);
}

TEST_F(AnimSetTest, TruncatedBlockKeepsTheTracksReadBefore)
{
    CAnimSet set;
    set.addTrack("A.a", linearFloat(0, 1, 1, 2));
    set.addTrack("B.b", linearFloat(0, 1, 5, 2));
    Util::CMemoryStream out(true);
    set.serial(out);
    std::vector<uint8_t> bytes = out.getBuffer();
    // A float key takes 8 bytes, time then value, so removing 6 leaves 2 bytes of the last key's
    // time and the read runs out in the middle of B.b.
    bytes.resize(bytes.size() - 6); // cut inside the second track's keys

    Util::CMemoryStream in(false);
    in.setBuffer(bytes);
    CAnimSet read;
    read.addTrack("Old.track", new CTrackConstFloat(1.f));
    EXPECT_THROW(read.serial(in), std::exception);
    EXPECT_EQ(read.getTrack("Old.track"), nullptr) << "reading clears the set first";
    EXPECT_NE(read.getTrack("A.a"), nullptr);
    EXPECT_EQ(read.getTrack("B.b"), nullptr) << "the partly read track is dropped";
    float s, e;
    // The range after the failed read comes from A.a alone, 0 to 1. An end of 5 would mean that
    // B.b had left a trace.
    read.getTimeRange(s, e);
    EXPECT_EQ(e, 1.f);
}

TEST_F(AnimSetTest, FileBlockDrivesAnAnimatableObject)
{
    // The process id keeps test runs that share the temporary folder from using the same file.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("lf_anim_block_" + std::to_string(getpid()) + ".scn"))
            .string();
    {
        CAnimSet set;
        set.addTrack("Lamp.Pos", linearVector(0, CVector(0, 0, 0), 4, CVector(8, 4, 0)));
        auto* sampled = new CTrackSampledFloat;
        // Samples lie at 0, 1 and 2 s, so this track ends before Lamp.Pos, which lasts until 4 s
        // and so sets the end of the whole range.
        sampled->period = 1;
        sampled->span = 2;
        sampled->samples = {0, 10, 20};
        set.addTrack("Lamp.Roll", sampled);
        set.addTrack("Cam.Fov", new CTrackConstFloat(1.f));
        Util::CFileStream file;
        file.open(path, true);
        // Something before the block, as a scene would be.
        uint32_t sceneWord = 0x73636E65;
        file.serial(sceneWord);
        set.serial(file);
    }

    CAnimSet set;
    {
        Util::CFileStream file;
        file.open(path, false);
        uint32_t sceneWord = 0;
        // The word ahead of the block has to be consumed first, since the set starts reading its
        // tag at the stream's current position.
        file.serial(sceneWord);
        set.serial(file);
    }
    // The file is removed before the first ASSERT, which would leave the test at once on failure
    // and so leave the file behind.
    std::remove(path.c_str());

    ASSERT_EQ(set.getTracks().size(), 3u);
    EXPECT_TRUE(set.hasPrefix("Lamp."));
    float s, e;
    set.getTimeRange(s, e);
    EXPECT_EQ(s, 0.f);
    EXPECT_EQ(e, 4.f);

    CTestLamp lamp;
    CAnimPlayer player;
    player.setAnimSet(&set);
    player.addAnimable(&lamp, "Lamp.");
    player.startTime = 1000;
    player.update(1000 + 1500); // 1.5 s
    // At 1.5 s of 4 the position is 0.375 of (8, 4, 0), which is (3, 1.5, 0). The roll is halfway
    // between samples 10 and 20. After the wrap to 1 s, they are a quarter of the way, x = 2, and
    // the sample 10.
    EXPECT_NEAR(lamp.lastPos.x, 3.f, 1e-5f);
    EXPECT_NEAR(lamp.lastPos.y, 1.5f, 1e-5f);
    EXPECT_NEAR(lamp.lastRoll, 15.f, 1e-4f);
    player.update(1000 + 5000); // 5 s wraps to 1 s
    EXPECT_NEAR(lamp.lastPos.x, 2.f, 1e-5f);
    EXPECT_NEAR(lamp.lastRoll, 10.f, 1e-4f);
}

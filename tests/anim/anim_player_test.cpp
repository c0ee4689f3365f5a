// Binding animatable objects to a set's tracks and playing the clock.
#include "anim/anim_player.h"
#include "anim/anim_set.h"
#include "anim/track_const.h"
#include "anim/track_linear.h"

#include "log_capture.h"
#include "test_animables.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Anim;
using Util::CVector;

namespace
{
// A float track whose value is the time itself.
CTrackLinearFloat* clockTrack(float end)
{
    // Keys at (0, 0) and (end, end) make the interpolated value equal the time, so a lamp's Roll
    // shows the time the player evaluated. The last key also sets the end of the set's range,
    // which is where the player wraps.
    auto* track = new CTrackLinearFloat;
    CTimedKey<float> a, b;
    a.time = 0;
    a.value = 0;
    b.time = end;
    b.value = end;
    track->keys = {a, b};
    return track;
}
} // namespace

// A lamp has two values, so it gets two bindings, in value index order. "Lamp.Pos" exists in the
// set and is bound. There is no "Lamp.Roll", so Roll falls back to the lamp's own default track,
// and "Other.Roll" stays unbound because its prefix differs.
TEST(AnimPlayer, BindsSetTracksAndDefaults)
{
    CAnimSet set;
    set.addTrack("Lamp.Pos", new CTrackConstVector(CVector(1, 2, 3)));
    set.addTrack("Other.Roll", new CTrackConstFloat(9.f));
    CTestLamp lamp;
    CAnimPlayer player;
    player.setAnimSet(&set);
    player.addAnimable(&lamp, "Lamp.");
    // The owner is set by addAnimable itself, while the bindings are looked at after an update,
    // which is where they are brought up to date.
    EXPECT_EQ(lamp.owner, &player);
    player.update(0);

    ASSERT_EQ(player.getBindings().size(), 2u);
    EXPECT_EQ(player.getBindings()[0].first, set.getTrack("Lamp.Pos"));
    EXPECT_EQ(player.getBindings()[0].second, &lamp.pos);
    EXPECT_EQ(player.getBindings()[1].first, &lamp.defaultRoll);
    EXPECT_EQ(lamp.lastPos, CVector(1, 2, 3));
    EXPECT_EQ(lamp.lastRoll, -5.f);

    // An empty prefix binds bare value names.
    CAnimSet bare;
    // A name without a dot has no prefix but is still found by name: "" + "Roll" matches this
    // track, and Pos, which has none, takes its default.
    bare.addTrack("Roll", new CTrackConstFloat(4.f));
    CTestLamp plain;
    CAnimPlayer other;
    other.setAnimSet(&bare);
    other.addAnimable(&plain, "");
    other.update(0);
    EXPECT_EQ(plain.lastRoll, 4.f);
    EXPECT_EQ(plain.lastPos, CVector(-1, -1, -1));
}

TEST(AnimPlayer, ClockSpeedAndWrap)
{
    // The expected time is (now - start) / 1000 * speed, wrapped at rangeEnd. First case: 3000 ms
    // * 2 = 6 s, less one range of 4 s, gives 2 s. In the wrapped case the unsigned difference
    // 0x100 - 0xFFFFFF00 is 0x200, so 512 ms.
    struct Case
    {
        uint32_t start, now;
        float speed, rangeEnd, time;
    } cases[] = {
        {0, 3000, 2.f, 4.f, 2.f},      {0, 2500, 1.f, 2.f, 0.5f},
        {500, 1250, 1.f, 10.f, 0.75f}, {0xFFFFFF00u, 0x100u, 1.f, 10.f, 0.512f}, // the timer wrapped
        {0, 1000, 0.5f, 10.f, 0.5f},
    };
    for (const Case& c : cases)
    {
        CAnimSet set;
        set.addTrack("Lamp.Roll", clockTrack(c.rangeEnd));
        CTestLamp lamp;
        CAnimPlayer player;
        player.setAnimSet(&set);
        player.addAnimable(&lamp, "Lamp.");
        player.startTime = c.start;
        player.speed = c.speed;
        player.update(c.now);
        EXPECT_NEAR(player.getLastTime(), c.time, 1e-5f) << c.now;
        EXPECT_NEAR(lamp.lastRoll, c.time, 1e-5f) << c.now;
    }
}

// Constant tracks have the range 0 to 0, so there is no length to wrap the clock into and the time
// stays 0 however large the timer value is.
TEST(AnimPlayer, StaticSetIsEvaluatedAtTimeZero)
{
    CAnimSet set;
    set.addTrack("Lamp.Pos", new CTrackConstVector(CVector(5, 5, 5)));
    CTestLamp lamp;
    CAnimPlayer player;
    player.setAnimSet(&set);
    player.addAnimable(&lamp, "Lamp.");
    player.update(123456);
    EXPECT_EQ(player.getLastTime(), 0.f);
    EXPECT_EQ(lamp.lastPos, CVector(5, 5, 5));

    // The lamp stays registered when the set is exchanged. The next update must bind it again, or
    // Pos would keep pointing at a track of the former set.
    CAnimSet empty;
    player.setAnimSet(&empty);
    player.update(99);
    EXPECT_EQ(player.getLastTime(), 0.f);
    EXPECT_EQ(lamp.lastPos, CVector(-1, -1, -1)) << "defaults only";
}

// The names match but the value types do not. Such a track must not be bound, since it would write
// a value of the wrong kind into the holder. The value gets its default track instead, so the
// count of bindings stays two.
TEST(AnimPlayer, TrackOfAnotherTypeIsRefused)
{
    CAnimSet set;
    // A quaternion under a vector value, a vector under a float value.
    set.addTrack("L%s.Pos", new CTrackConstQuat(Util::CQuat(1, 2, 3, 4)));
    set.addTrack("L%s.Roll", new CTrackConstVector(CVector(7, 7, 7)));
    CTestLamp lamp;
    CAnimPlayer player;
    player.setAnimSet(&set);
    player.addAnimable(&lamp, "L%s.");
    // Capturing starts after the set is filled and the lamp added, so the messages checked come
    // from the update. The "%s" in the names must come out unchanged, which shows that names are
    // not used as format strings.
    LogCapture log;
    player.update(0);
    EXPECT_NE(log.text().find("L%s.Pos"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("L%s.Roll"), std::string::npos) << log.text();
    ASSERT_EQ(player.getBindings().size(), 2u);
    EXPECT_EQ(player.getBindings()[0].first, &lamp.defaultPos);
    EXPECT_EQ(player.getBindings()[1].first, &lamp.defaultRoll);
    EXPECT_EQ(lamp.lastPos, CVector(-1, -1, -1));
    EXPECT_EQ(lamp.lastRoll, -5.f);
}

TEST(AnimPlayer, RemovingAndDestroyingObjects)
{
    // Declared before the lamps, which keep a pointer to it and append to it in update().
    std::vector<std::string> updates;
    CAnimSet set;
    set.addTrack("B.Roll", new CTrackConstFloat(2.f));
    CTestLamp a("a", &updates), c("c", &updates);
    auto b = std::make_unique<CTestLamp>("b", &updates);
    CAnimPlayer player;
    player.setAnimSet(&set);
    player.addAnimable(&a, "A.");
    player.addAnimable(b.get(), "B.");
    player.addAnimable(&c, "C.");
    player.update(0);
    EXPECT_EQ(updates, (std::vector<std::string>{"a", "b", "c"}));
    // Three lamps with two values each. Updates run in the order of registration.
    EXPECT_EQ(player.getBindings().size(), 6u);
    EXPECT_EQ(b->lastRoll, 2.f);

    // Removal clears the owner and closes the gap in the entries at once, keeping the order of the
    // rest. The lamp's two bindings are gone after the next update: 6 becomes 4.
    player.removeAnimable(&a);
    EXPECT_EQ(a.owner, nullptr);
    ASSERT_EQ(player.getEntries().size(), 2u);
    EXPECT_EQ(player.getEntries()[0].second, b.get());
    EXPECT_EQ(player.getEntries()[1].second, &c);
    updates.clear();
    player.update(0);
    EXPECT_EQ(updates, (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(player.getBindings().size(), 4u);

    // Destroyed while registered: it unregisters itself, and its bindings go at
    // the next update (the sanitiser would catch a write into the freed holder).
    b.reset();
    updates.clear();
    player.update(0);
    EXPECT_EQ(updates, (std::vector<std::string>{"c"}));
    EXPECT_EQ(player.getBindings().size(), 2u);

    // A player destroyed first leaves its objects unregistered.
    {
        // Lamp d is declared after the player, so it is destroyed first and unregisters itself.
        // Lamp c outlives the player, whose destruction has to clear c's owner. An object has one
        // owner pointer, so c leaves the first player before it joins this one.
        CAnimPlayer shortLived;
        shortLived.setAnimSet(&set);
        CTestLamp d;
        shortLived.addAnimable(&d, "D.");
        player.removeAnimable(&c);
        shortLived.addAnimable(&c, "C.");
    }
    EXPECT_EQ(c.owner, nullptr);
}

TEST(AnimPlayer, ValuesAreAllWrittenBeforeAnyUpdate)
{
    // Object 1's update reads object 2's value: it must already be this frame's.
    struct CPeek : CTestLamp
    {
        // The peeking object is registered first, so its update runs before that of the object it
        // reads. If values were written object by object, it would see what Two held before this
        // frame instead of 3, the clock track's value at 3000 ms.
        CTestLamp* other = nullptr;
        float seen = -1;
        void update() override { seen = other->roll.value; }
    };
    CAnimSet set;
    set.addTrack("Two.Roll", clockTrack(10));
    CPeek one;
    CTestLamp two;
    one.other = &two;
    CAnimPlayer player;
    player.setAnimSet(&set);
    player.addAnimable(&one, "One.");
    player.addAnimable(&two, "Two.");
    player.update(3000);
    EXPECT_NEAR(one.seen, 3.f, 1e-5f);
}

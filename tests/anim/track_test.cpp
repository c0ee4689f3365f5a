// Values of every track kind at and between keys, interpolation helpers,
// serial forms and class registration.
#include "anim/interpolation.h"
#include "anim/track_bezier.h"
#include "anim/track_const.h"
#include "anim/track_linear.h"
#include "anim/track_sampled.h"

#include "util/class_registry.h"
#include "util/memory_stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

using namespace Anim;
using Util::CQuat;
using Util::CVector;

namespace
{
constexpr float kEps = 1e-5f;
constexpr float kPi = 3.14159265358979f;

// Compares component by component, so q and -q count as different although they are the same
// rotation. The slerp test relies on that.
void expectNear(const CQuat& a, const CQuat& b, float eps = kEps)
{
    EXPECT_NEAR(a.w, b.w, eps);
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

void expectNear(const CVector& a, const CVector& b, float eps = kEps)
{
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

// A unit quaternion holds half the angle: a turn of 90 degrees has w = z = cos 45 = 0.707. Its dot
// product with the identity is therefore 0.707, not 0.
CQuat zRot(float angle)
{
    return CQuat::fromAngleAxis(angle, CVector(0, 0, 1));
}

// Time comes first here but last in bkey. Both follow the order in which the fields of the key are
// written to a stream.
template <class T> CTimedKey<T> key(float time, const T& value)
{
    CTimedKey<T> k;
    k.time = time;
    k.value = value;
    return k;
}

template <class T> CBezierKey<T> bkey(const T& value, const T& in, const T& out, float time)
{
    CBezierKey<T> k;
    k.value = value;
    k.inTangent = in;
    k.outTangent = out;
    k.time = time;
    return k;
}

struct TimeValue
{
    float time, value;
};
} // namespace

// Within the first period the first sample is held without blending, so the value jumps from 10 to
// 20 at time 1. From there on neighbours are blended: 1.5 gives 25. Times before the start give
// the first sample, and times after the end the last.
TEST(Track, SampledFloatHoldsItsFirstPeriod)
{
    CTrackSampledFloat track;
    track.start = 0;
    track.span = 2;
    track.period = 1;
    track.samples = {10, 20, 30};
    const TimeValue cases[] = {{0.5f, 10},     {0.99f, 10}, {1.f, 20}, {1.5f, 25},
                               {1.75f, 27.5f}, {2.f, 30},   {5.f, 30}, {-3.f, 10}};
    for (const TimeValue& c : cases)
        EXPECT_NEAR(track.getValue(c.time), c.value, kEps) << "time " << c.time;

    float s, e;
    track.getTimeRange(s, e);
    EXPECT_EQ(s, 0.f);
    EXPECT_EQ(e, 2.f);

    // Start and period move the grid.
    track.start = 10;
    track.period = 0.5f;
    // (10.75 - 10) / 0.5 = 1.5 periods, halfway between the second and third samples. The end is
    // 10 plus two steps of 0.5, which is 11 and not 10 + span.
    EXPECT_NEAR(track.getValue(10.75f), 25.f, kEps);
    track.getTimeRange(s, e);
    EXPECT_EQ(s, 10.f);
    EXPECT_EQ(e, 11.f);
}

TEST(Track, SampledVectorAndQuat)
{
    // With a period of 2 the samples lie at 0, 2 and 4, and a = time / period picks the pair. At
    // 2.5, a = 1.25, a quarter of the way from (2, 4, 6) to (4, 0, 6), giving (2.5, 3, 6). At 1.9,
    // a is 0.95, still in the held first period.
    CTrackSampledVector v;
    v.period = 2;
    v.span = 2;
    v.samples = {CVector(0, 0, 0), CVector(2, 4, 6), CVector(4, 0, 6)};
    const struct
    {
        float time;
        CVector value;
    } cases[] = {
        {1.9f, {0, 0, 0}},    // first period: first sample
        {2.5f, {2.5f, 3, 6}}, // a = 1.25
        {3.f, {3, 2, 6}},     // a = 1.5
        {3.5f, {3.5f, 1, 6}}, // a = 1.75
        {4.f, {4, 0, 6}},     // last sample
    };
    for (const auto& c : cases)
        expectNear(v.getValue(c.time), c.value);

    CTrackSampledQuat q;
    q.period = 1;
    q.samples = {CQuat(1, 0, 0, 0), zRot(kPi / 2), zRot(kPi)};
    // Slerp then normalisation: halfway between 90 and 180 degrees is 135.
    expectNear(q.getValue(1.5f), zRot(3 * kPi / 4));
    expectNear(q.getValue(0.5f), CQuat(1, 0, 0, 0));
    expectNear(q.getValue(9.f), zRot(kPi));
}

// The two ends behave differently. Before the first key the first segment is extended: its slope
// is 10 per second, so time -1 gives 10 - 2 * 10 = -10. After the last key the last value is held,
// so time 7 gives 0.
TEST(Track, LinearFloatExtrapolatesBeforeTheFirstKey)
{
    CTrackLinearFloat track;
    track.keys = {key(1.f, 10.f), key(2.f, 20.f), key(4.f, 0.f)};
    const TimeValue cases[] = {{1, 10}, {1.5f, 15}, {0, 0}, {-1, -10}, {2, 20}, {3, 10}, {4, 0}, {7, 0}};
    for (const TimeValue& c : cases)
        EXPECT_NEAR(track.getValue(c.time), c.value, kEps) << "time " << c.time;
    float s, e;
    track.getTimeRange(s, e);
    EXPECT_EQ(s, 1.f);
    EXPECT_EQ(e, 4.f);

    // One key forms no segment, so there is no slope to extend and the value is the same before
    // and after it.
    CTrackLinearFloat single;
    single.keys = {key(3.f, 7.f)};
    for (float t : {-10.f, 3.f, 10.f})
        EXPECT_EQ(single.getValue(t), 7.f);
}

TEST(Track, LinearVectorAndQuat)
{
    CTrackLinearVector v;
    v.keys = {key(0.f, CVector(0, 0, 0)), key(2.f, CVector(2, -4, 8))};
    expectNear(v.getValue(0.5f), CVector(0.5f, -1, 2));
    expectNear(v.getValue(-1.f), CVector(-1, 2, -4));
    expectNear(v.getValue(5.f), CVector(2, -4, 8));

    CTrackLinearQuat q;
    // 0.9216 + 0.0784 = 1, so the length is 1, and the dot product with the identity is 0.96. That
    // is close enough for slerp to take its linear branch.
    const CQuat unnormalised(0.96f, 0, 0, 0.28f);
    q.keys = {key(0.f, CQuat(1, 0, 0, 0)), key(1.f, unnormalised), key(2.f, zRot(kPi))};
    // Close quaternions blend linearly, then the linear track normalises.
    const CQuat mid = q.getValue(0.5f);
    EXPECT_NEAR(mid.norm(), 1.f, kEps);
    // The midpoint (0.98, 0, 0, 0.14) has the squared length 0.9604 + 0.0196 = 0.98, so the track
    // scales it by 1 / sqrt(0.98).
    expectNear(mid, CQuat(0.98f, 0, 0, 0.14f) * (1.f / std::sqrt(0.98f)));
    EXPECT_EQ(q.getValue(1.f), unnormalised) << "a key's own value is returned as stored";
    expectNear(q.getValue(3.f), zRot(kPi));
}

TEST(Track, BezierFloatAddsTheInTangent)
{
    CTrackBezierFloat flat;
    // Zero tangents put P1 on the first value and P2 on the second, so halfway gives the mean.
    // Unlike the linear track, this one holds its first value before the first key: time -1 gives
    // 0.
    flat.keys = {bkey(0.f, 0.f, 0.f, 0.f), bkey(1.f, 0.f, 0.f, 1.f)};
    const TimeValue flatCases[] = {{0.5f, 0.5f}, {-1, 0}, {2, 1}, {0, 0}, {1, 1}};
    for (const TimeValue& c : flatCases)
        EXPECT_NEAR(flat.getValue(c.time), c.value, kEps) << "time " << c.time;

    // Out tangent 3 at key 0 gives P1 = 1; in tangent 3 at key 1 gives P2 = 1 + 1
    // (added): at s = 0.5, 3/8 P1 + 3/8 P2 + 1/8 P3 = 0.375 + 0.75 + 0.125.
    CTrackBezierFloat bent;
    bent.keys = {bkey(0.f, 0.f, 3.f, 0.f), bkey(1.f, 3.f, 0.f, 1.f), bkey(5.f, 0.f, 0.f, 3.f)};
    EXPECT_NEAR(bent.getValue(0.5f), 1.25f, kEps);
    EXPECT_NEAR(bezierFloat(bent.keys[0], bent.keys[1], 0.5f), 1.25f, kEps);
    EXPECT_EQ(bent.getValue(1.f), 1.f);
    // This segment uses key 1's out tangent and key 2's in tangent, both zero, so key 1's in
    // tangent of 3 has no effect here: (1 + 5) / 2 = 3.
    EXPECT_NEAR(bent.getValue(2.f), 3.f, kEps); // flat tangents, halfway: the mean
    EXPECT_EQ(bent.getValue(3.f), 5.f);
    float s, e;
    bent.getTimeRange(s, e);
    EXPECT_EQ(s, 0.f);
    EXPECT_EQ(e, 3.f);

    CTrackBezierVector v;
    v.keys = {bkey(CVector(0, 0, 0), CVector(), CVector(3, 0, 0), 0.f),
              bkey(CVector(1, 2, 4), CVector(), CVector(), 2.f)};
    // d = 2: P1 = (2, 0, 0), P2 = P3 = (1, 2, 4); at s = 0.5.
    expectNear(v.getValue(1.f), CVector(0.375f * 2 + 0.5f * 1, 0.5f * 2, 0.5f * 4));
    // The helper's last argument is the time, not the fraction s. In this segment of length 2,
    // time 1 means s = 0.5.
    expectNear(bezierVector(v.keys[0], v.keys[1], 1.f), v.getValue(1.f));
}

// These keys carry no tangents, and the value is the plain slerp of the two neighbours. The
// midpoint keeps its length of sqrt(0.98), about 0.99, where the linear track would scale it to 1.
// Times outside the keys give the end values.
TEST(Track, BezierQuatIsSphericalAndNotNormalised)
{
    CTrackBezierQuat q;
    q.keys = {key(0.f, CQuat(1, 0, 0, 0)), key(1.f, CQuat(0.96f, 0, 0, 0.28f)), key(3.f, zRot(kPi / 2))};
    const CQuat mid = q.getValue(0.5f);
    expectNear(mid, CQuat(0.98f, 0, 0, 0.14f));
    EXPECT_LT(mid.norm(), 0.995f);
    expectNear(q.getValue(-1.f), CQuat(1, 0, 0, 0));
    expectNear(q.getValue(5.f), zRot(kPi / 2));
    expectNear(q.getValue(2.f), slerp(CQuat(0.96f, 0, 0, 0.28f), zRot(kPi / 2), 0.5f));
}

TEST(Track, ConstantIsTheSameAtEveryTime)
{
    CTrackConstQuat q(zRot(1.f));
    CTrackConstFloat f(2.5f);
    CTrackConstVector v(CVector(1, 2, 3));
    for (float t : {-100.f, 0.f, 3.f, 1e6f})
    {
        EXPECT_EQ(q.getValue(t), zRot(1.f));
        EXPECT_EQ(f.getValue(t), 2.5f);
        EXPECT_EQ(v.getValue(t), CVector(1, 2, 3));
    }
    // Both start at 1 so that the zeros must have been written by the call. A constant adds no
    // length of its own to a set.
    float s = 1, e = 1;
    v.getTimeRange(s, e);
    EXPECT_EQ(s, 0.f);
    EXPECT_EQ(e, 0.f);
}

TEST(Track, SlerpRules)
{
    const CQuat a = zRot(0.7f);
    // Equal inputs have an angle of 0, where the spherical formula would divide by sin 0. The
    // linear branch for close quaternions covers this case.
    expectNear(slerp(a, a, 0.3f), a);
    // Dot 0.95: the plain linear blend.
    const CQuat b(0.95f, 0, 0, std::sqrt(1 - 0.95f * 0.95f));
    expectNear(slerp(CQuat(1, 0, 0, 0), b, 0.25f), CQuat(1, 0, 0, 0) * 0.75f + b * 0.25f);
    // Far apart: the spherical formula.
    expectNear(slerp(CQuat(1, 0, 0, 0), zRot(kPi / 2), 0.5f), zRot(kPi / 4));
    // No shortest-path flip: -q (the same rotation) is reached the long way round.
    const CQuat minusQ = zRot(kPi / 2) * -1.f;
    // -q is the turn of 90 degrees written as -270, so halfway is -135 degrees. With a flip to the
    // nearer sign the result would be a turn of 45 degrees, up to sign.
    expectNear(slerp(CQuat(1, 0, 0, 0), minusQ, 0.5f), zRot(-3 * kPi / 4));
}

TEST(Track, EmptyTracksYieldTheNeutralValue)
{
    // Tracks read from a stream with no key or sample.
    Util::CMemoryStream out(true);
    // Start, span and period of a sampled track, to be followed by a sample count of zero. The
    // streams below do the same for the other kinds: two words and a count for a linear track, a
    // count alone for a Bezier one.
    float header[3] = {0, 1, 1};
    uint32_t words[2] = {0, 0};
    uint32_t zero = 0;
    for (float& f : header)
        out.serial(f);
    out.serial(zero); // sampled: no samples
    Util::CMemoryStream in(false);
    in.setBuffer(out.getBuffer());

    CTrackSampledQuat sq;
    sq.serial(in);
    EXPECT_TRUE(sq.samples.empty());

    Util::CMemoryStream lin(true);
    lin.serial(words[0]);
    lin.serial(words[1]);
    lin.serial(zero);
    Util::CMemoryStream linIn(false);
    linIn.setBuffer(lin.getBuffer());
    CTrackLinearVector lv;
    lv.serial(linIn);

    Util::CMemoryStream bez(true);
    bez.serial(zero);
    Util::CMemoryStream bezIn(false);
    bezIn.setBuffer(bez.getBuffer());
    CTrackBezierFloat bf;
    bf.serial(bezIn);

    for (float t : {-1.f, 0.f, 2.f})
    {
        // The neutral value is zero for floats and vectors but the identity for quaternions, as an
        // all-zero quaternion would not be a rotation.
        EXPECT_EQ(sq.getValue(t), CQuat(1, 0, 0, 0));
        EXPECT_EQ(lv.getValue(t), CVector(0, 0, 0));
        EXPECT_EQ(bf.getValue(t), 0.f);
        EXPECT_EQ(CTrackLinearQuat().getValue(t), CQuat(1, 0, 0, 0));
        EXPECT_EQ(CTrackBezierQuat().getValue(t), CQuat(1, 0, 0, 0));
        EXPECT_EQ(CTrackSampledFloat().getValue(t), 0.f);
    }
    float s = 1, e = 1;
    // The header gave a span and a period of 1, yet without samples the range still ends at 0.
    sq.getTimeRange(s, e);
    EXPECT_EQ(e, 0.f);
    lv.getTimeRange(s, e);
    EXPECT_EQ(e, 0.f);
}

// Dividing by the zero period gives NaN or an infinity, which has no defined conversion to an
// integer index. The result must be settled before that: NaN and -inf give the first sample, +inf
// the last.
TEST(Track, ZeroPeriodDoesNotBreakSampling)
{
    CTrackSampledFloat track;
    track.period = 0;
    track.samples = {1, 2, 3};
    EXPECT_EQ(track.getValue(0.f), 1.f);  // 0 / 0
    EXPECT_EQ(track.getValue(1.f), 3.f);  // +inf
    EXPECT_EQ(track.getValue(-1.f), 1.f); // -inf
}

TEST(Track, EvalWritesIntoTheHolder)
{
    CTrackLinearFloat f;
    f.keys = {key(0.f, 0.f), key(1.f, 8.f)};
    CAnimedFloat holder;
    f.eval(0.25f, holder);
    // A quarter of the way from 0 to 8. The value types checked next use the same numbers for
    // tracks and holders: 1 float, 2 vector, 3 quaternion.
    EXPECT_EQ(holder.value, 2.f);
    EXPECT_EQ(f.getValueType(), 1);
    EXPECT_EQ(holder.getValueType(), 1);
    EXPECT_EQ(CTrackConstVector().getValueType(), 2);
    EXPECT_EQ(CAnimedVector().getValueType(), 2);
    EXPECT_EQ(CTrackBezierQuat().getValueType(), 3);
    EXPECT_EQ(CAnimedQuat().getValueType(), 3);
}

namespace
{
// Calls serial directly, so the bytes hold the object's fields without the class information that
// serialPtr needs. The reference is not const because serial is used for reading as well as
// writing.
std::vector<uint8_t> bytesOf(Util::IStreamable& object)
{
    Util::CMemoryStream out(true);
    object.serial(out);
    return out.getBuffer();
}

// Appends the raw bytes of each value from left to right, with no padding between them. The
// argument's type decides its size, so counts are passed as uint32_t and floats need their f
// suffix, since a double would add 8 bytes.
template <class... F> std::vector<uint8_t> pack(F... values)
{
    std::vector<uint8_t> bytes;
    auto add = [&bytes](auto v)
    {
        uint8_t b[sizeof v];
        std::memcpy(b, &v, sizeof v);
        bytes.insert(bytes.end(), b, b + sizeof v);
    };
    (add(values), ...);
    return bytes;
}
} // namespace

TEST(Track, SerialFormsHaveNoTagOrVersion)
{
    CTrackConstQuat cq(CQuat(1, 2, 3, 4));
    EXPECT_EQ(bytesOf(cq), pack(1.f, 2.f, 3.f, 4.f));
    CTrackConstFloat cf(5.f);
    EXPECT_EQ(bytesOf(cf), pack(5.f));

    CTrackSampledFloat sf;
    sf.start = 1;
    sf.span = 2;
    sf.period = 0.5f;
    sf.samples = {7, 8};
    EXPECT_EQ(bytesOf(sf), pack(1.f, 2.f, 0.5f, uint32_t(2), 7.f, 8.f));

    CTrackLinearVector lv;
    // Different non-zero values show that both words are written as they are, and in this order,
    // ahead of the key count.
    lv.reserved[0] = 11;
    lv.reserved[1] = 12;
    lv.keys = {key(0.5f, CVector(1, 2, 3))};
    EXPECT_EQ(bytesOf(lv), pack(uint32_t(11), uint32_t(12), uint32_t(1), 0.5f, 1.f, 2.f, 3.f));

    CTrackLinearQuat lq;
    lq.keys = {key(2.f, CQuat(1, 0, 0, 0))};
    EXPECT_EQ(bytesOf(lq), pack(uint32_t(0), uint32_t(0), uint32_t(1), 2.f, 1.f, 0.f, 0.f, 0.f));

    CTrackBezierFloat bf;
    // The four values differ so that the order shows: value, in tangent, out tangent, and time
    // last. Quaternion Bezier keys are plain timed keys and have their time first, as the last
    // case here shows.
    bf.keys = {bkey(1.f, 2.f, 3.f, 4.f)};
    EXPECT_EQ(bytesOf(bf), pack(uint32_t(1), 1.f, 2.f, 3.f, 4.f));

    CTrackBezierVector bv;
    bv.keys = {bkey(CVector(1, 2, 3), CVector(4, 5, 6), CVector(7, 8, 9), 10.f)};
    EXPECT_EQ(bytesOf(bv), pack(uint32_t(1), 1.f, 2.f, 3.f, 4.f, 5.f, 6.f, 7.f, 8.f, 9.f, 10.f));

    CTrackBezierQuat bq;
    bq.keys = {key(0.25f, CQuat(0.5f, 0.5f, 0.5f, 0.5f))};
    EXPECT_EQ(bytesOf(bq), pack(uint32_t(1), 0.25f, 0.5f, 0.5f, 0.5f, 0.5f));
}

TEST(Track, RegisteredClassesRoundTripByName)
{
    registerClasses();
    registerClasses(); // again: same creators, no error
    // These names are what a stream stores for a track, so renaming a class would make existing
    // data unreadable. The types below run parallel to this list; note that its last two entries
    // are quaternion, then vector.
    const char* names[] = {"CTrackSampledFloat", "CTrackSampledVector", "CTrackSampledQuat",
                           "CTrackLinearFloat",  "CTrackLinearVector",  "CTrackLinearQuat",
                           "CTrackBezierFloat",  "CTrackBezierVector",  "CTrackBezierQuat",
                           "CTrackConstFloat",   "CTrackConstQuat",     "CTrackConstVector"};
    const int types[] = {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 3, 2};
    for (int i = 0; i < 12; ++i)
    {
        std::unique_ptr<Util::IStreamable> object(Util::createClassInstance(names[i]));
        ASSERT_NE(object, nullptr) << names[i];
        EXPECT_EQ(object->getClassName(), names[i]);
        auto* track = dynamic_cast<CTrackBase*>(object.get());
        ASSERT_NE(track, nullptr) << names[i];
        EXPECT_EQ(track->getValueType(), types[i]) << names[i];
    }

    // A filled track written as a polymorphic pointer comes back equal.
    CTrackBezierVector original;
    original.keys = {bkey(CVector(1, 2, 3), CVector(0, 1, 0), CVector(1, 0, 0), 0.f),
                     bkey(CVector(4, 5, 6), CVector(), CVector(), 2.f)};
    Util::CMemoryStream out(true);
    CTrackBase* written = &original;
    out.serialPtr(written);
    Util::CMemoryStream in(false);
    in.setBuffer(out.getBuffer());
    CTrackBase* read = nullptr;
    in.serialPtr(read);
    // Reading creates a new object that belongs to the caller. It is taken over before the ASSERT,
    // which may leave the test early.
    std::unique_ptr<CTrackBase> owned(read);
    ASSERT_NE(dynamic_cast<CTrackBezierVector*>(read), nullptr);
    // Exact equality holds because the floats pass through the stream bit for bit. The times cover
    // both sides outside the keys as well as the curve between them.
    for (float t : {-1.f, 0.5f, 1.f, 1.7f, 3.f})
        EXPECT_EQ(static_cast<CTrackBezierVector*>(read)->getValue(t), original.getValue(t));
}

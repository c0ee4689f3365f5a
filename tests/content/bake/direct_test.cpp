/*
 * Checks the light that reaches a surface straight from emitters or the sky, and how it is split
 * among the maps of a normal-mapped part. Most tests bake one small floor and read its centre
 * texel, whose position the first test confirms for the others. Expected values come from the
 * falloff and cosine worked out by hand, compared through flatValue within a few byte steps. The
 * last tests add a second surface or a closed room to separate direct light from bounced light.
 */
#include "bake_helpers.h"

#include <gtest/gtest.h>

using namespace BakeTest;

namespace
{
// A 1.125 m normal-mapped floor at 8 texels per metre: texel (6, 6) is centred
// on the point (0.5625, 0, 0.5625).
const float SIDE = 1.125f;
// 1.125 m at 8 texels per metre is 9 texels, so the middle one is number 4, centred at 4.5 / 8 =
// 0.5625. The 2-texel gutter before the chart makes it 6 in the map.
const Util::CVector CENTRE(0.5625f, 0.f, 0.5625f);
const uint32_t CX = 6, CY = 6;

// The default two gathers add nothing here: a lone flat floor sees no other surface and the sky is
// left unset, so the maps hold the lamp's light alone.
CBakeResult bakeFloorLitFrom(const Util::CVector& light, bool normalMapped = true)
{
    CBakeScene scene;
    scene.instances.push_back(place("floor", floorQuad(SIDE, normalMapped)));
    scene.emitters.push_back(pointLight(light));
    return bake(scene, quickOptions());
}

int byteAt(const CBakedPart& part, int map, int channel)
{
    int c[3];
    rgb(part.maps[size_t(map)], CX, CY, c);
    return c[channel];
}
} // namespace

// The other tests read texel (6, 6) directly. If the atlas layout changes, this one fails first
// and shows why.
TEST(BakeDirect, TheCentreTexelIsWhereTheTestsExpectIt)
{
    const auto mesh = floorQuad(SIDE, true);
    uint32_t x = 0, y = 0;
    ASSERT_TRUE(texelAt(*mesh, 0, CENTRE, x, y));
    EXPECT_EQ(CX, x);
    EXPECT_EQ(CY, y);
}

TEST(BakeDirect, TheStoredMapsFollowTheLightsDirection)
{
    // Light of colour 1, radius 10, at height 1: attenuation 0.99 at the texel.
    const float attenuation = 1.f - 1.f / 100.f;
    const float tolerance = 2.f / 255.f * 2.f; // two steps of a byte, times S
    {
        SCOPED_TRACE("straight above");
        const CBakeResult r = bakeFloorLitFrom(CENTRE + Util::CVector(0.f, 1.f, 0.f));
        ASSERT_EQ(1u, r.parts.size());
        const CBakedPart& part = r.parts[0];
        ASSERT_EQ(3u, part.maps.size());
        // A light along the normal favours no basis direction, so the three maps agree to within a
        // step.
        EXPECT_NEAR(byteAt(part, 0, 0), byteAt(part, 1, 0), 1);
        EXPECT_NEAR(byteAt(part, 0, 0), byteAt(part, 2, 0), 1);
        EXPECT_NEAR(attenuation, flatValue(part, CX, CY, 0, 2.f), tolerance);
        EXPECT_EQ(147, part.maps[0].getPixels()[(CY * part.width + CX) * 4 + 3]);
    }
    {
        SCOPED_TRACE("toward T (+X on this floor), 45 degrees");
        const CBakeResult r = bakeFloorLitFrom(CENTRE + Util::CVector(1.f, 1.f, 0.f));
        const CBakedPart& part = r.parts[0];
        // Map 2 leans toward T and gains, while maps 0 and 1 lie evenly on either side and stay
        // equal.
        EXPECT_GT(byteAt(part, 2, 0), byteAt(part, 0, 0) + 10);
        EXPECT_NEAR(byteAt(part, 0, 0), byteAt(part, 1, 0), 1);
    }
    {
        SCOPED_TRACE("toward N x T (-Z on this floor), 45 degrees");
        const CBakeResult r = bakeFloorLitFrom(CENTRE + Util::CVector(0.f, 1.f, -1.f));
        const CBakedPart& part = r.parts[0];
        // Tells maps 0 and 1 apart, which the case before cannot.
        EXPECT_GT(byteAt(part, 0, 0), byteAt(part, 1, 0) + 10);
    }
    {
        SCOPED_TRACE("70 degrees from N toward T: the flat surface keeps E(N)");
        const float angle = 70.f * PI / 180.f;
        // Sine and cosine keep the lamp 1 m from the texel, so the attenuation stays 0.99 and only
        // the cosine changes: 0.99 * cos 70 = 0.339.
        const Util::CVector light = CENTRE + Util::CVector(std::sin(angle), std::cos(angle), 0.f);
        const CBakeResult r = bakeFloorLitFrom(light);
        EXPECT_NEAR(attenuation * std::cos(angle), flatValue(r.parts[0], CX, CY, 0, 2.f), tolerance);
    }
}

TEST(BakeDirect, APartWithoutNormalMapGetsOneMapOfIrradianceOverS)
{
    const CBakeResult r = bakeFloorLitFrom(CENTRE + Util::CVector(0.f, 1.f, 0.f), false);
    const CBakedPart& part = r.parts[0];
    ASSERT_EQ(1u, part.maps.size());
    // 255 * 0.99 / 2 = 126.2, stored as 126. The halving leaves room for values up to 2 in a byte.
    EXPECT_EQ(std::lround(255.f * 0.99f / 2.f), byteAt(part, 0, 0));
    EXPECT_EQ(255, part.maps[0].getPixels()[(CY * part.width + CX) * 4 + 3]);
}

// The floor sees nothing but sky, so each texel must read the sky's own value; a wrong
// normalisation of the gather would show as a constant factor.
TEST(BakeDirect, UniformSkyOverAnOpenFloorGivesTheSkyNotMore)
{
    CBakeScene scene;
    scene.instances.push_back(place("floor", floorQuad(SIDE, true)));
    scene.skyAbove = Util::CVector(0.5f, 0.5f, 0.5f);
    CBakeOptions options = quickOptions(64, 1);
    const CBakeResult r = bake(scene, options);
    const CBakedPart& part = r.parts[0];
    // Texels 2 to 10 are the nine chart texels per side; the gutter is skipped.
    for (uint32_t y = 2; y < 11; ++y)
        for (uint32_t x = 2; x < 11; ++x)
            EXPECT_NEAR(0.5f, flatValue(part, x, y, 1, 2.f), 0.5f * 0.03f) << x << ", " << y;
}

// The lamp is right above the tested texel with the box between them, so direct light must be
// exactly 0 there.
TEST(BakeDirect, AnOccluderStopsTheDirectLightButNotTheBounce)
{
    // A 3 m floor, a light-mapped box hovering between it and the lamp.
    CBakeScene scene;
    CMeshBuilder b("blocker");
    b.addPart("box", lit(false));
    b.addBox(Util::CMatrix34(Util::yRotation3(0.f), Util::CVector(1.5f, 1.f, 1.5f)),
             Util::CVector(1.f, 0.2f, 1.f));
    scene.instances.push_back(place("floor", floorQuad(3.f, false, 4.f)));
    scene.instances.push_back(
        place("blocker", std::make_shared<const CMeshData>(b.finish(FORMAT_STATIC_LIGHTMAPPED))));
    scene.emitters.push_back(pointLight(Util::CVector(1.5f, 2.5f, 1.5f), 8.f));
    uint32_t x = 0, y = 0;
    ASSERT_TRUE(texelAt(*scene.instances[0].mesh, 0, Util::CVector(1.5f, 0.f, 1.5f), x, y));
    int direct[3], bounced[3];
    // The temporary result lives until the end of the full expression, so the map stays valid
    // while rgb reads it.
    rgb(bake(scene, quickOptions(64, 0)).parts[0].maps[0], x, y, direct);
    // Two gathers are needed: the lamp lights the floor around the shadow, the first gather
    // carries that to the box's underside, and the second brings it down to the texel.
    rgb(bake(scene, quickOptions(64, 2)).parts[0].maps[0], x, y, bounced);
    EXPECT_EQ(0, direct[0]);
    EXPECT_GT(bounced[0], 0);
}

// Runs without gathers, so each expected value is the emitter's stored direct light alone.
TEST(BakeDirect, EmitterKindsAndUses)
{
    CBakeEmitter sun;
    sun.name = "sun";
    sun.kind = CBakeEmitter::DIRECTIONAL;
    sun.direction = Util::CVector(0.f, -2.f, 0.f); // any length
    sun.colour = Util::CVector(0.5f, 0.5f, 0.5f);
    CBakeEmitter spotAt = pointLight(CENTRE + Util::CVector(0.f, 1.f, 0.f));
    spotAt.spot = true;
    spotAt.spotDirection = Util::CVector(0.f, -1.f, 0.f);
    CBakeEmitter spotAway = spotAt;
    // Aimed along the floor, which leaves the texel 90 degrees off the axis.
    spotAway.spotDirection = Util::CVector(1.f, 0.f, 0.f);
    CBakeEmitter bounceOnly = pointLight(CENTRE + Util::CVector(0.f, 1.f, 0.f));
    bounceOnly.use = CBakeEmitter::BOUNCE_ONLY;
    struct CCase
    {
        const char* name;
        CBakeEmitter emitter;
        float expected; // S R(0, 0, 1) at the centre texel, no bounces
    } cases[] = {
        {"sun straight down", sun, 0.5f},
        {"spot aimed at the texel", spotAt, 0.99f},
        {"spot aimed away", spotAway, 0.f},
        {"bounce-only lamp: its direct light is not stored", bounceOnly, 0.f},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        CBakeScene scene;
        scene.instances.push_back(place("floor", floorQuad(SIDE, true)));
        scene.emitters.push_back(c.emitter);
        const CBakeResult r = bake(scene, quickOptions(16, 0));
        // Two byte steps times the scale of 2, about 0.016.
        EXPECT_NEAR(c.expected, flatValue(r.parts[0], CX, CY, 0, 2.f), 2.f / 255.f * 2.f);
    }
}

TEST(BakeDirect, ABounceOnlyLampLightsThroughItsBounces)
{
    // The floor under a lit ceiling: with one gather the ceiling's light
    // reaches the floor, although the lamp's own light is never stored.
    CBakeScene scene;
    CMeshBuilder room("room");
    room.addPart("room", lit(false));
    // Centred at y = 1.5 and 3 m high, so the floor is at y = 0 and the lamp hangs in the middle.
    room.addRoom(Util::CMatrix34(Util::yRotation3(0.f), Util::CVector(0.f, 1.5f, 0.f)),
                 Util::CVector(3.f, 3.f, 3.f));
    scene.instances.push_back(
        place("room", std::make_shared<const CMeshData>(room.finish(FORMAT_STATIC_LIGHTMAPPED))));
    CBakeEmitter lamp = pointLight(Util::CVector(0.f, 1.5f, 0.f), 5.f);
    lamp.use = CBakeEmitter::BOUNCE_ONLY;
    scene.emitters.push_back(lamp);
    uint32_t x = 0, y = 0;
    ASSERT_TRUE(texelAt(*scene.instances[0].mesh, 0, Util::CVector(0.1f, 0.f, 0.1f), x, y));
    int none[3], bounced[3];
    rgb(bake(scene, quickOptions(64, 0)).parts[0].maps[0], x, y, none);
    rgb(bake(scene, quickOptions(64, 1)).parts[0].maps[0], x, y, bounced);
    // Exactly 0 without gathers shows that the lamp is left out of the stored light, and the next
    // check shows that it still feeds the bounce.
    EXPECT_EQ(0, none[0]);
    EXPECT_GT(bounced[0], 5);
}

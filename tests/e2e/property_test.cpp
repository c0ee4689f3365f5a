// Property runs: the demo run headless from a copy of its runtime directory
// (640 x 480, fog off, bloom_filter_post_scale 0 so that no glow bleeds into
// the measured pixels) while an input script drags the dialog's sliders and
// presses its buttons; the dumped frames are compared with each other.
//
// Frames are measured outside the dialog (x >= 290 or y >= 235), where only
// the scene is drawn.
#include "e2e_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// The demo dialog's controls, in client pixels. The sliders run from x 160 to
// 280 (0 to 1000), 16 high; their thumb sits at the value's place.
const int SliderLeft = 160, SliderRight = 280;
const int StaticAmbientRow = 8, BumpinessRow = 48, DirectLightingRow = 68;
const int AnimationButtonX = 75, AnimationButtonY = 120;
const int NextSceneX = 75, NextSceneY = 173;

// An input script built event by event, in frame order.
class CInputScript
{
public:
    // Presses the slider at `row` where its thumb is (at `value` of 0..1000)
    // at frame `frame` and drags it past the end for 0 (or 1000), releasing it
    // two frames later. A press that misses the dialog would turn the camera.
    void dragSlider(unsigned frame, int row, int value, bool toZero)
    {
        const int y = row + 8;
        // Inside the track (its right edge is outside): a press sets the value
        // under the mouse, so the press lands just inside the current end.
        const int x =
            std::min(SliderRight - 1,
                     std::max(SliderLeft + 1, SliderLeft + (SliderRight - SliderLeft) * value / 1000));
        const int to = toZero ? SliderLeft - 60 : SliderRight + 60;
        add(frame, "mouse move", x, y);
        add(frame, "mouse down", x, y);
        add(frame + 1, "mouse move", to, y);
        add(frame + 2, "mouse up", to, y);
    }
    void click(unsigned frame, int x, int y)
    {
        add(frame, "mouse move", x, y);
        add(frame, "mouse down", x, y);
        add(frame, "mouse up", x, y);
    }
    const std::string& text() const { return m_text; }

private:
    void add(unsigned frame, const char* event, int x, int y)
    {
        m_text += "frame " + std::to_string(frame) + " " + event + " " + std::to_string(x) + " " +
                  std::to_string(y) + "\n";
    }
    std::string m_text;
};

struct CPropertyRun
{
    std::string out;
    std::vector<E2E::CImage> frames; // in the order asked
};

// Runs the demo for `length` frames with the script, dumping `dumped`;
// `prepare` may change the runtime copy (its folder) first.
CPropertyRun runProperty(const std::string& name, const CInputScript& script,
                         const std::vector<unsigned>& dumped, unsigned length,
                         const std::function<void(const std::string&)>& prepare = nullptr)
{
    CPropertyRun result;
    result.out = E2E::outputDir(name, true);
    const std::string runtime = result.out + "/runtime";
    E2E::copyRuntime(runtime);
    E2E::setConfig(runtime, {{"windowWidth", "640"},
                             {"windowHeight", "480"},
                             {"fog_enabled", "false"},
                             {"bloom_filter_post_scale", "0"}});
    if (prepare)
        prepare(runtime);
    const std::string scriptPath = result.out + "/input.txt";
    std::ofstream(scriptPath) << script.text();
    std::string list;
    for (unsigned frame : dumped)
        list += (list.empty() ? "" : ",") + std::to_string(frame);
    const CProgramRun run = E2E::runDemo(runtime, E2E::runSettings(result.out, length, scriptPath, list),
                                         result.out + "/run.log");
    EXPECT_EQ(0, run.status) << run.output;
    EXPECT_EQ("", E2E::hygieneFindings(run.output));
    for (unsigned frame : dumped)
    {
        E2E::CImage image;
        EXPECT_TRUE(E2E::loadPng(result.out + "/frame_" + std::to_string(frame) + ".png", image)) << frame;
        result.frames.push_back(image);
    }
    return result;
}

bool inScene(int x, int y)
{
    return x >= 290 || y >= 235;
}

int channelDifference(const uint8_t* a, const uint8_t* b)
{
    int worst = 0;
    for (int c = 0; c < 3; ++c)
        worst = std::max(worst, std::abs(int(a[c]) - int(b[c])));
    return worst;
}

// Calls `f(x, y)` for each scene pixel.
void forScenePixels(const E2E::CImage& image, const std::function<void(int, int)>& f)
{
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (inScene(x, y))
                f(x, y);
}

bool sameSize(const std::vector<E2E::CImage>& frames)
{
    for (const E2E::CImage& frame : frames)
        if (frame.rgba.empty() || frame.width != frames[0].width || frame.height != frames[0].height)
            return false;
    return true;
}

// Static ambient at 0: every light-mapped pixel that no run-time light reaches
// (the direct lighting slider does not change it) turns black. Pixels the
// ambient slider leaves exactly as they were are not light-mapped (the sky
// dome, the glowing light bodies) and are not counted.
TEST(PropertyRun, StaticAmbientAtZeroTurnsUnlitLightMappedPixelsBlack)
{
    CInputScript script;
    script.click(2, AnimationButtonX, AnimationButtonY); // paused: only the sliders change the frames
    script.dragSlider(20, DirectLightingRow, 1000, true);
    script.dragSlider(40, DirectLightingRow, 0, false);
    script.dragSlider(60, StaticAmbientRow, 1000, true);
    const CPropertyRun run = runProperty("property_static_ambient", script, {10, 30, 50, 70}, 80);
    ASSERT_EQ(4u, run.frames.size());
    ASSERT_TRUE(sameSize(run.frames));
    const E2E::CImage &full = run.frames[0], &noDirect = run.frames[1], &restored = run.frames[2],
                      &noAmbient = run.frames[3];

    size_t unreached = 0, lit = 0, notBlack = 0, notRestored = 0;
    forScenePixels(full,
                   [&](int x, int y)
                   {
                       // Paused, with the slider back at 1000, the scene is the first frame's.
                       if (channelDifference(full.at(x, y), restored.at(x, y)) != 0)
                           ++notRestored;
                       // 2/255: the frames are made the same way, only rounding may differ.
                       if (channelDifference(full.at(x, y), noDirect.at(x, y)) > 2)
                           return;
                       // Unlit surfaces (the sky, the light bodies) have no
                       // light-map term: the slider leaves them exactly alone.
                       if (channelDifference(full.at(x, y), noAmbient.at(x, y)) == 0)
                           return;
                       ++unreached;
                       const uint8_t* p = full.at(x, y);
                       if (std::max({p[0], p[1], p[2]}) > 6)
                           ++lit;
                       const uint8_t* q = noAmbient.at(x, y);
                       if (std::max({q[0], q[1], q[2]}) > 2)
                           ++notBlack;
                   });
    EXPECT_EQ(0u, notRestored) << "the direct lighting slider did not come back to 1000";
    // Not vacuous: most of the scene is lit through its light maps.
    EXPECT_GT(lit, unreached / 2) << "the scene is dark even with the sliders at 1000";
    EXPECT_EQ(0u, notBlack) << "of " << unreached << " pixels no light reaches, " << notBlack
                            << " stay above 2/255 with the static ambient at 0 (see " << run.out << ")";
}

// Scene 1 shown again after a full cycle of "Next scene": the sky scene is
// attached once, at start-up, so the second visit has no sky dome, and what
// shows through the atrium's roof is the configuration's background colour,
// the sky's horizon colour. The roof's opening (x 300 to 440, y 0 to 95 at
// 640 x 480, between the near columns, above the far ones) shows the same
// sky on both visits.
// The shipped fog and bloom stay on: the dome is seen through them.
TEST(PropertyRun, Scene1ShownAgainAfterAFullCycleHasItsSky)
{
    CInputScript script;
    for (unsigned frame : {20u, 40u, 60u})
        script.click(frame, NextSceneX, NextSceneY);
    const CPropertyRun run =
        runProperty("property_sky_revisited", script, {15, 75}, 80,
                    [](const std::string& runtime) {
                        E2E::setConfig(runtime, {{"fog_enabled", "true"}, {"bloom_filter_post_scale", "1"}});
                    });
    ASSERT_EQ(2u, run.frames.size());
    ASSERT_TRUE(sameSize(run.frames));
    const E2E::CImage &first = run.frames[0], &again = run.frames[1];
    ASSERT_GE(first.width, 640);
    size_t skyPixels = 0, different = 0;
    for (int y = 0; y <= 95; ++y)
        for (int x = 300; x <= 440; ++x)
        {
            const uint8_t* p = first.at(x, y);
            // The first visit shows the dome there: a light blue sky.
            if (p[2] > 200 && p[2] > p[0])
                ++skyPixels;
            // 8/255: the flat background against the dome, both through the
            // same bloom.
            if (channelDifference(p, again.at(x, y)) > 8)
                ++different;
        }
    EXPECT_EQ(141u * 96u, skyPixels) << "the first visit does not show the sky there (see " << run.out << ")";
    EXPECT_EQ(0u, different)
        << "pixels of the roof's opening differ by more than 8/255 on the second visit (see " << run.out
        << ")";
}

// "Start/stop anim" stops every animation, particles included: two frames
// 30 frames apart are the same while paused, and differ while the scene runs.
TEST(PropertyRun, StartStopAnimFreezesTheScene)
{
    CInputScript script;
    script.click(40, AnimationButtonX, AnimationButtonY);
    const CPropertyRun run = runProperty("property_pause", script, {5, 35, 50, 80}, 90);
    ASSERT_EQ(4u, run.frames.size());
    ASSERT_TRUE(sameSize(run.frames));
    size_t runningChanged = 0, pausedChanged = 0, effectChanged = 0;
    // The atrium's particle effect (the default effect, 18 m ahead of the
    // camera) on the 640 x 480 frame.
    const auto inEffect = [](int x, int y) { return x >= 230 && x < 410 && y >= 220 && y < 320; };
    forScenePixels(run.frames[0],
                   [&](int x, int y)
                   {
                       if (channelDifference(run.frames[0].at(x, y), run.frames[1].at(x, y)) != 0)
                       {
                           ++runningChanged;
                           effectChanged += inEffect(x, y) ? 1 : 0;
                       }
                       if (channelDifference(run.frames[2].at(x, y), run.frames[3].at(x, y)) != 0)
                           ++pausedChanged;
                   });
    EXPECT_GT(runningChanged, 100u) << "nothing moved between frames 5 and 35 while the scene ran";
    // The particles follow the scene time: they move while it runs and stand
    // still, like everything else, while it is paused.
    EXPECT_GT(effectChanged, 100u) << "the particles did not move between frames 5 and 35";
    EXPECT_EQ(0u, pausedChanged) << "pixels changed between frames 50 and 80 while paused";
}
// Bumpiness 0 against 1: the normal maps change the surface's pixels, while
// their mean moves less than 3 %: bumps redistribute the light, they do not
// add or remove it.
TEST(PropertyRun, BumpinessChangesPixelsButNotTheirMean)
{
    CInputScript script;
    script.click(2, AnimationButtonX, AnimationButtonY);
    script.dragSlider(20, BumpinessRow, 1000, true);
    const CPropertyRun run = runProperty("property_bumpiness", script, {10, 30}, 40);
    ASSERT_EQ(2u, run.frames.size());
    ASSERT_TRUE(sameSize(run.frames));
    const E2E::CImage &bumpy = run.frames[0], &flat = run.frames[1];
    size_t changed = 0, scenePixels = 0;
    double bumpySum = 0., flatSum = 0.;
    forScenePixels(bumpy,
                   [&](int x, int y)
                   {
                       ++scenePixels;
                       if (channelDifference(bumpy.at(x, y), flat.at(x, y)) <= 2)
                           return;
                       ++changed;
                       for (int c = 0; c < 3; ++c)
                       {
                           bumpySum += bumpy.at(x, y)[c];
                           flatSum += flat.at(x, y)[c];
                       }
                   });
    EXPECT_GT(changed, scenePixels / 10) << "bumpiness 0 changed too few pixels";
    ASSERT_GT(bumpySum, 0.);
    EXPECT_LT(std::abs(flatSum - bumpySum) / bumpySum, 0.03)
        << "mean of the changed pixels: " << bumpySum / double(changed * 3) << " bumpy, "
        << flatSum / double(changed * 3) << " flat";
}

// Direct lighting at 0: a wall pixel that only the machine hall's ceiling lamp
// lights directly takes the value it has in the builder's variant of the scene
// without that lamp (same bake, same everything else). Both runs switch to
// the hall and pause its animation at the same frame.
TEST(PropertyRun, DirectLightingAtZeroMatchesTheSceneWithoutTheLight)
{
    const std::string variant = E2E::outputDir("property_direct_variant", true);
    const CProgramRun built = runProgram(
        LF_SCENE_BUILDER, "--demo --out '" + variant + "' --scene radiosity_scene2 --omit ceilinglamp");
    ASSERT_EQ(0, built.status) << built.output;

    CInputScript script;
    script.click(2, NextSceneX, NextSceneY);
    script.click(4, AnimationButtonX, AnimationButtonY);
    script.dragSlider(20, DirectLightingRow, 1000, true);
    const CPropertyRun full = runProperty("property_direct", script, {10, 30}, 40);
    const CPropertyRun without = runProperty(
        "property_direct_without_lamp", script, {10, 30}, 40,
        [&](const std::string& runtime)
        {
            std::filesystem::copy_file(variant + "/radiosity_scene2.scn", runtime + "/radiosity_scene2.scn",
                                       std::filesystem::copy_options::overwrite_existing);
        });
    ASSERT_EQ(2u, full.frames.size());
    ASSERT_EQ(2u, without.frames.size());
    std::vector<E2E::CImage> frames = full.frames;
    frames.insert(frames.end(), without.frames.begin(), without.frames.end());
    ASSERT_TRUE(sameSize(frames));
    const E2E::CImage &lit = frames[0], &litNoDirect = frames[1], &variantLit = frames[2],
                      &variantNoDirect = frames[3];

    // The hall's right wall, which the lamp lights from above (the chrome
    // ball's probe lags the lights by its refresh, so only the wall is read).
    size_t lampOnly = 0, mismatched = 0;
    int worst = 0;
    for (int y = 120; y < 260; ++y)
        for (int x = 520; x < 620; ++x)
        {
            // Reached by the lamp (12/255: clearly lit by it), by no other
            // direct light (2/255: rounding only).
            if (channelDifference(lit.at(x, y), variantLit.at(x, y)) <= 12 ||
                channelDifference(variantLit.at(x, y), variantNoDirect.at(x, y)) > 2)
                continue;
            ++lampOnly;
            // 3/255: the two frames add the same terms in a different order
            // of passes.
            const int d = channelDifference(litNoDirect.at(x, y), variantLit.at(x, y));
            worst = std::max(worst, d);
            if (d > 3)
                ++mismatched;
        }
    EXPECT_GT(lampOnly, 7000u) << "the wall is not lit by the ceiling lamp alone";
    EXPECT_EQ(0u, mismatched) << "of " << lampOnly << " pixels lit by the lamp alone; largest difference "
                              << worst;
}
} // namespace

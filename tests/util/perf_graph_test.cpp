// The performance graph: column means weighted by duration, bar heights, and the
// BMP file the viewer writes from it.
#include "util/perf_graph.h"

#include "util/bitmap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Util;

namespace
{
const uint32_t kBlack = CRGBA(0, 0, 0, 255).toUint32();
const uint32_t kWhite = CRGBA(255, 255, 255, 255).toUint32();

// Height of each column's bar; fails the test when a column is not one
// contiguous run of white from the last row up over black.
std::vector<uint32_t> barHeights(const CBitmap& bitmap)
{
    std::vector<uint32_t> heights;
    const uint32_t width = bitmap.getWidth(0);
    const uint32_t height = bitmap.getHeight(0);
    for (uint32_t x = 0; x < width; ++x)
    {
        uint32_t bar = 0;
        while (bar < height && bitmap.getPixel(x, height - 1 - bar, 0) == kWhite)
            ++bar;
        for (uint32_t row = 0; row + bar < height; ++row)
            EXPECT_EQ(bitmap.getPixel(x, row, 0), kBlack) << "column " << x << " row " << row;
        heights.push_back(bar);
    }
    return heights;
}
} // namespace

TEST(PerfGraph, ColumnsShowDurationWeightedMeans)
{
    struct Case
    {
        const char* label;
        std::vector<std::pair<float, float>> samples;
        float step;
        float maxValue;
        std::vector<uint32_t> heights; // height of the bitmap: 10
    };
    const Case cases[] = {
        // Column 0 averages 10 and 20 over its second (15); columns 1 and 2 lie
        // in the long sample (30); drawing stops when the samples are used up.
        {"weighted means", {{10, 0.5f}, {20, 0.5f}, {30, 2.0f}}, 1.0f, 30.0f, {5, 10, 10, 0, 0}},
        {"above the maximum fills the column", {{90, 1}, {0, 1}}, 1.0f, 30.0f, {10, 0, 0, 0, 0}},
        {"h = 2.0 draws 2, h = 2.5 draws 3", {{2, 1}, {2.5f, 1}}, 1.0f, 10.0f, {2, 3, 0, 0, 0}},
        {"no samples", {}, 1.0f, 10.0f, {0, 0, 0, 0, 0}},
        {"several columns per sample", {{5, 2.5f}}, 1.0f, 10.0f, {5, 5, 5, 0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        CPerfGraph graph;
        for (const auto& sample : c.samples)
            graph.addSample(sample.first, sample.second);
        CBitmap bitmap;
        bitmap.create(3, 3, CBitmap::PixelRGBA); // replaced by the render
        graph.render(bitmap, 5, 10, c.step, c.maxValue, CRGBA(255, 255, 255, 255));
        ASSERT_EQ(bitmap.getLevelCount(), 1u);
        ASSERT_TRUE(bitmap.isRGBA());
        EXPECT_EQ(barHeights(bitmap), c.heights);
    }
}

TEST(PerfGraph, ClearDropsTheSamples)
{
    CPerfGraph graph;
    graph.addSample(100, 1);
    graph.clear();
    EXPECT_EQ(graph.getSampleCount(), 0u);
    CBitmap bitmap;
    graph.render(bitmap, 2, 2, 1.0f, 1.0f, CRGBA(255, 255, 255, 255));
    EXPECT_EQ(barHeights(bitmap), (std::vector<uint32_t>{0, 0}));
}

TEST(PerfGraph, SavedGraphLoadsBackWithTheSameBars)
{
    initImageLibrary();
    CPerfGraph graph;
    for (int frame = 0; frame < 40; ++frame)
        graph.addSample(static_cast<float>(frame % 8) * 5.0f, 0.25f); // 0 .. 35 ms
    CBitmap drawn;
    graph.render(drawn, 16, 12, 0.5f, 40.0f, CRGBA(255, 255, 255, 255));
    const std::vector<uint32_t> heights = barHeights(drawn);

    char path[] = "/tmp/perf_graphXXXXXX.bmp";
    const int fd = mkstemps(path, 4);
    ASSERT_GE(fd, 0);
    close(fd);
    drawn.saveBMP(path);
    CBitmap loaded;
    loaded.load(path);
    std::remove(path);
    ASSERT_EQ(loaded.getWidth(0), 16u);
    ASSERT_EQ(loaded.getHeight(0), 12u);
    EXPECT_EQ(barHeights(loaded), heights);
    // Means of consecutive pairs: (0+5)/2, (10+15)/2, ... -> 2.5 .. 32.5 ms of 40.
    EXPECT_EQ(heights[0], 1u);  // 2.5 / 40 * 12 = 0.75
    EXPECT_EQ(heights[3], 10u); // 32.5 / 40 * 12 = 9.75
}

/*
 * Draws timed samples as filled columns on an opaque black bitmap. Samples and pixel columns are
 * walked together along one time axis, and a column's height is the duration-weighted average of
 * the samples it covers, with maxValue reaching the full height.
 */
#include "util/perf_graph.h"

#include "util/bitmap.h"

#include <algorithm>
#include <cstring>

namespace Util
{
void CPerfGraph::render(CBitmap& bitmap, uint32_t width, uint32_t height, float timeStep, float maxValue,
                        CRGBA colour) const
{
    bitmap.create(width, height, CBitmap::PixelRGBA);
    bitmap.fill(0, CRGBA(0, 0, 0, 255).toUint32());
    if (width == 0 || height == 0)
        return;
    uint8_t* pixels = bitmap.getLevelData(0);

    double total = 0.0;
    for (const auto& sample : m_samples)
        total += sample.second;

    double cursor = 0.0; // time drawn so far
    size_t index = 0;    // current sample
    double sampleStart = 0.0;
    for (uint32_t x = 0; x < width; ++x)
    {
        if (index >= m_samples.size())
            break;
        const double columnEnd = (x + 1) * static_cast<double>(timeStep);
        double sum = 0.0;
        double weight = 0.0;
        // With timeStep 10 and samples of value 2 for 5 and value 4 for 20, column 0 sums 5 * 2 +
        // 5 * 4 = 30 over weight 10 and averages 3.
        while (cursor < total)
        {
            const double value = m_samples[index].first;
            const double sampleEnd = sampleStart + m_samples[index].second;
            if (columnEnd < sampleEnd)
            {
                // The sample goes on in the next column.
                sum += (columnEnd - cursor) * value;
                weight += columnEnd - cursor;
                cursor = columnEnd;
                break;
            }
            sum += (sampleEnd - cursor) * value;
            weight += sampleEnd - cursor;
            cursor = sampleStart = sampleEnd;
            // A column that runs past the last sample is averaged over the part it covers.
            if (++index >= m_samples.size())
                break;
        }
        // Samples of zero duration add no weight, and dividing by it would give NaN.
        if (weight == 0.0)
            continue;
        const double h = std::clamp(sum / weight / maxValue * height, 0.0, static_cast<double>(height));
        // Negated so that a NaN is skipped too.
        if (!(h > 0.0))
            continue;
        // A started row is drawn whole: h = 2.5 fills 3 rows, from the last row upwards.
        for (uint32_t drawn = 0; drawn < h && drawn < height; ++drawn)
        {
            const uint32_t row = height - 1 - drawn;
            std::memcpy(pixels + (static_cast<size_t>(row) * width + x) * 4, &colour, 4);
        }
    }
}
} // namespace Util

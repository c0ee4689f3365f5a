// The frame-time graph a script can ask for: samples of (value, duration) drawn
// as one bar per column of a bitmap, each column the duration-weighted mean of
// the samples that fall in its time step.
#pragma once

#include "util/rgba.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace Util
{
class CBitmap;

class CPerfGraph
{
public:
    void clear() { m_samples.clear(); }
    // One sample: the viewer adds the frame time in milliseconds as the value and
    // the same time in seconds as the duration.
    void addSample(float value, float duration) { m_samples.emplace_back(value, duration); }
    size_t getSampleCount() const { return m_samples.size(); }

    // Re-creates the bitmap as one RGBA level of width x height filled with opaque
    // black, then draws column x from the samples covering the time
    // [x * timeStep, (x + 1) * timeStep): ceil(h) pixels of `colour` from row
    // height - 1 upward, h = mean / maxValue * height clamped to [0, height].
    // Columns after the last sample stay black.
    void render(CBitmap& bitmap, uint32_t width, uint32_t height, float timeStep, float maxValue,
                CRGBA colour) const;

private:
    std::vector<std::pair<float, float>> m_samples; // (value, duration)
};
} // namespace Util

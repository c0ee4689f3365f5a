// Whole runs of the demo executable, as a user starts it: a copy of the runtime
// directory (the demo, its libraries, its scripts and the built content) with
// the configuration changed only where a test says, the run settings of
// scripts/run.sh, the run's log and its dumped frames.
//
// Every helper reports failures through GoogleTest; paths are absolute.
#pragma once

#include "program_run.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace E2E
{
// An RGBA image, rows from the top, 4 bytes a pixel.
struct CImage
{
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;

    const uint8_t* at(int x, int y) const { return &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4]; }
};

// False (and an empty image) when the file is missing or not an image.
bool loadPng(const std::string& path, CImage& image);
bool savePng(const std::string& path, const CImage& image);

// Per-channel comparison over R, G and B (alpha is not shown on screen).
struct CFrameComparison
{
    double withinFraction = 0.; // pixels whose channels all differ by <= near
    int largest = 0;            // largest channel difference, 8-bit units
    CImage diff;                // |a - b| per channel, times 4, alpha 255
};
CFrameComparison compareFrames(const CImage& a, const CImage& b, int near);

// A frame passes against its golden when at least 99.5 % of its pixels are
// within 6/255 in every channel and none is beyond 48/255: llvmpipe and the
// shader compilers may round differently between versions, and a few edge
// pixels may flip between neighbouring triangles; anything larger is a change.
constexpr int GoldenNear = 6;
constexpr double GoldenNearFraction = 0.995;
constexpr int GoldenLargest = 48;

// The texts a clean run never logs.
const std::vector<std::string>& hygieneTexts();
// The hygiene texts found in `log`, one line each ("" when clean).
std::string hygieneFindings(const std::string& log);

// The folder where the named test keeps what it writes (frames, logs, diffs,
// its runtime copy), made empty first when `fresh`.
std::string outputDir(const std::string& name, bool fresh);

// Copies the demo, its shared libraries, its scripts and every file of
// "content.manifest" from the build's bin folder into `dir` (made if missing).
void copyRuntime(const std::string& dir);

// Rewrites "tallowpane_config.lua" of `dir`: a line "key = ..." of each
// listed key gets the new value; keys the file lacks are appended.
void setConfig(const std::string& dir, const std::map<std::string, std::string>& values);

// The run settings of scripts/run.sh, as environment assignments: fixed 30
// frames a second, `frames` frames, headless, no message boxes, the input
// script `inputScript` (none when ""), the listed frames ("90,190") dumped as
// <dumpDir>/frame_<n>.png (no frames dumped when `dumpDir` is "").
std::string runSettings(const std::string& dumpDir, unsigned frames, const std::string& inputScript,
                        const std::string& dumpFrames);

// Runs <dir>/lumenfold_demo from `dir` with the environment assignments
// `settings`; the output is returned and written to `log`.
CProgramRun runDemo(const std::string& dir, const std::string& settings, const std::string& log);

// The input script of scripts/run.sh ("Next scene" at frames 100 and 200).
std::string runInputScript();

// Reads a whole file ("" when missing).
std::string readFile(const std::string& path);
} // namespace E2E

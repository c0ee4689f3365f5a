// lf_bake: bakes one of the built-in fixtures and writes its light maps.
//
//   lf_bake --fixture NAME [--quality preview|standard|final] [--threads N]
//           [--bounces G] [--out DIR] [--progress] [--bench]
//
// Writes per light-mapped part "<instance>_<part>_<i>.tga" (the maps) and
// "<instance>_<part>_preview.png" (the maps side by side, then S R(0, 0, 1)),
// and prints a summary line. Exit status: 0 success, 1 refused input or a
// failure, 2 a usage error.
#include "content/bake/baker.h"
#include "content/bake/fixtures.h"
#include "content/bake/ray_caster.h"
#include "content/image/image_writer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Content;

namespace
{
const char* const USAGE =
    "usage: lf_bake --fixture NAME [--quality preview|standard|final] [--threads N]\n"
    "               [--bounces G] [--out DIR] [--progress] [--bench]\n"
    "       lf_bake --help\n"
    "Bakes a built-in scene and writes per light-mapped part its maps\n"
    "(<instance>_<part>_<i>.tga) and a preview (<instance>_<part>_preview.png).\n"
    "  --fixture NAME   box-room, furnace, red-wall, two-rooms, column-hall\n"
    "  --quality Q      preview (fast, coarse), standard (default) or final\n"
    "  --threads N      threads to bake on (default: every core)\n"
    "  --bounces G      gathered bounces (default: the quality's)\n"
    "  --out DIR        folder for the files, made when missing (default .)\n"
    "  --progress       print progress from the start (otherwise after 2 s)\n"
    "  --bench          bakes column-hall at standard quality and compares the baker's\n"
    "                   rays per second with a plain loop of ray casts over the same\n"
    "                   rays, in 5 rounds (each printed) of a bake then the loop; the\n"
    "                   last lines give the medians\n"
    "  --help           print this text\n"
    "exit status: 0 success, 1 refused input or a failure, 2 a usage error\n";

struct CUsageError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// --help: the usage goes to stdout and the program ends with 0.
struct CHelpRequested
{
};

struct COptions
{
    std::string fixture, quality = "standard", out = ".";
    uint32_t threads = 0;
    int bounces = -1;
    bool progress = false, bench = false;
};

uint32_t count(const std::string& text)
{
    std::istringstream in(text);
    long value = -1;
    if (!(in >> value) || !in.eof() || value < 0 || value > 4096)
        throw CUsageError("not a count: " + text);
    return uint32_t(value);
}

COptions parse(int argc, char** argv)
{
    COptions o;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (size_t i = 0; i < args.size(); ++i)
    {
        const std::string& a = args[i];
        auto value = [&]() -> const std::string&
        {
            if (i + 1 >= args.size())
                throw CUsageError(a + " needs a value");
            return args[++i];
        };
        if (a == "--fixture")
            o.fixture = value();
        else if (a == "--quality")
            o.quality = value();
        else if (a == "--threads")
            o.threads = count(value());
        else if (a == "--bounces")
            o.bounces = int(count(value()));
        else if (a == "--out")
            o.out = value();
        else if (a == "--progress")
            o.progress = true;
        else if (a == "--bench")
            o.bench = true;
        else if (a == "--help" || a == "-h")
            throw CHelpRequested();
        else
            throw CUsageError("unknown option " + a);
    }
    if (o.bench)
    {
        o.fixture = "column-hall";
        o.quality = "standard";
    }
    if (o.fixture.empty())
        throw CUsageError("--fixture is needed");
    const std::vector<std::string> names = bakeFixtureNames();
    if (std::find(names.begin(), names.end(), o.fixture) == names.end())
        throw CUsageError("unknown fixture " + o.fixture);
    if (o.quality != "preview" && o.quality != "standard" && o.quality != "final")
        throw CUsageError("unknown quality " + o.quality);
    return o;
}

CBakeQuality qualityOf(const COptions& o)
{
    CBakeQuality q = o.quality == "preview"
                         ? CBakeQuality::preview()
                         : (o.quality == "final" ? CBakeQuality::final() : CBakeQuality::standard());
    if (o.bounces >= 0)
        q.bounces = uint32_t(o.bounces);
    return q;
}

std::string fileName(const std::string& text)
{
    std::string name;
    for (char c : text)
        name +=
            (std::isalnum(static_cast<unsigned char>(c)) ? char(std::tolower(static_cast<unsigned char>(c)))
                                                         : '_');
    return name;
}

// The maps side by side, then S R(0, 0, 1) as grey (1 = white), one texel a pixel.
Util::CBitmap preview(const CBakedPart& part, float scale)
{
    const uint32_t w = part.width, h = part.height, n = uint32_t(part.maps.size());
    Util::CBitmap out;
    out.create(w * (n + 1) + n, h, Util::CBitmap::PixelRGBA);
    out.fill(0, 0xFF202020u);
    uint8_t* pixels = out.getPixels();
    const float weight = n == 3 ? 1.f / std::sqrt(3.f) : 1.f; // B_i.z, or map 0 alone
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
        {
            float sum[3] = {0.f, 0.f, 0.f};
            for (uint32_t m = 0; m < n; ++m)
            {
                const uint8_t* src = part.maps[m].getPixels() + (size_t(y) * w + x) * 4;
                uint8_t* dst = pixels + (size_t(y) * out.getWidth() + m * (w + 1) + x) * 4;
                std::copy(src, src + 3, dst);
                dst[3] = 255;
                for (int c = 0; c < 3; ++c)
                    sum[c] += weight * src[c] / 255.f;
            }
            uint8_t* dst = pixels + (size_t(y) * out.getWidth() + n * (w + 1) + x) * 4;
            for (int c = 0; c < 3; ++c)
                dst[c] = uint8_t(std::lround(255.f * std::min(1.f, scale * sum[c])));
            dst[3] = 255;
        }
    return out;
}

// Nearest-neighbour enlargement to about 1024 pixels across, for a person to see.
Util::CBitmap enlarged(const Util::CBitmap& in)
{
    const uint32_t factor = std::max(1u, 1024u / in.getWidth());
    Util::CBitmap out;
    out.create(in.getWidth() * factor, in.getHeight() * factor, Util::CBitmap::PixelRGBA);
    for (uint32_t y = 0; y < out.getHeight(); ++y)
        for (uint32_t x = 0; x < out.getWidth(); ++x)
            std::copy(in.getPixels() + (size_t(y / factor) * in.getWidth() + x / factor) * 4,
                      in.getPixels() + (size_t(y / factor) * in.getWidth() + x / factor) * 4 + 4,
                      out.getPixels() + (size_t(y) * out.getWidth() + x) * 4);
    return out;
}

// One round of the benchmark: the baker's figures against a plain loop of
// nearest-hit casts over the first gather's rays.
struct CBenchRound
{
    double baker = 0.0, plain = 0.0; // rays per second
    double bakerRays = 0.0;          // rays per second without the set-up
    double ratio() const { return plain > 0 ? baker / plain : 0.0; }
    double ratioRays() const { return plain > 0 ? bakerRays / plain : 0.0; }
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0.0 : (n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]));
}

// Rounds of a bake then the plain loop, so that both meet the same load; the
// first round's bake is the one already made. Each round is printed, then the
// medians.
void bench(const CBakeScene& scene, const CBakeOptions& options, const CBakeStatistics& first)
{
    const int ROUNDS = 5;
    // The later rounds' progress is called as the first's was, and prints nothing.
    CBakeOptions quiet = options;
    quiet.progress = [](const std::string&, uint64_t, uint64_t) {};
    std::vector<CBenchRound> rounds;
    for (int r = 0; r < ROUNDS; ++r)
    {
        const CBakeStatistics s = r == 0 ? first : bake(scene, quiet).statistics;
        const CRayLoopTiming plain = timePlainRayLoop(scene, options);
        CBenchRound round;
        round.baker = s.seconds > 0 ? s.rays / s.seconds : 0.0;
        round.plain = plain.seconds > 0 ? plain.rays / plain.seconds : 0.0;
        // The plain loop's time holds no set-up (its scene and rays are made
        // before the clock starts); the baker's without its own:
        const double rayPhases = s.seconds - s.setupSeconds;
        round.bakerRays = rayPhases > 0 ? s.rays / rayPhases : 0.0;
        std::printf(
            "bench round %d: baker %.2f Mrays/s (%llu rays, %.3f s, of which set-up %.3f s); plain ray "
            "loop %.2f Mrays/s (%llu rays, %.3f s); ratio %.2f, without the set-up %.2f\n",
            r + 1, round.baker / 1e6, (unsigned long long)s.rays, s.seconds, s.setupSeconds,
            round.plain / 1e6, (unsigned long long)plain.rays, plain.seconds, round.ratio(),
            round.ratioRays());
        rounds.push_back(round);
    }
    auto medianOf = [&](double (*field)(const CBenchRound&))
    {
        std::vector<double> values;
        for (const CBenchRound& round : rounds)
            values.push_back(field(round));
        return median(values);
    };
    std::printf("bench: baker %.2f Mrays/s; plain ray loop %.2f Mrays/s; ratio %.2f (medians of %d rounds)\n",
                medianOf([](const CBenchRound& r) { return r.baker; }) / 1e6,
                medianOf([](const CBenchRound& r) { return r.plain; }) / 1e6,
                medianOf([](const CBenchRound& r) { return r.ratio(); }), ROUNDS);
    std::printf("bench: baker without its set-up %.2f Mrays/s; ratio %.2f (medians)\n",
                medianOf([](const CBenchRound& r) { return r.bakerRays; }) / 1e6,
                medianOf([](const CBenchRound& r) { return r.ratioRays(); }));
}

std::string clock(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%d:%02d", int(seconds) / 60, int(seconds) % 60);
    return text;
}
} // namespace

int main(int argc, char** argv)
{
    try
    {
        const COptions o = parse(argc, argv);
        const CBakeScene scene = makeBakeFixture(o.fixture, qualityOf(o));
        CBakeOptions options;
        options.quality = qualityOf(o);
        options.threads = o.threads;
        const auto start = std::chrono::steady_clock::now();
        auto lastPrint = start - std::chrono::seconds(10), phaseStart = start;
        std::string lastPhase;
        options.progress = [&](const std::string& phase, uint64_t done, uint64_t total)
        {
            const auto now = std::chrono::steady_clock::now();
            if (phase != lastPhase)
            {
                lastPhase = phase;
                phaseStart = now;
            }
            const double elapsed = std::chrono::duration<double>(now - start).count();
            if (!o.progress && elapsed < 2.0)
                return;
            if (std::chrono::duration<double>(now - lastPrint).count() < 1.0)
                return;
            lastPrint = now;
            const double fraction = total ? double(done) / total : 1.0;
            const double inPhase = std::chrono::duration<double>(now - phaseStart).count();
            const std::string remaining = fraction > 0.0 ? clock(inPhase * (1.0 - fraction) / fraction) : "?";
            std::fprintf(stderr, "%s: %3.0f%%, %s elapsed, about %s left in this phase\n", phase.c_str(),
                         100.0 * fraction, clock(elapsed).c_str(), remaining.c_str());
        };
        const CBakeResult result = bake(scene, options);
        std::filesystem::create_directories(o.out);
        for (const CBakedPart& part : result.parts)
        {
            const CBakeInstance& instance = scene.instances[part.instance];
            const std::string base =
                o.out + "/" + fileName(instance.name) + "_" + fileName(instance.mesh->parts[part.part].name);
            for (size_t m = 0; m < part.maps.size(); ++m)
                writeImage(part.maps[m], base + "_" + std::to_string(m) + ".tga");
            writeImage(enlarged(preview(part, options.lightMapScale)), base + "_preview.png");
        }
        const CBakeStatistics& s = result.statistics;
        std::printf("baked %s (%s, %u threads): %zu parts, %llu texels, %llu invalid, %llu rays, %.2f s, "
                    "%.2f Mrays/s\n",
                    o.fixture.c_str(), o.quality.c_str(),
                    o.threads ? o.threads : std::max(1u, std::thread::hardware_concurrency()),
                    result.parts.size(), (unsigned long long)s.texels, (unsigned long long)s.invalidTexels,
                    (unsigned long long)s.rays, s.seconds, s.seconds > 0 ? s.rays / s.seconds / 1e6 : 0.0);
        if (o.bench)
            bench(scene, options, result.statistics);
        return 0;
    }
    catch (const CHelpRequested&)
    {
        std::fputs(USAGE, stdout);
        return 0;
    }
    catch (const CUsageError& e)
    {
        if (e.what()[0] != '\0')
            std::fprintf(stderr, "lf_bake: %s\n", e.what());
        std::fputs(USAGE, stderr);
        return 2;
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "lf_bake: %s\n", e.what());
        return 1;
    }
}

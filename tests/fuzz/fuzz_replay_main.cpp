// Runs a fuzz target over files and directories of inputs (a seed corpus),
// once each, so that ctest replays the corpus without libFuzzer.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// The target linked in supplies this entry point; main passes it one file's bytes per call and
// derives the exit status from how many files were found and opened.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace
{
int replayFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
    {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    // The result is ignored, so only a file that cannot be opened counts as a failure; an empty
    // one still runs, with size 0.
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    int failures = 0;
    int inputs = 0;
    for (int i = 1; i < argc; ++i)
    {
        const std::filesystem::path path(argv[i]);
        if (std::filesystem::is_directory(path))
        {
            // Not recursive: files in subfolders are skipped, and the order is unspecified.
            for (const auto& entry : std::filesystem::directory_iterator(path))
            {
                if (entry.is_regular_file())
                {
                    failures += replayFile(entry.path());
                    ++inputs;
                }
            }
        }
        else
        {
            // A missing path also lands here and counts as a failure.
            failures += replayFile(path);
            ++inputs;
        }
    }
    std::printf("%d inputs replayed\n", inputs);
    // Zero inputs fail too, so an empty corpus folder cannot pass unnoticed.
    return failures == 0 && inputs > 0 ? 0 : 1;
}

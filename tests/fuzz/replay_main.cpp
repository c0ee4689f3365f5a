// Replays fuzz inputs without libFuzzer.
//
// Linked into every fuzz target in the normal and sanitizer builds: each
// argument names a file, or a folder whose regular files (recursively, in
// name order) are fed one at a time to LLVMFuzzerTestOneInput, exactly as
// libFuzzer would run them. Paths after "--optional" may be missing (a target
// with no findings yet has no findings folder). A crash or sanitizer report
// ends the program, so a non-zero exit names the input in the last line
// printed. Exits 1 when a required path is missing or nothing was replayed.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace fs = std::filesystem;

namespace
{
std::vector<fs::path> inputsUnder(const fs::path& path)
{
    std::vector<fs::path> files;
    if (fs::is_directory(path))
    {
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(path))
            if (entry.is_regular_file() && entry.path().filename().string().rfind('.', 0) != 0)
                files.push_back(entry.path());
        std::sort(files.begin(), files.end());
    }
    else
        files.push_back(path);
    return files;
}

bool replay(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
    {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        return false;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::printf("replaying %s (%zu bytes)\n", file.c_str(), bytes.size());
    std::fflush(stdout);
    // An empty vector's data() may be null; libFuzzer always passes a pointer.
    static const uint8_t empty = 0;
    LLVMFuzzerTestOneInput(bytes.empty() ? &empty : bytes.data(), bytes.size());
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    bool optional = false;
    bool failed = false;
    size_t replayed = 0;
    for (int i = 1; i < argc; ++i)
    {
        std::string arg = argv[i];
        if (arg == "--optional")
        {
            optional = true;
            continue;
        }
        if (!fs::exists(arg))
        {
            if (!optional)
            {
                std::fprintf(stderr, "no such input: %s\n", arg.c_str());
                failed = true;
            }
            continue;
        }
        for (const fs::path& file : inputsUnder(arg))
        {
            if (replay(file))
                ++replayed;
            else
                failed = true;
        }
    }
    std::printf("%zu input(s) replayed\n", replayed);
    if (replayed == 0)
    {
        std::fprintf(stderr, "nothing to replay\n");
        return 1;
    }
    return failed ? 1 : 0;
}

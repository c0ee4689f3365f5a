// Fuzz target: the packed 7z archive.
//
// The bytes are written to a scratch file (the archive is read from a path)
// and decoded with loadPackedArchive, which reports failures by its result
// and leaves the map unchanged then; a success must hold what it decoded.
#include "fuzz_support.h"

#include "util/packed_archive.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace
{
std::string g_path;

void removeScratch()
{
    if (!g_path.empty())
        unlink(g_path.c_str());
}
} // namespace

// The archive library checks its allocations and fails the read when one is
// refused; damaged headers make it ask for absurd sizes, which the sanitizer
// must refuse with null as malloc does rather than report. (Exported: the
// shared sanitizer runtime looks it up in the executable.)
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::quietLog();
    char name[] = "/tmp/lf-fuzz-archive-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0)
        std::abort();
    close(fd);
    g_path = name;
    std::atexit(&removeScratch);
    // A member may not decode to more than this: keeps the run within
    // libFuzzer's memory limit while far above the seeds.
    Util::setPackedArchiveMemberLimit(64u << 20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FILE* file = std::fopen(g_path.c_str(), "wb");
    if (!file)
        std::abort();
    if (size)
        std::fwrite(data, 1, size, file);
    std::fclose(file);

    Util::CPackedFiles files;
    files["sentinel"] = {1, 2, 3};
    const Util::CPackedFiles before = files;
    if (!Util::loadPackedArchive(g_path, files, nullptr))
        LF_FUZZ_CHECK(files == before);
    else
        for (const auto& member : files)
            LF_FUZZ_CHECK(member.second.size() <= Util::getPackedArchiveMemberLimit());
    return 0;
}

// Heap settings of the programs that render: the heap keeps what a frame frees
// for the next and, when asked, its untouched top is advised for transparent
// huge pages.
#include "util/heap_settings.h"
#include "util/sanitizers.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// The "VmFlags:" line of the mapping that holds `address`, empty if none.
std::string mappingFlags(const void* address)
{
    std::ifstream smaps("/proc/self/smaps");
    const uintptr_t at = uintptr_t(address);
    bool inside = false;
    std::string line;
    while (std::getline(smaps, line))
    {
        uintptr_t begin = 0, end = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> begin >> dash >> end && dash == '-')
        {
            inside = begin <= at && at < end;
            continue;
        }
        if (inside && line.rfind("VmFlags:", 0) == 0)
            return line;
    }
    return std::string();
}

// Takes and frees what a frame of the renderer does: 8 MiB in 64 KiB blocks
// (taken one after the other, so they lie at the heap's top) and a 1 MiB
// block, every page written.
void churnLikeAFrame()
{
    std::vector<std::unique_ptr<char[]>> blocks;
    for (int i = 0; i < 128; ++i)
        blocks.emplace_back(new char[size_t(64) << 10]);
    blocks.emplace_back(new char[size_t(1) << 20]);
    for (size_t i = 0; i < blocks.size(); ++i)
        std::memset(blocks[i].get(), int(i), i < 128 ? size_t(64) << 10 : size_t(1) << 20);
}

long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// In a child process of its own (the settings and the advice are process-wide
// and cannot be taken back): after keepHeapBetweenFrames(hugePages), a second
// frame's churn faults next to no pages in (the first one's stayed; with
// glibc's defaults over a thousand of them are trimmed and faulted in again),
// an 8 MiB block lies in a mapping advised for huge pages exactly when asked,
// and freeing it leaves the heap's end where it was. Exit code 0 when all
// holds, else the first failed check.
int heapChild(bool hugePages)
{
    Util::keepHeapBetweenFrames(hugePages);
    churnLikeAFrame();
    const long before = minorFaults();
    churnLikeAFrame();
    if (minorFaults() - before > 64)
        return 1;
    std::unique_ptr<char[]> block(new char[size_t(8) << 20]);
    const bool advised = mappingFlags(block.get() + (size_t(4) << 20)).find(" hg") != std::string::npos;
    if (advised != hugePages)
        return 2;
    const void* end = sbrk(0);
    block.reset();
    return sbrk(0) == end ? 0 : 3;
}
} // namespace

TEST(HeapSettings, TheHeapIsKeptAfterFreesAndAdvisedForHugePagesOnlyWhenAsked)
{
    if (Util::ADDRESS_SANITIZER)
        GTEST_SKIP() << "the sanitizer's allocator replaces the heap";
    if (!std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled"))
        GTEST_SKIP() << "this kernel has no transparent huge pages";
    for (bool hugePages : {false, true})
    {
        SCOPED_TRACE(hugePages);
        EXPECT_EXIT(std::exit(heapChild(hugePages)), testing::ExitedWithCode(0), "");
    }
}

TEST(HeapSettings, SwitchSettingReadsZeroOneOrNothing)
{
    const struct
    {
        const char* text;
        bool fallback;
        bool ok;
        bool value;
    } rows[] = {
        {nullptr, false, true, false}, {"", true, true, true},      {"0", true, true, false},
        {"1", false, true, true},      {"2", false, false, false},  {"01", false, false, false},
        {"yes", false, false, false},  {"1 ", false, false, false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.text ? row.text : "(unset)");
        bool value = !row.value;
        EXPECT_EQ(row.ok, Util::readSwitch(row.text, row.fallback, value));
        if (row.ok)
            EXPECT_EQ(row.value, value);
    }
}

// Heap settings of the programs that render: the heap keeps what it frees and,
// when asked, its untouched top is advised for transparent huge pages.
#include "util/heap_settings.h"
#include "util/sanitizers.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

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

// In a child process of its own (the settings and the advice are process-wide
// and cannot be taken back): after keepHeapBetweenFrames(hugePages), an 8 MiB
// block (under the mmap threshold, so from the heap top) lies in a mapping
// advised for huge pages exactly when asked, and freeing it leaves the heap's
// end where it was. Exit code 0 when all holds, else the first failed check.
int heapChild(bool hugePages)
{
    Util::keepHeapBetweenFrames(hugePages);
    std::unique_ptr<char[]> block(new char[size_t(8) << 20]);
    const bool advised = mappingFlags(block.get() + (size_t(4) << 20)).find(" hg") != std::string::npos;
    if (advised != hugePages)
        return 1;
    const void* end = sbrk(0);
    block.reset();
    return sbrk(0) == end ? 0 : 2;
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

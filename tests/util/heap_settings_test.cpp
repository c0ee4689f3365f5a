// Heap settings of the programs that render: the heap keeps what it frees and
// its untouched top is advised for transparent huge pages.
#include "util/heap_settings.h"
#include "util/sanitizers.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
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
} // namespace

TEST(HeapSettings, TheHeapTopIsAdvisedForHugePagesAndKeptAfterFrees)
{
    if (Util::ADDRESS_SANITIZER)
        GTEST_SKIP() << "the sanitizer's allocator replaces the heap";
    if (!std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled"))
        GTEST_SKIP() << "this kernel has no transparent huge pages";
    Util::keepHeapBetweenFrames();
    // 8 MiB is under the mmap threshold: the block comes from the heap top.
    std::unique_ptr<char[]> block(new char[size_t(8) << 20]);
    EXPECT_NE(mappingFlags(block.get() + (size_t(4) << 20)).find(" hg"), std::string::npos)
        << mappingFlags(block.get() + (size_t(4) << 20));
    // Freeing it leaves the heap's end where it was.
    const void* end = sbrk(0);
    block.reset();
    EXPECT_EQ(sbrk(0), end);
}

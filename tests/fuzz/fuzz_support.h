// Shared pieces of the fuzz targets.
//
// A target hands its bytes to one reader through the reader's public entry
// point and catches only the exceptions that reader documents; anything else
// escapes, and libFuzzer (or the replay program) reports it as a finding.
#pragma once

#include "util/log.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace Fuzz
{
// Drops the log: readers log every refusal, and printing them would cost more
// than reading. Set LF_FUZZ_LOG=1 to keep the lines (when studying a finding).
inline void quietLog()
{
    if (!std::getenv("LF_FUZZ_LOG"))
        Util::setLogSink([](const char*, void*) {}, nullptr);
}

// The input as an owned vector (readers keep pointers to memory files).
inline std::vector<uint8_t> bytesOf(const uint8_t* data, size_t size)
{
    return std::vector<uint8_t>(data, data + size);
}

// A copy of the input, 4-byte aligned, that ends where a page no one may read
// begins (after at most 3 bytes of zero padding to keep the alignment), so
// that a read past the end faults at once, also inside libraries built
// without the sanitizer (MojoShader).
class CGuardedBytes
{
public:
    CGuardedBytes(const uint8_t* data, size_t size)
    {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        m_mapped = (size + page - 1) / page * page + page;
        void* base = mmap(nullptr, m_mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED)
            std::abort();
        m_base = static_cast<uint8_t*>(base);
        mprotect(m_base + m_mapped - page, page, PROT_NONE);
        m_data = m_base + m_mapped - page - ((size + 3) & ~size_t(3));
        if (size)
            std::memcpy(m_data, data, size);
    }
    ~CGuardedBytes() { munmap(m_base, m_mapped); }
    CGuardedBytes(const CGuardedBytes&) = delete;
    CGuardedBytes& operator=(const CGuardedBytes&) = delete;

    uint8_t* data() { return m_data; }

private:
    uint8_t* m_base = nullptr;
    uint8_t* m_data = nullptr;
    size_t m_mapped = 0;
};

// A broken invariant in what a reader accepted: a finding.
#define LF_FUZZ_CHECK(condition)                                                                             \
    do                                                                                                       \
    {                                                                                                        \
        if (!(condition))                                                                                    \
        {                                                                                                    \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__);         \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)
} // namespace Fuzz

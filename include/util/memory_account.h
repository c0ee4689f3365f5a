// Memory account of a script: what one Lua state's interpreter holds, plus
// what native objects made for its scripts hold (shade nodes), against one
// cap.
//
// Shared and counted: the state and every object charged to the account hold
// a reference, so an object that outlives its state (a node kept by a
// material after the script ended) gives its charge back to a live account.
// An object charges once when it is made and refunds the same amount when it
// is destroyed. Charging never fails: the cap is enforced where the script
// gets control back (the dispatch of the state's native functions), so that
// native code is never cut off half way. Single threaded, like the counts.
#pragma once

#include "util/ref_counter.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace Util
{
class CMemoryAccount : public CRefCounter
{
public:
    // Adds bytes held by a native object to the account.
    void charge(size_t bytes)
    {
        used += bytes;
        peak = std::max(peak, used);
        ++charges;
    }
    // Gives back what `charge` added.
    void refund(size_t bytes) { used -= std::min(used, bytes); }

    size_t used = 0;        // bytes held now: the interpreter's blocks and the objects' charges
    size_t peak = 0;        // the most `used` has been
    size_t limit = 0;       // the cap of a script's allocations
    uint64_t charges = 0;   // charges made so far (tells a caller whether a call charged)
    bool scriptRun = false; // set while script code runs (see the Lua allocator)
};

// The account that native objects made now are charged to: the one of the
// state whose native function runs on this thread, null outside such a call.
CMemoryAccount* getScriptMemoryAccount();

// Makes `account` the one objects are charged to for the life of the scope,
// and puts the previous one back at its end (calls nest).
class CScriptMemoryScope
{
public:
    explicit CScriptMemoryScope(CMemoryAccount* account);
    ~CScriptMemoryScope();
    CScriptMemoryScope(const CScriptMemoryScope&) = delete;
    CScriptMemoryScope& operator=(const CScriptMemoryScope&) = delete;

private:
    CMemoryAccount* m_previous;
};

// The bytes the C++ heap takes for a block of `size` bytes (its header and
// rounding), as an object charges them.
constexpr size_t heapBlockSize(size_t size)
{
    return std::max<size_t>(32, (size + 8 + 15) & ~size_t(15));
}
} // namespace Util

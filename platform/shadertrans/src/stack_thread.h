// Work that recurses deeper than a thread's default stack allows, run on a
// thread of its own with a stack of a given size.
#pragma once

#include <cstddef>
#include <functional>

namespace ShaderTrans
{

// Runs `work` on a new thread whose stack holds `stackBytes` and waits for
// it; an exception `work` throws is thrown again here. Returns false, with
// `work` not run, when no such thread can be started.
bool runWithStack(size_t stackBytes, const std::function<void()>& work);

} // namespace ShaderTrans

// Start-up registration of the particle library: every serialisable class of
// the library under its class name, and the library's static tables. The
// caller guarantees a single call.
#pragma once

namespace FXLIB
{
void registerClasses();
} // namespace FXLIB

// Whether this build runs under AddressSanitizer, whose allocator replaces
// glibc's heap (heap settings and mappings of our own then do not apply, and
// blocks the sanitizer should watch must come from the heap).
#pragma once

namespace Util
{
#if defined(__SANITIZE_ADDRESS__)
constexpr bool ADDRESS_SANITIZER = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool ADDRESS_SANITIZER = true;
#else
constexpr bool ADDRESS_SANITIZER = false;
#endif
#else
constexpr bool ADDRESS_SANITIZER = false;
#endif
} // namespace Util

#pragma once
// Whether this build runs under AddressSanitizer, for the few checks whose figures the
// sanitizer's own allocator makes meaningless (its redzones, quarantine and free lists). GCC
// and clang tell it in different ways.

namespace testing_support {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

}  // namespace testing_support

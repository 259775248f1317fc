#pragma once
// TB_ASSERT(condition): what must hold, checked where the build asks for it (TB_ASSERTS=1, from the
// TB_ASSERTS option: on in Debug and in the sanitizer builds) and compiled out elsewhere, where the
// condition is not even evaluated. Not the standard assert: the release builds set their own
// CMAKE_CXX_FLAGS_RELEASE without -DNDEBUG, so assert would stay live on the rules' hot paths there.
// A failed check names itself on stderr and aborts, so a test run stops on it.

#if defined(TB_ASSERTS) && TB_ASSERTS
#include <cstdio>
#include <cstdlib>

namespace Tinderbrisk::Detail {

[[noreturn]] inline void AssertFailed(const char* condition, const char* file, int line, const char* function) {
    std::fprintf(stderr, "%s:%d: %s: check failed: %s\n", file, line, function, condition);
    std::fflush(stderr);
    std::abort();
}

} // namespace Tinderbrisk::Detail

#define TB_ASSERT(condition)                \
    (static_cast<bool>(condition) ? void(0) \
                                  : ::Tinderbrisk::Detail::AssertFailed(#condition, __FILE__, __LINE__, __func__))
#define TB_ASSERTS_ON 1
#else
// Unevaluated, so the names it uses still count as used and nothing runs.
#define TB_ASSERT(condition) static_cast<void>(sizeof(static_cast<bool>(condition)))
#define TB_ASSERTS_ON 0
#endif

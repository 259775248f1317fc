#pragma once
// TB_ASSERT: the server's invariants, checked in debug and sanitizer builds (TB_SERVER_CHECKS, set by
// server/CMakeLists.txt) and compiled away elsewhere, where Release -O2 leaves NDEBUG unset.

#if defined(TB_SERVER_CHECKS)
#include <cassert>
#define TB_ASSERT(condition) assert(condition)
#else
// Still parsed, so a check cannot rot, but never evaluated.
#define TB_ASSERT(condition) static_cast<void>(sizeof(!(condition)))
#endif

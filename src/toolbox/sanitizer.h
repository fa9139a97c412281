#pragma once

// Which sanitizer the code is compiled under, the one test for both
// compilers: GCC defines __SANITIZE_ADDRESS__ and __SANITIZE_THREAD__,
// clang answers __has_feature instead (and defines neither). Each macro is
// always defined, 1 or 0: test it with #if, not #ifdef.

#if defined(__SANITIZE_ADDRESS__)
#define GLIMMERANT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GLIMMERANT_ASAN 1
#endif
#endif
#ifndef GLIMMERANT_ASAN
#define GLIMMERANT_ASAN 0
#endif

#if defined(__SANITIZE_THREAD__)
#define GLIMMERANT_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define GLIMMERANT_TSAN 1
#endif
#endif
#ifndef GLIMMERANT_TSAN
#define GLIMMERANT_TSAN 0
#endif

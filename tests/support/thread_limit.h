#pragma once

// A real limit on the number of threads, for tests of code that must survive a thread that
// cannot be started. The test's body runs in a forked copy of the test process that has taken
// a user id of its own, one that no other process uses, and has set that user's process limit
// (RLIMIT_NPROC). The kernel checks that limit at every thread creation, so the refusal the
// code under test meets is the system's own, through the real std::thread constructor.
//
//   auto code = run_with_thread_limit(2, [&] {      // the child itself and one more thread
//       return host_client(false) ? 0 : 1;
//   });
//   if (!code) GTEST_SKIP() << kNoThreadLimit;
//   EXPECT_EQ(*code, 0);
//
// The child cannot use the test framework's assertions (they would land in the child's copy):
// its body checks what it must and returns 0, or a number that tells which check failed,
// which becomes the child's exit code. Whatever the body needs from the file system must be
// open to every user, since the child no longer runs as the test's user.

#include <functional>
#include <optional>

namespace quarn::test {

inline constexpr const char* kNoThreadLimit =
    "this test needs to change its user id to set a process limit (run it as root)";

// The body's return value, or none when the child could not change its user.
std::optional<int> run_with_thread_limit(unsigned max_threads, const std::function<int()>& body);

}  // namespace quarn::test

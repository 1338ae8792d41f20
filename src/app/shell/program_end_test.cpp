/*
 * These death tests check end_program in a child process: the exit code, what reaches stderr, and
 * that no static destructor prints.
 */
#include "app/shell/program_end.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace quarn {
namespace {

// Static destructors must not run on the way out: this one would announce itself.
struct Announces {
    ~Announces() { std::fputs("static destructor ran\n", stderr); }
};

class ProgramEnd : public testing::Test {
protected:
    // The threadsafe style re-runs the test binary for each death test instead of forking a
    // process that may already hold threads.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ProgramEnd, RunsTheStopThenLeavesWithTheCodeAndNoStaticDestructors) {
    EXPECT_EXIT(
        {
            static Announces announces;
            set_program_stop([] { std::fputs("stopping\n", stderr); });
            end_program(3);
        },
        testing::ExitedWithCode(3), "^stopping\n$");
}

TEST_F(ProgramEnd, AStopThatEndsTheProgramItselfLeavesWithTheFirstCode) {
    EXPECT_EXIT(
        {
            set_program_stop([] {
                std::fputs("stopping\n", stderr);
                end_program(9);
            });
            end_program(0);
        },
        testing::ExitedWithCode(0), "^stopping\n$");
}

TEST_F(ProgramEnd, AStopThatThrowsStillEndsTheProgram) {
    EXPECT_EXIT(
        {
            set_program_stop([] { throw 1; });
            end_program(4);
        },
        testing::ExitedWithCode(4), "");
}

}  // namespace
}  // namespace quarn

#include "app/shell/guard_keeper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <variant>

#include "support/environment.h"
#include "support/scratch.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kIdentifier = "com.quarn.keeper-test";

// A runtime folder of the test's own for the guard's lock and socket. The lock is per open
// file, so a start from this same process finds it taken as another process would.
class GuardKeeperTest : public ::testing::Test {
protected:
    GuardKeeperTest() {
        fs::create_directory(runtime());
        fs::permissions(runtime(), fs::perms::owner_all, fs::perm_options::replace);
    }
    fs::path runtime() const { return tmp_.path() / "run"; }

    static InstanceGuard first_guard() {
        auto start = start_single_instance(kIdentifier, [] {});
        EXPECT_TRUE(start && std::holds_alternative<InstanceGuard>(*start));
        return start && std::holds_alternative<InstanceGuard>(*start)
                   ? std::get<InstanceGuard>(std::move(*start))
                   : InstanceGuard();
    }

    // "first", "shown", "unreachable" or "error".
    static std::string later_start() {
        const auto start = start_single_instance(kIdentifier, [] {});
        if (!start) return "error";
        if (std::holds_alternative<InstanceGuard>(*start)) return "first";
        return std::get<SecondStart>(*start) == SecondStart::shown ? "shown" : "unreachable";
    }

    test::TempFolder tmp_;
    test::ScopedEnvironment runtime_dir_{"XDG_RUNTIME_DIR", runtime().string()};
};

TEST_F(GuardKeeperTest, FromTheWayOutOnALaterStartWaitsForTheReleaseAndThenStarts) {
    // The way out may begin before the guard is kept (the self-update takes it again after a
    // failed installer start) or after.
    for (const bool ending_first : {false, true}) {
        SCOPED_TRACE(ending_first ? "ending, then kept" : "kept, then ending");
        GuardKeeper keeper;
        if (ending_first) {
            keeper.set_ending();
        } else {
            keeper.keep(first_guard());
            EXPECT_EQ(later_start(), "shown") << "before the way out";
            keeper.set_ending();
        }
        if (ending_first) keeper.keep(first_guard());

        auto waiting = std::async(std::launch::async, later_start);
        // A guard against a start that does not wait: it would have ended long before this.
        EXPECT_EQ(waiting.wait_for(500ms), std::future_status::timeout);
        keeper.release();
        ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
        EXPECT_EQ(waiting.get(), "first");
    }
}

TEST_F(GuardKeeperTest, AGuardKeptInPlaceOfAnotherHoldsTheLock) {
    GuardKeeper keeper;
    keeper.keep(first_guard());
    keeper.release();
    // The self-update's installer did not start: the launcher takes the lock again.
    keeper.keep(first_guard());
    EXPECT_EQ(later_start(), "shown");
    keeper.release();
    keeper.release();  // nothing left to release
    EXPECT_EQ(later_start(), "first");
}

}  // namespace
}  // namespace quarn

/*
 * Table-driven checks of plan_update. Each PlanCase pairs an installed manifest, or none, with a
 * new entry list and the whole expected plan, compared by the plan's defaulted equality. The cases
 * cover hashes counted once, letter case under the full Unicode mapping, content at a new path, a
 * changed installed hash, removal order and spelling, duplicate installed paths, a saturating sum
 * and exact hash comparison.
 */
#include "updater/update_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarn {
namespace {

// The plan compares hashes as plain text, so 64 repeats of one character serve as distinct hashes,
// and hash('a') differs from hash('A').
std::string hash(char c) {
    return std::string(64, c);
}

Manifest manifest_of(std::vector<FileEntry> files) {
    // files.at(0) throws on an empty list, so every case built with this passes at least one
    // entry.
    return Manifest{"1.0.0", 1, files.at(0).path, std::move(files), {}};
}

struct PlanCase {
    const char* name;
    std::optional<Manifest> installed;
    std::vector<FileEntry> next;
    UpdatePlan expected;
};

// Every case runs the single check below with its own installed manifest, new list and expected
// plan.
class PlanUpdateTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanUpdateTest, ListsChangedAndRemovedFiles) {
    const PlanCase& c = GetParam();
    EXPECT_EQ(plan_update(c.installed, c.next), c.expected);
}

// Its size of 100 makes the first case's sum 110: 100 plus 10 for the a.pak hash that two entries
// share.
const FileEntry kExe{"Game.exe", 100, hash('1')};

// Each case's name becomes its test name through the final lambda. In the saturating case, two
// sizes of 2^63 add up to 2^64, one past the largest count, so the sum stays at ~0ull. In the
// duplicate-path case, "A.PAK" with hash b replaces "a.pak", so the new a.pak with hash a counts
// as changed.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlanUpdateTest,
    ::testing::Values(
        PlanCase{"NothingInstalledChangesEveryEntryAndCountsEachHashOnce",
                 std::nullopt,
                 {kExe, {"a.pak", 10, hash('a')}, {"copy/a.pak", 10, hash('a')}},
                 {{kExe, {"a.pak", 10, hash('a')}, {"copy/a.pak", 10, hash('a')}}, {}, 110}},
        PlanCase{"SameBuildChangesNothing",
                 manifest_of({kExe, {"a.pak", 10, hash('a')}}),
                 {kExe, {"a.pak", 10, hash('a')}},
                 {{}, {}, 0}},
        PlanCase{"LetterCaseOnlyIsUnchangedAndNotRemoved",
                 manifest_of({kExe, {"Data/A.pak", 10, hash('a')}}),
                 {kExe, {"data/a.pak", 10, hash('a')}},
                 {{}, {}, 0}},
        PlanCase{"LetterCaseAndNewContentIsChangedButNotRemoved",
                 manifest_of({kExe, {"Data/A.pak", 10, hash('a')}}),
                 {kExe, {"data/a.pak", 12, hash('b')}},
                 {{{"data/a.pak", 12, hash('b')}}, {}, 12}},
        PlanCase{"UnicodeLetterCaseIsComparedByTheFullMapping",
                 manifest_of({kExe,
                              {"\xc4\xb0"
                               "con/\xc3\x84.pak",
                               10, hash('a')}}),  // "İcon/Ä.pak"
                 {kExe,
                  {"i\xcc\x87"
                   "con/\xc3\xa4.pak",
                   10, hash('a')}},  // "i̇con/ä.pak"
                 {{}, {}, 0}},
        PlanCase{"SameContentAtANewPathIsChangedAndTheOldPathRemoved",
                 manifest_of({kExe, {"old/a.pak", 10, hash('a')}}),
                 {kExe, {"new/a.pak", 10, hash('a')}},
                 {{{"new/a.pak", 10, hash('a')}}, {"old/a.pak"}, 10}},
        PlanCase{"AnEntryMarkedForRepairIsChanged",
                 manifest_of({kExe, {"a.pak", 10, hash('0')}}),
                 {kExe, {"a.pak", 10, hash('a')}},
                 {{{"a.pak", 10, hash('a')}}, {}, 10}},
        PlanCase{"RemovalsKeepTheInstalledOrderAndSpelling",
                 manifest_of({kExe,
                              {"Z.pak", 1, hash('z')},
                              {"B/y.PAK", 1, hash('y')},
                              {"x.pak", 1, hash('x')}}),
                 {kExe, {"x.pak", 1, hash('x')}},
                 {{}, {"Z.pak", "B/y.PAK"}, 0}},
        PlanCase{"ALaterInstalledEntryWithTheSamePathWins",
                 manifest_of({kExe, {"a.pak", 1, hash('a')}, {"A.PAK", 1, hash('b')}}),
                 {kExe, {"a.pak", 1, hash('a')}},
                 {{{"a.pak", 1, hash('a')}}, {}, 1}},
        PlanCase{"ADownloadPast2To64BytesStaysAtTheLargestCount",
                 std::nullopt,
                 {kExe, {"a.pak", 1ull << 63, hash('a')}, {"b.pak", 1ull << 63, hash('b')}},
                 {{kExe, {"a.pak", 1ull << 63, hash('a')}, {"b.pak", 1ull << 63, hash('b')}},
                  {},
                  ~0ull}},
        PlanCase{"HashesCompareExactly",
                 manifest_of({kExe, {"a.pak", 1, hash('a')}}),
                 {kExe, {"a.pak", 1, hash('A')}},
                 {{{"a.pak", 1, hash('A')}}, {}, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quarn

/*
 * Checks the pure document rules with googletest by tables of inputs and their expected verdicts.
 * The path tables run every case through both is_safe_relative_path and rules_detail's road by
 * characters, so the two are held in agreement. The manifest cases each start from a fresh
 * valid_manifest checked against a Latest of sequence 12 and build "0.4.2". Each case breaks one
 * or two rules, so the expected error shows which failure check_manifest reports first. No test
 * shares state with another.
 */
#include "manifest/document_rules.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace quarn {

// Sits in quarn, beside DocumentError, because googletest finds PrintTo by argument-dependent
// lookup; a failed EXPECT_EQ on two errors then prints the kind as its number and the text, not
// raw bytes.
void PrintTo(const DocumentError& e, std::ostream* os) {
    *os << "DocumentError{" << static_cast<int>(e.kind) << ", \"" << e.text << "\"}";
}

namespace {

using Kind = DocumentError::Kind;

// Both are 64 lower-case hex digits, so both pass is_sha256_hex; having two different values lets
// a prereq's hash be made to disagree with its file's.
const std::string kSha(64, '0');
const std::string kOtherSha(64, 'f');

TEST(IsValidBuild, AcceptsThreePartsOfDigitsUpTo32Bytes) {
    struct Case {
        std::string build;
        bool valid;
    };
    // The three length rows turn a run of '1's into three digit parts by putting '.' at indexes 10
    // and 20; at 32 bytes the parts hold 10, 9 and 11 digits, at 33 bytes 10, 9 and 12, so only
    // the total length differs between them.
    const Case cases[] = {
        {"0.4.2", true},
        {"00.04.002", true},
        {"123456789012345678901234.1.1", true},
        {std::string(30, '1').replace(10, 1, ".").replace(20, 1, "."), true},   // 30 bytes
        {std::string(32, '1').replace(10, 1, ".").replace(20, 1, "."), true},   // 32 bytes
        {std::string(33, '1').replace(10, 1, ".").replace(20, 1, "."), false},  // 33 bytes
        {"0.4", false},
        {"0.4.2.1", false},
        {"0..2", false},
        {".4.2", false},
        {"0.4.", false},
        {"", false},
        {"0.4.2a", false},
        {"0.4 .2", false},
        {" 0.4.2", false},
        {"0.-4.2", false},
        {"\xD9\xA1.2.3", false},  // an Arabic-Indic digit is no ASCII digit
    };
    // Streaming the build after the check names the failing row in the test output.
    for (const Case& c : cases) EXPECT_EQ(is_valid_build(c.build), c.valid) << c.build;
}

TEST(IsSafeRelativePath, RefusesWhatCouldLeaveTheGameFolderOrNameADevice) {
    struct Case {
        std::string path;
        bool safe;
    };
    // Only the exact stems con, prn, aux, nul, com1-com9 and lpt1-lpt9 count as devices, so
    // "com10", "lpt0" and "console.txt" pass; ".launcher" is barred only as the first part, so
    // "a/.launcher" passes.
    const Case cases[] = {
        {"game.exe", true},
        {"data/main.pak", true},
        {"console.txt", true},
        {"com10", true},
        {"lpt0", true},
        {"com0.txt", true},
        {"a/.launcher", true},
        {".launcherx", true},
        {".launcher.d", true},
        {"data/caf\xC3\xA9/\xE6\x97\xA5.txt", true},
        {"a b/c d.txt", true},
        {"a\xC2\xA0", true},  // only the space itself is barred at the end
        {"", false},
        {"/abs", false},
        {"trailing/", false},
        {"a//b", false},
        {"./a", false},
        {"a/../b", false},
        {"..", false},
        {"a\\b", false},
        {"c:x", false},
        {"a\"b", false},
        {"a*b", false},
        {"a<b", false},
        {"a>b", false},
        {"a?b", false},
        {"a|b", false},
        {"a\tb", false},
        {"a\x1f", false},
        {"a\x7f!", false},
        {"a\xC2\x80!", false},  // U+0080
        {"a\xC2\x9F!", false},  // U+009F
        {"dot.", false},
        {"dir./a", false},
        {"space ", false},
        {" lead", false},
        {"con.txt", false},
        {"Con .log", false},
        {"NUL", false},
        {"lpt1.dat", false},
        {"a/aux", false},
        {"COM9.tar.gz", false},
        {"con\xC2\xA0.txt", false},      // U+00A0 is white space
        {"con\xE3\x80\x80.txt", false},  // U+3000 is white space
        {"prn\t.txt", false},            // refused already as a control character
        {".LAUNCHER", false},
        {".Launcher/installed.json", false},
        {"a\xFF", false},          // no UTF-8 text
        {"a\xED\xA0\x80", false},  // a surrogate
    };
    // Each row is checked against both roads; this is where they are compared on text outside
    // ASCII, which the next test never builds.
    for (const Case& c : cases) {
        EXPECT_EQ(is_safe_relative_path(c.path), c.safe) << c.path;
        EXPECT_EQ(rules_detail::is_safe_relative_path_by_characters(c.path), c.safe) << c.path;
    }
}

// ASCII paths take a road of their own (no UTF-8 decoding, no ICU); on every ASCII text it must
// answer as the road by characters does. The table holds the cases where the two roads differ
// in what they do: device stems in every letter case and with white space before the
// extension, lengths, the launcher's folder; the loops put every ASCII character at the places
// where the rules look.
TEST(IsSafeRelativePath, TakesAsciiPathsTheWayItTakesAnyOther) {
    // Only the agreement of the two roads is checked below, so these paths need no expected
    // verdict.
    std::vector<std::string> paths = {
        "con",        "CON",         "cOn.txt",     "con .txt",       "con   .tar.gz", "con.",
        "co",         "conx",        "c",           "lpt9",           "LPT1.",         "lpt10",
        "Com9 .x",    "com0",        "aux.d/x",     "a/NuL.x/b",      "a/prn",         "prn/a",
        "nul ",       " nul",        ".launcher",   ".LaUnChEr",      "a/.launcher",   ".launcher/",
        ".launcher.", "..launcher",  ".launcher ",  "x/../y",         "x/./y",         "./",
        "/",          "//",          "a/",          "a b/c d",        "a.b.c/d.e.f",   "\\server",
        "a:b",        "nul.txt/con", "con/nul.txt", "x/y/z/com1.pak",
    };
    // 240 characters is the limit and 241 is one past it.
    paths.push_back(std::string(240, 'a'));
    paths.push_back(std::string(241, 'a'));
    // 236 + 4 = 240 characters, so this path is within the length and is refused only for its
    // device stem.
    paths.push_back(std::string(236, 'a') + "/con");
    // 120 + 1 + 119 = 240 characters split into two parts, at the limit.
    paths.push_back(std::string(120, 'a') + "/" + std::string(119, 'b'));
    // Codes stop below 0x80, so each char stays ASCII and non-negative; eight shapes per code add
    // 1024 paths that put each character before, inside and after device stems and before
    // ".launcher".
    for (int code = 0; code < 0x80; ++code) {
        const std::string c(1, static_cast<char>(code));
        for (const std::string& path : {c, "a" + c, c + "b/c", "con" + c + ".txt", "x/" + c + "con",
                                        "lpt1" + c, c + ".launcher", "aux" + c + c + ".log"}) {
            paths.push_back(path);
        }
    }
    for (const std::string& path : paths) {
        EXPECT_EQ(is_safe_relative_path(path),
                  rules_detail::is_safe_relative_path_by_characters(path))
            << path;
    }
}

TEST(IsSafeRelativePath, CountsTheLengthInCharacters) {
    const std::string e_acute = "\xC3\xA9";
    std::string wide;
    // Each é is two bytes, so 240 of them pass at 480 bytes: the limit counts characters, and a
    // 241st character, even one byte, fails.
    for (int i = 0; i < 240; ++i) wide += e_acute;  // 240 characters, 480 bytes
    EXPECT_TRUE(is_safe_relative_path(wide));
    EXPECT_FALSE(is_safe_relative_path(wide + "a"));
    EXPECT_TRUE(is_safe_relative_path(std::string(240, 'a')));
    EXPECT_FALSE(is_safe_relative_path(std::string(241, 'a')));
}

TEST(IsValidHostPort, ChecksHostAndPortSeparately) {
    struct Case {
        std::string text;
        bool port_required;
        bool valid;
    };
    // A port that would overflow any integer, such as the 20-digit one, must be refused rather
    // than wrap; "host:0080" passes as port 80. A bracketed IPv6 host and a second ':' are both
    // refused.
    const Case cases[] = {
        {"play.quarn.example:7777", true, true},
        {"play.quarn.example:7777", false, true},
        {"play.quarn.example", false, true},
        {"play.quarn.example", true, false},
        {"127.0.0.1:1", true, true},
        {"host:0080", true, true},
        {"host:65535", true, true},
        {"host:", false, false},
        {"host:0", true, false},
        {"host:65536", true, false},
        {"host:99999999999999999999", true, false},
        {"host:8a", true, false},
        {"host:-1", true, false},
        {"-host:80", true, false},
        {".host:80", true, false},
        {":80", true, false},
        {"", false, false},
        {"[::1]:80", true, false},
        {"a:b:80", true, false},
        {"ho_st:80", true, false},
        {"h\xC3\xA9:80", true, false},
    };
    // With port_required false, "host:" is still refused: the ':' announces a port that is absent.
    for (const Case& c : cases) {
        EXPECT_EQ(is_valid_host_port(c.text, c.port_required), c.valid)
            << c.text << " port required: " << c.port_required;
    }
}

TEST(CheckConfig, AcceptsOnlyPlainBackendAddressesAndAServerWithPort) {
    struct Case {
        std::string backend;
        std::string server;
        bool valid;
    };
    const std::string server = "play.quarn.example:7777";
    const Case cases[] = {
        {"https://api.quarn.example:8443/v1/live", server, true},
        {"https://api.quarn.example", server, true},
        {"http://127.0.0.1:8080/", server, true},
        {"https://api.quarn.example/a_b-c.d/", server, true},
        {"https://api.quarn.example:8443/v1/live?x=1", server, false},
        {"https://api.quarn.example/#top", server, false},
        {"https://api.quarn.example/a%20b", server, false},
        {"https://user@api.quarn.example/", server, false},
        {"https://:8443/v1", server, false},
        {"https://", server, false},
        {"ftp://api.quarn.example/", server, false},
        {"HTTPS://api.quarn.example/", server, false},
        {"https:/api.quarn.example/", server, false},
        {"https://api.quarn.example:0/", server, false},
        {"https://-api.quarn.example/", server, false},
        {"https://" + std::string(192, 'a'), server, true},   // 200 bytes
        {"https://" + std::string(193, 'a'), server, false},  // 201 bytes
        {"https://api.quarn.example", "play.quarn.example", false},
        {"https://api.quarn.example", "", false},
        {"https://api.quarn.example", std::string(195, 'a') + ":7777", true},   // 200 bytes
        {"https://api.quarn.example", std::string(196, 'a') + ":7777", false},  // 201 bytes
    };
    // The server stays valid except in the last four rows, so each earlier row judges the backend
    // address alone.
    for (const Case& c : cases) {
        const auto result = check_config(Config{c.backend, c.server});
        EXPECT_EQ(result.has_value(), c.valid) << c.backend << " " << c.server;
        if (!result) {
            // Every refusal has kind invalid and empty text, so the error never echoes the address
            // back.
            EXPECT_EQ(result.error(), (DocumentError{Kind::invalid, ""}));
        }
    }
}

TEST(CheckLatest, NeedsAValidBuildAndTheManifestPathOfItsSequence) {
    EXPECT_TRUE(check_latest(Latest{12, "0.4.2", "game/manifests/12.json"}));
    // Sequence 0 must give "0.json", the plain decimal form.
    EXPECT_TRUE(check_latest(Latest{0, "0.4.2", "game/manifests/0.json"}));
    EXPECT_EQ(check_latest(Latest{12, "0.4", "game/manifests/12.json"}).error(),
              (DocumentError{Kind::badBuild, "0.4"}));
    // The build is judged before the path.
    EXPECT_EQ(check_latest(Latest{12, "x", "elsewhere"}).error(),
              (DocumentError{Kind::badBuild, "x"}));
    // Only the exact decimal form of sequence 12 is accepted: a leading zero, another number, a
    // leading '/', an upper-case extension, a '+' and empty text all give mismatch with empty
    // text.
    for (const char* path :
         {"game/manifests/012.json", "game/manifests/13.json", "/game/manifests/12.json",
          "game/manifests/12.JSON", "game/manifests/+12.json", ""}) {
        EXPECT_EQ(check_latest(Latest{12, "0.4.2", path}).error(),
                  (DocumentError{Kind::mismatch, ""}))
            << path;
    }
}

// Three files, with the exe found byte for byte and the prereq's path and hash equal to those of
// the entry "redist/vc.exe"; every case below depends on this passing untouched.
Manifest valid_manifest() {
    return Manifest{"0.4.2",
                    12,
                    "Game.exe",
                    {FileEntry{"Game.exe", 10, kSha}, FileEntry{"redist/vc.exe", 0, kOtherSha},
                     FileEntry{"Data/A.pak", 5, kSha}},
                    Prereq{"redist/vc.exe", kOtherSha}};
}

TEST(CheckManifest, ReportsTheFirstFailureInItsFixedOrder) {
    struct Case {
        const char* what;
        std::function<void(Manifest&)> change;
        std::optional<DocumentError> error;
    };
    // The exe and prereq rows show both are looked up byte for byte, as find_file_entry does: a
    // case-only difference is not found, giving badExe with empty text or unsafePath with the
    // prereq's path; a prereq whose hash differs from its entry's gives badHash with the prereq's
    // path.
    const Case cases[] = {
        {"a valid manifest", [](Manifest&) {}, std::nullopt},
        {"no prereq", [](Manifest& m) { m.prereq.reset(); }, std::nullopt},
        {"the bad build before anything else",
         [](Manifest& m) {
             m.build = "4.2";
             // Clearing the files too shows the build is judged first; an empty list on its own
             // fails as badExe.
             m.files.clear();
         },
         DocumentError{Kind::badBuild, "4.2"}},
        {"another build than Latest's, before an empty file list",
         [](Manifest& m) {
             m.build = "0.4.3";
             m.files.clear();
         },
         DocumentError{Kind::mismatch, ""}},
        {"another sequence than Latest's", [](Manifest& m) { m.sequence = 13; },
         DocumentError{Kind::mismatch, ""}},
        {"a path that differs only in case from an earlier one",
         [](Manifest& m) {
             // "data/a.pak" lower-cases to the same text as "Data/A.pak"; the error names the
             // later entry, the one found second.
             m.files.push_back(FileEntry{"data/a.pak", 1, kSha});
         },
         DocumentError{Kind::duplicatePath, "data/a.pak"}},
        {"a duplicate after the full lower-case mapping",
         [](Manifest& m) {
             m.files.push_back(FileEntry{"\xC3\x9F.txt", 1, kSha});      // ß
             // ẞ lower-cases to ß, so this second entry is the one reported.
             m.files.push_back(FileEntry{"\xE1\xBA\x9E.txt", 1, kSha});  // ẞ
         },
         DocumentError{Kind::duplicatePath, "\xE1\xBA\x9E.txt"}},
        {"an ASCII path and a later one that lower-cases to it from outside ASCII",
         [](Manifest& m) {
             m.files.push_back(FileEntry{"data/k.pak", 1, kSha});
             m.files.push_back(FileEntry{"Data/\xE2\x84\xAA.PAK", 1, kSha});  // Kelvin sign
         },
         DocumentError{Kind::duplicatePath, "Data/\xE2\x84\xAA.PAK"}},
        {"a path outside ASCII and a later ASCII one that it lower-cases to",
         [](Manifest& m) {
             m.files.push_back(FileEntry{"\xE2\x84\xAA/a", 1, kSha});  // Kelvin sign
             m.files.push_back(FileEntry{"K/A", 1, kSha});
         },
         DocumentError{Kind::duplicatePath, "K/A"}},
        {"a dotted capital I, which lower-cases to i and a combining dot, is no plain i",
         [](Manifest& m) {
             m.files.push_back(FileEntry{"\xC4\xB0.pak", 1, kSha});  // U+0130
             m.files.push_back(FileEntry{"i.pak", 1, kSha});
             // This third entry collides with U+0130's lower-case form, not with "i.pak", so the
             // entry between them was judged distinct.
             m.files.push_back(FileEntry{"i\xCC\x87.PAK", 1, kSha});  // i and U+0307
         },
         DocumentError{Kind::duplicatePath, "i\xCC\x87.PAK"}},
        {"entries tested in order: a bad hash before a later unsafe path",
         [](Manifest& m) {
             // Upper-case hex digits fail as badHash; entry 0 is judged whole before entry 1, so
             // the unsafe path of entry 1 is never reached.
             m.files[0].sha256 = std::string(64, 'A');
             m.files[1].path = "../escape";
         },
         DocumentError{Kind::badHash, "Game.exe"}},
        {"the path of one entry before its hash",
         [](Manifest& m) {
             // Within one entry the path is judged first, so the empty hash is not the failure
             // reported.
             m.files[1].path = "con.txt";
             m.files[1].sha256 = "";
         },
         DocumentError{Kind::unsafePath, "con.txt"}},
        {"a hash of 63 digits", [](Manifest& m) { m.files[2].sha256.pop_back(); },
         DocumentError{Kind::badHash, "Data/A.pak"}},
        {"a hash of 65 digits", [](Manifest& m) { m.files[2].sha256 += "0"; },
         DocumentError{Kind::badHash, "Data/A.pak"}},
        {"a hash with a letter beyond f", [](Manifest& m) { m.files[2].sha256[5] = 'g'; },
         DocumentError{Kind::badHash, "Data/A.pak"}},
        {"no files", [](Manifest& m) { m.files.clear(); }, DocumentError{Kind::badExe, ""}},
        {"an exe that differs from a file only in case", [](Manifest& m) { m.exe = "game.exe"; },
         DocumentError{Kind::badExe, ""}},
        {"a prereq that differs from a file only in case",
         [](Manifest& m) { m.prereq->path = "Redist/vc.exe"; },
         DocumentError{Kind::unsafePath, "Redist/vc.exe"}},
        {"a prereq whose hash differs from its file's",
         [](Manifest& m) { m.prereq->sha256 = kSha; },
         DocumentError{Kind::badHash, "redist/vc.exe"}},
    };
    const Latest latest{12, "0.4.2", "game/manifests/12.json"};
    for (const Case& c : cases) {
        // A fresh manifest per case keeps one case's changes out of the next.
        Manifest manifest = valid_manifest();
        c.change(manifest);
        const auto result = check_manifest(manifest, latest);
        if (c.error) {
            // ASSERT ends the test at a case that wrongly succeeds, so error() is never read from
            // a success.
            ASSERT_FALSE(result) << c.what;
            EXPECT_EQ(result.error(), *c.error) << c.what;
        } else {
            EXPECT_TRUE(result) << c.what;
        }
    }
}

// The duplicate test keeps the lower-cased paths of a whole manifest; with thousands of
// entries, paths that share long beginnings and ends, and the one duplicate near the end, it
// must still find exactly that one, and nothing in a manifest without it.
TEST(CheckManifest, FindsTheOneDuplicateAmongManyEntries) {
    // No prereq, so only build, sequence, paths, hashes and exe are judged.
    Manifest manifest{"1.0.0", 1, "bin/Game.exe", {}, std::nullopt};
    for (int i = 0; i < 5000; ++i) {
        // Asset numbers are unique, so the 5000 paths hold no duplicate; every third one carries a
        // non-ASCII é, so lower-casing meets both ASCII and other text.
        std::string path = "content/world_" + std::to_string(i % 7) + "/Asset_" +
                           std::to_string(i) + (i % 3 == 0 ? "_d\xC3\xA9tail.dds" : "_base.dds");
        manifest.files.push_back(FileEntry{std::move(path), 1, kSha});
    }
    manifest.files.push_back(FileEntry{"bin/Game.exe", 1, kSha});
    const Latest latest{1, "1.0.0", "game/manifests/1.json"};
    EXPECT_TRUE(check_manifest(manifest, latest));

    // 1234 % 7 is 2 and 1234 % 3 is 1, so this lower-cases to entry 1234,
    // "content/world_2/asset_1234_base.dds".
    manifest.files.push_back(FileEntry{"CONTENT/WORLD_2/ASSET_1234_BASE.DDS", 1, kSha});
    // 3333 % 7 is 1 and 3333 % 3 is 0, so É lower-cases to é and this matches entry 3333.
    manifest.files.push_back(FileEntry{"content/world_1/asset_3333_D\xC3\x89TAIL.dds", 1, kSha});
    const auto result = check_manifest(manifest, latest);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              (DocumentError{Kind::duplicatePath, "CONTENT/WORLD_2/ASSET_1234_BASE.DDS"}));
    // Removing the ASCII duplicate leaves only the one that needs lower-casing outside ASCII.
    manifest.files.erase(manifest.files.end() - 2);
    const auto later = check_manifest(manifest, latest);
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error(),
              (DocumentError{Kind::duplicatePath, "content/world_1/asset_3333_D\xC3\x89TAIL.dds"}));
}

TEST(CheckManifest, LooksAtNoSizeAndNoEndingOfTheExe) {
    // The exe "run" has no ending and a size of 0 and still passes.
    Manifest manifest{"1.0.0", 1, "run", {FileEntry{"run", 0, kSha}}, std::nullopt};
    EXPECT_TRUE(check_manifest(manifest, Latest{1, "1.0.0", "game/manifests/1.json"}));
    // The largest 64-bit unsigned value also passes: no size is judged.
    manifest.files[0].size = 18446744073709551615u;
    EXPECT_TRUE(check_manifest(manifest, Latest{1, "1.0.0", "game/manifests/1.json"}));
}

TEST(FindFileEntry, GivesTheFirstExactMatch) {
    // The hashes here break is_sha256_hex; find_file_entry judges no rule, it only compares paths.
    const std::vector<FileEntry> files = {FileEntry{"a", 1, "x"}, FileEntry{"A", 2, "y"},
                                          FileEntry{"a", 3, "z"}};
    ASSERT_NE(find_file_entry(files, "a"), nullptr);
    EXPECT_EQ(find_file_entry(files, "a")->size, 1u);
    EXPECT_EQ(find_file_entry(files, "A")->size, 2u);
    EXPECT_EQ(find_file_entry(files, "b"), nullptr);
    // An empty span finds nothing and gives null.
    EXPECT_EQ(find_file_entry({}, "a"), nullptr);
}

}  // namespace
}  // namespace quarn

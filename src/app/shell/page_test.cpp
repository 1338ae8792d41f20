#include "app/shell/page.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace quarn {
namespace {

// Reads the whole file in binary, so the bytes compare unchanged; a missing file reads as empty.
std::string read_ui_file(std::string_view relative) {
    std::ifstream in(std::string(QUARN_SOURCE_DIR) + "/ui" + std::string(relative),
                     std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Page, ServesExactlyTheSixFilesOfUiByteForByteWithTheirTypes) {
    struct Case {
        std::string_view path;
        std::string_view media_type;
    };
    constexpr std::array kFiles{
        Case{"/index.html", "text/html"},         Case{"/launcher.css", "text/css"},
        Case{"/js/main.js", "text/javascript"},   Case{"/js/view.js", "text/javascript"},
        Case{"/js/bridge.js", "text/javascript"}, Case{"/js/fake-bridge.js", "text/javascript"},
    };
    std::set<std::string_view> built_in;
    for (const PageFile& file : built_in_page_files()) built_in.insert(file.path);
    // With each listed path answering 200 below, an equal count means the built-in set holds no
    // file besides the six.
    EXPECT_EQ(built_in.size(), kFiles.size());

    for (const Case& file : kFiles) {
        SCOPED_TRACE(file.path);
        const PageAnswer answer = page_answer(file.path);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.media_type, file.media_type);
        const std::string on_disk = read_ui_file(file.path);
        // Stops this case, so that a missing file is not taken for a match with an empty body.
        ASSERT_FALSE(on_disk.empty());
        EXPECT_EQ(answer.body, on_disk);
    }
    const PageAnswer root = page_answer("/");
    EXPECT_EQ(root.status, 200);
    // "/" is rewritten to "/index.html", so both give the same bytes.
    EXPECT_EQ(root.body, page_answer("/index.html").body);
}

TEST(Page, AnswersNotFoundForEveryOtherPathWithoutGuessing) {
    // Each entry either names no built-in file or would reach one only through decoding, dot
    // segments, case folding, extra or missing slashes or a stripped query, none of which
    // page_answer does.
    for (const std::string_view path : {
             "/nope.js",
             "",
             "index.html",
             "/INDEX.HTML",
             "/index.html/",
             "/js/",
             "/js/../index.html",
             "/./index.html",
             "//index.html",
             "/index%2Ehtml",
             "/ui/index.html",
             "/test/harness.mjs",
             "/package.json",
             "/index.html?x=1",
         }) {
        SCOPED_TRACE(path);
        const PageAnswer answer = page_answer(path);
        EXPECT_EQ(answer.status, 404);
        EXPECT_EQ(answer.reason, "Not Found");
        EXPECT_TRUE(answer.body.empty());
    }
}

TEST(Page, OnlyTheAppHostOfTheQuarnSchemeIsAPageAddress) {
    struct Case {
        std::string_view address;
        bool page;
    };
    constexpr std::array kCases{
        Case{"quarn://app/index.html", true},
        Case{"quarn://app/", true},
        Case{"quarn://app/js/main.js?x=1#top", true},
        Case{"QUARN://app/index.html", true},   // schemes are case-insensitive
        Case{"quarn://app", false},             // no path from the root
        Case{"quarn://APP/index.html", false},  // an opaque host keeps its case
        Case{"quarn://apps/index.html", false},
        Case{"quarn://app.example/index.html", false},
        Case{"quarn://user@app/index.html", false},
        Case{"quarn://user:pw@app/index.html", false},
        Case{"quarn://app:80/index.html", false},
        Case{"quarn:app/index.html", false},
        Case{"quarn:///app/index.html", false},
        Case{"https://app/index.html", false},
        Case{"http://127.0.0.1/", false},
        Case{"about:blank", false},
        Case{"data:text/html,hi", false},
        Case{"javascript:alert(1)", false},
        Case{"", false},
    };
    for (const Case& c : kCases) {
        // Streams the address into the failure message, naming the case that failed.
        EXPECT_EQ(is_page_address(c.address), c.page) << c.address;
    }
}

}  // namespace
}  // namespace quarn

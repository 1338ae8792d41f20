/*
 * Tests the document builders from documents.h by parsing each output with nlohmann::json and
 * comparing it with a literal or checking single keys, so the key order and spacing of the text do
 * not matter. The tests cover the server status, the news posts, the build notes and the update
 * description, each including an empty or missing case.
 */
#include "documents.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quarn::world {
namespace {

using Json = nlohmann::json;

// The status fields are given by position: online, players, max players, server name and build. A
// missing build must come out as a JSON null rather than being left out.
TEST(Documents, StatusCarriesEveryFieldAndANullBuildWhenThereIsNone) {
    const Json online = Json::parse(status_document({true, 12, 500, "Vell", "1.2.3"}));
    EXPECT_EQ(online, Json::parse(R"({"online":true,"players":12,"maxPlayers":500,
                                      "serverName":"Vell","build":"1.2.3"})"));
    const Json offline = Json::parse(status_document({false, 0, 500, "Vell", std::nullopt}));
    EXPECT_TRUE(offline.at("build").is_null());
    EXPECT_EQ(offline.at("online"), false);
}

// Unlike the status build, a post's missing tag or image leaves its key out entirely. An empty
// list of posts still yields an empty "posts" array.
TEST(Documents, NewsLeavesOutWhatAPostDoesNotHave) {
    const std::vector<Post> posts = {
        {"1", "Harbour", "Body\nlines", "Event", "2026-11-14", "https://h/p.png"},
        {"2", "Plain", "", std::nullopt, "2026-11-13", std::nullopt},
    };
    const Json doc = Json::parse(news_document(posts));
    ASSERT_EQ(doc.at("posts").size(), 2u);
    EXPECT_EQ(doc["posts"][0], Json::parse(R"({"id":"1","title":"Harbour","body":"Body\nlines",
        "tag":"Event","publishedAt":"2026-11-14","imageUrl":"https://h/p.png"})"));
    EXPECT_FALSE(doc["posts"][1].contains("tag"));
    EXPECT_FALSE(doc["posts"][1].contains("imageUrl"));
    EXPECT_EQ(Json::parse(news_document({})), Json::parse(R"({"posts":[]})"));
}

// Builds listed newest first must stay in that order, so the builder may not sort them. Empty
// lists must still appear as empty arrays.
TEST(Documents, NotesKeepTheBuildsInTheOrderGiven) {
    const Json doc =
        Json::parse(notes_document({{"1.0.1", "2026-12-02", 300, {"A map"}, {}, {"A crash"}},
                                    {"1.0.0", "2026-12-01", 0, {}, {}, {}}}));
    ASSERT_EQ(doc.at("builds").size(), 2u);
    EXPECT_EQ(doc["builds"][0], Json::parse(R"({"build":"1.0.1","date":"2026-12-02",
        "downloadBytes":300,"new":["A map"],"changed":[],"fixed":["A crash"]})"));
    EXPECT_EQ(doc["builds"][1]["build"], "1.0.0");
}

TEST(Documents, UpdateDescriptionNamesTheInstallerForLinuxAndAtTheTop) {
    // pub_date is only checked to be a string, because the inputs do not fix it. The same url and
    // signature must appear both under linux-x86_64 and at the top level.
    const Json doc = Json::parse(update_description("0.1.0", "https://h/i.run", "c2ln", "Notes"));
    EXPECT_EQ(doc.at("version"), "0.1.0");
    EXPECT_EQ(doc.at("notes"), "Notes");
    EXPECT_TRUE(doc.at("pub_date").is_string());
    EXPECT_EQ(doc.at("platforms").at("linux-x86_64"),
              Json::parse(R"({"url":"https://h/i.run","signature":"c2ln"})"));
    EXPECT_EQ(doc.at("url"), "https://h/i.run");
    EXPECT_EQ(doc.at("signature"), "c2ln");
}

}  // namespace
}  // namespace quarn::world

#include "app/settings/stored_post.h"

#include <gtest/gtest.h>

#include <string>

namespace quarn {
namespace {

TEST(ReadPost, TakesAStoredPostAsItWasWritten) {
    // The rules of a fresh post are not applied again: an empty id, a title of spaces only, a
    // title of 200 characters and a tag of spaces come back unchanged.
    const std::string title(200, 'T');
    const auto post = read_post(R"({"id": "", "title": ")" + title +
                                R"(", "body": "b", "tag": "   ", "publishedAt": "yesterday",
                                    "imageUrl": "https://elsewhere.example/x.png"})");
    ASSERT_TRUE(post);
    EXPECT_EQ(*post, (Post{"", title, "b", "   ", "yesterday", "https://elsewhere.example/x.png"}));

    const auto blank = read_post(R"({"id": "1", "title": "   ", "body": "", "publishedAt": ""})");
    ASSERT_TRUE(blank);
    EXPECT_EQ(*blank, (Post{"1", "   ", "", std::nullopt, "", std::nullopt}));
}

TEST(ReadPost, ReadsBothFormsAndSkipsOtherKeys) {
    const Post expected{"7", "Title", "Body", std::nullopt, "2024-05-01", std::nullopt};
    const char* forms[] = {
        R"({"id": "7", "title": "Title", "body": "Body", "publishedAt": "2024-05-01"})",
        R"({"imageUrl": null, "publishedAt": "2024-05-01", "tag": null, "body": "Body",
            "title": "Title", "id": "7", "extra": {"nested": [1, 2.5, null]}, "ID": 3})",
        R"(["7", "Title", "Body", null, "2024-05-01"])",
        R"(["7", "Title", "Body", null, "2024-05-01", null])",
    };
    for (const char* form : forms) {
        const auto post = read_post(form);
        ASSERT_TRUE(post) << form;
        EXPECT_EQ(*post, expected) << form;
    }
}

TEST(ReadPost, RefusesAPostOfTheWrongForm) {
    const char* refused[] = {
        // a required key missing, null or not a string
        R"({"title": "t", "body": "b", "publishedAt": "p"})",
        R"({"id": "1", "body": "b", "publishedAt": "p"})",
        R"({"id": "1", "title": "t", "publishedAt": "p"})",
        R"({"id": "1", "title": "t", "body": "b"})",
        R"({"id": null, "title": "t", "body": "b", "publishedAt": "p"})",
        R"({"id": 42, "title": "t", "body": "b", "publishedAt": "p"})",
        R"({"id": "1", "title": ["t"], "body": "b", "publishedAt": "p"})",
        R"({"id": "1", "title": "t", "body": false, "publishedAt": "p"})",
        // an optional key of another type
        R"({"id": "1", "title": "t", "body": "b", "publishedAt": "p", "tag": 5})",
        R"({"id": "1", "title": "t", "body": "b", "publishedAt": "p", "imageUrl": true})",
        // a key given twice, even with the same value
        R"({"id": "1", "id": "1", "title": "t", "body": "b", "publishedAt": "p"})",
        R"({"id": "1", "title": "t", "body": "b", "publishedAt": "p", "tag": null, "tag": "x"})",
        // the array form: too many values, or a required one missing
        R"(["1", "t", "b", null, "p", null, "seventh"])",
        R"(["1", "t", "b", null])",
        R"(["1", "t", "b"])",
        // not a post at all
        R"("post")",
        "null",
        "5",
    };
    for (const char* text : refused) EXPECT_FALSE(read_post(text)) << text;
}

}  // namespace
}  // namespace quarn

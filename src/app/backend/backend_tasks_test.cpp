/*
 * Checks the reading of status and news answers and the two tasks that fetch them.
 * status_from_json gets field cases built by merging members into a valid status, then raw byte
 * cases about what may surround the JSON value. news_from_json gets cases for the "posts" array
 * and its cap. BackendTaskTest runs each task against a loopback server on the test thread, then
 * reads the channel to check that exactly one message came back, or none after a stop.
 */
#include "app/backend/backend_tasks.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "net/http_test_util.h"
#include "support/loopback_server.h"

namespace quarn {

// Found by argument-dependent lookup, so they stand in the namespace of the records; static,
// so that another test file may print them its own way.
static void PrintTo(const ServerStatus& s, std::ostream* os) {
    *os << "{online " << s.online << ", players " << s.players << "/" << s.maxPlayers << ", name \""
        << s.serverName << "\", build " << s.build.value_or("<none>") << "}";
}
// The id alone is enough to tell posts apart in these tests.
static void PrintTo(const Post& p, std::ostream* os) {
    *os << "{post " << p.id << "}";
}

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using test::LoopbackServer;
using test::Reply;

// A valid online status; "0.4.2" is a build that is_valid_build accepts, judging by the cases
// below.
constexpr const char* kStatus =
    R"({"online":true,"players":5,"maxPlayers":100,"serverName":"Quarn","build":"0.4.2"})";

// The fields follow ServerStatus's order: online, players, maxPlayers, serverName, build.
ServerStatus status(bool online, std::uint32_t players, std::uint32_t max_players, std::string name,
                    std::optional<std::string> build) {
    return ServerStatus{online, players, max_players, std::move(name), std::move(build)};
}
const ServerStatus kExpected = status(true, 5, 100, "Quarn", "0.4.2");

// The status of kStatus with `members` added or replacing those, or without `key`.
std::optional<ServerStatus> with(const std::string& members) {
    // status_from_json reads the dump of the merged value, not the members text as the case wrote
    // it.
    Json value = Json::parse(kStatus);
    Json extra = Json::parse("{" + members + "}", nullptr, false);
    EXPECT_FALSE(extra.is_discarded()) << members;
    // Assigning by key replaces a member already present.
    for (auto& [key, v] : extra.items()) value[key] = v;
    return status_from_json(value.dump());
}
std::optional<ServerStatus> without(const std::string& key) {
    Json value = Json::parse(kStatus);
    value.erase(key);
    return status_from_json(value.dump());
}

// Each case names the members that are changed and the status that should come out, or none when
// the answer is refused.
TEST(StatusFromJsonTest, AppliesTheRuleOfEachField) {
    struct Case {
        const char* members;
        std::optional<ServerStatus> made;
    };
    const std::array cases{
        Case{"", kExpected},
        Case{R"("motd":"hi","extra":[1,{"a":2}])", kExpected},
        // Online needs a build; offline may have one or not.
        Case{R"("build":null)", std::nullopt},
        Case{R"("online":false,"build":null)", status(false, 5, 100, "Quarn", std::nullopt)},
        Case{R"("online":false)", status(false, 5, 100, "Quarn", "0.4.2")},
        Case{R"("online":"true")", std::nullopt},
        Case{R"("online":1)", std::nullopt},
        Case{R"("online":null)", std::nullopt},
        // A build must be a build identifier, whatever the server's state.
        Case{R"("build":"0.4")", std::nullopt},
        Case{R"("build":"0.4.2.1")", std::nullopt},
        Case{R"("build":"0.4a.2")", std::nullopt},
        Case{R"("build":"")", std::nullopt},
        Case{R"("build":42)", std::nullopt},
        Case{R"("online":false,"build":"0.4")", std::nullopt},
        Case{R"("online":false,"build":1.2)", std::nullopt},
        // Counts are integers from 0 to 2^32 - 1 without fraction or exponent.
        Case{R"("players":4294967295)", status(true, 4294967295u, 100, "Quarn", "0.4.2")},
        Case{R"("players":0,"maxPlayers":0)", status(true, 0, 0, "Quarn", "0.4.2")},
        Case{R"("players":-0)", status(true, 0, 100, "Quarn", "0.4.2")},
        Case{R"("players":4294967296)", std::nullopt},
        Case{R"("players":5.0)", std::nullopt},
        Case{R"("players":-1)", std::nullopt},
        Case{R"("players":1e3)", std::nullopt},
        Case{R"("players":"5")", std::nullopt},
        Case{R"("players":null)", std::nullopt},
        Case{R"("maxPlayers":4294967296)", std::nullopt},
        Case{R"("maxPlayers":100.5)", std::nullopt},
        Case{R"("players":500,"maxPlayers":10)", status(true, 500, 10, "Quarn", "0.4.2")},
        Case{R"("serverName":"")", status(true, 5, 100, "", "0.4.2")},
        Case{R"("serverName":5)", std::nullopt},
        Case{R"("serverName":null)", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.members);
        EXPECT_EQ(with(c.members), c.made);
    }
    // Each of these keys is required.
    for (const char* key : {"online", "players", "maxPlayers", "serverName"}) {
        EXPECT_EQ(without(key), std::nullopt) << key;
    }
    // Without a build, the online status of kStatus is refused, because an online server needs a
    // build.
    EXPECT_EQ(without("build"), std::nullopt);
}

// Sixty two-byte characters fill exactly 120 bytes. A 61st is cut off, so the limit counts
// characters, not bytes.
TEST(StatusFromJsonTest, CutsTheServerNameToSixtyCharacters) {
    std::string sixty;
    for (int i = 0; i < 60; ++i) sixty += "\u00e9";
    auto whole = with(R"("serverName":")" + sixty + "\"");
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->serverName, sixty);
    auto cut = with(R"("serverName":")" + sixty + "\u00e9\"");
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->serverName, sixty);
    EXPECT_EQ(cut->serverName.size(), 120u);
}

// The bytes go in as written, without a dump, so what surrounds the value reaches the reader
// unchanged.
TEST(StatusFromJsonTest, TakesOneJsonValueWithNothingButWhiteSpaceAfterIt) {
    const std::string valid = kStatus;
    struct Case {
        const char* name;
        std::string bytes;
        bool read;
    };
    // Only JSON white space may surround the value. Any other trailing byte, a second value, a
    // byte-order mark, bad UTF-8, a lone surrogate or nesting 100000 deep must give no status.
    const std::array cases{
        Case{"white space around", " \t\r\n" + valid + " \t\r\n", true},
        Case{"text after", valid + "x", false},
        Case{"a second value", valid + "{}", false},
        Case{"a NUL after", valid + std::string(1, '\0'), false},
        Case{"a NUL and text after", valid + std::string(1, '\0') + "junk", false},
        Case{"a no-break space after", valid + "\u00a0", false},
        Case{"a byte-order mark before", "\xEF\xBB\xBF" + valid, false},
        Case{"a comment after", valid + "//", false},
        Case{"cut short", valid.substr(0, valid.size() - 1), false},
        Case{"empty", "", false},
        Case{"an array", "[" + valid + "]", false},
        Case{"null", "null", false},
        Case{"ill-formed UTF-8 in a text",
             R"({"online":false,"players":1,"maxPlayers":2,"serverName":"Q\xC3"})", false},
        Case{"a lone surrogate",
             R"({"online":false,"players":1,"maxPlayers":2,"serverName":"\ud800"})", false},
        Case{"deep nesting", std::string(100000, '[') + std::string(100000, ']'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(status_from_json(c.bytes).has_value(), c.read);
    }
    // No rule forbids a key given twice; the later one counts.
    EXPECT_EQ(status_from_json(valid.substr(0, valid.size() - 1) + R"(,"players":7})"),
              status(true, 7, 100, "Quarn", "0.4.2"));
}

// A distinct backend from the post tests, though on the same origin.
const Url kBase = test::url_of("https://news.example/");

// The id is a JSON number, so the post keeps it as its decimal text, which ids then compares.
std::string post_json(int id) {
    return R"({"id":)" + std::to_string(id) +
           R"(,"title":"T","body":"B","publishedAt":"2024-05-01"})";
}
std::vector<std::string> ids(const std::vector<Post>& posts) {
    std::vector<std::string> out;
    for (const Post& p : posts) out.push_back(p.id);
    return out;
}

// The answers are, in turn: no "posts", an object, null, a key with the wrong case, a top-level
// array, and a text that only looks like an array.
TEST(NewsFromJsonTest, NeedsAPostsArray) {
    for (const char* bytes : {R"({})", R"({"posts":{}})", R"({"posts":null})", R"({"Posts":[]})",
                              R"([])", R"({"posts":"[]"})"}) {
        EXPECT_EQ(news_from_json(bytes, kBase), std::nullopt) << bytes;
    }
    // An empty array is a valid answer with no posts, which is different from no answer.
    EXPECT_EQ(news_from_json(R"({"posts":[]})", kBase), std::vector<Post>{});
    // Elements that each break a rule are skipped, and the answer still counts as read.
    EXPECT_EQ(news_from_json(R"({"posts":[5,null,{"id":""}]})", kBase), std::vector<Post>{});
}

TEST(NewsFromJsonTest, KeepsTheFirstTwentyValidPostsInOrder) {
    // Eight broken elements go in front of posts 2, 5, …, 23, each followed by its own comma. They
    // must not count toward the cap of kMaxNewsPosts.
    std::string many = R"({"posts":[)";
    for (int i = 0; i < 25; ++i) {
        if (i > 0) many += ',';
        // Every third element is broken (its id is empty) and does not count.
        if (i % 3 == 2) many += R"({"id":"","title":"T","body":"B","publishedAt":""},)";
        many += post_json(i);
    }
    many += "]}";
    auto posts = news_from_json(many, kBase);
    ASSERT_TRUE(posts);
    std::vector<std::string> expected;
    // Of the 25 valid posts, only ids 0 to 19 are kept, in the order they were sent.
    for (int i = 0; i < 20; ++i) expected.push_back(std::to_string(i));
    EXPECT_EQ(ids(*posts), expected);
}

// The tasks against a backend on the loopback server: one message each, whatever happens.
class BackendTaskTest : public testing::Test {
protected:
    // The two ends of one channel are moved out of the pair into the optionals that the helpers
    // use.
    BackendTaskTest() {
        auto [tx, rx] = make_channel<SessionMsg>();
        sender_.emplace(std::move(tx));
        receiver_.emplace(std::move(rx));
    }

    // The one message the task sent; fails the test when it sent none or more.
    std::optional<SessionMsg> only_message() {
        // Each task runs on the calling thread, so its message is already queued when the task
        // returns. A read that does not wait is therefore enough, and a second one shows whether
        // anything more was sent.
        auto first = receiver_->try_receive();
        EXPECT_TRUE(first) << "no message";
        EXPECT_FALSE(receiver_->try_receive()) << "more than one message";
        return first;
    }
    std::optional<ServerStatus> run_status(BackendTimeouts timeouts = {}) {
        // A default stop token never asks for a stop, so the task runs to its end.
        status_task(base_, *sender_, {}, timeouts);
        auto message = only_message();
        // The message is a SessionMsg variant, and a status task must send StatusFetched.
        if (!message || !std::holds_alternative<StatusFetched>(*message)) {
            ADD_FAILURE() << "not StatusFetched";
            return std::nullopt;
        }
        return std::get<StatusFetched>(*message).status;
    }
    std::optional<std::vector<Post>> run_news(BackendTimeouts timeouts = {}) {
        news_task(base_, *sender_, {}, timeouts);
        auto message = only_message();
        if (!message || !std::holds_alternative<NewsFetched>(*message)) {
            ADD_FAILURE() << "not NewsFetched";
            return std::nullopt;
        }
        return std::get<NewsFetched>(*message).posts;
    }

    // Declared before base_, because members are initialised in declaration order and base_ needs
    // the running server's address.
    LoopbackServer server_;
    Url base_ = test::url_of(server_.url("/"));
    std::optional<SessionSender> sender_;
    std::optional<SessionReceiver> receiver_;
};

// A valid answer gives the status. A status with missing fields, an error status code, and a
// server that never answers each give none. The short timeouts keep the last case quick.
TEST_F(BackendTaskTest, StatusTaskSendsTheStatusOrNone) {
    server_.route("/api/status", Reply::text(kStatus));
    EXPECT_EQ(run_status(), kExpected);

    server_.route("/api/status", Reply::text(R"({"online":true,"players":5})"));
    EXPECT_EQ(run_status(), std::nullopt);
    server_.route("/api/status", Reply::text(kStatus, 503));
    EXPECT_EQ(run_status(), std::nullopt);
    server_.route("/api/status", Reply::never_answers());
    EXPECT_EQ(run_status({2s, 300ms}), std::nullopt);
}

TEST_F(BackendTaskTest, NewsTaskSendsThePostsWithPicturesOnTheBackendsOriginOnly) {
    // Same scheme, host and port as base_, so this picture is kept.
    const std::string own = server_.url("/img/1.png");
    // One port below the server's, or 2 when the server is on port 1, so only the port differs
    // from the backend.
    const std::string other_port =
        "http://127.0.0.1:" + std::to_string(server_.port() == 1 ? 2 : server_.port() - 1) +
        "/img/2.png";
    const std::string news = R"({"posts":[{"id":1,"title":"One","body":"B","publishedAt":"p",)"
                             R"("imageUrl":")" +
                             own +
                             R"("},)"
                             R"({"id":"two","title":"Two","body":"B","publishedAt":"p",)"
                             R"("imageUrl":")" +
                             other_port + R"("}]})";
    server_.route("/api/news", Reply::text(news));
    auto posts = run_news();
    ASSERT_TRUE(posts);
    ASSERT_EQ(posts->size(), 2u);
    // The numeric id 1 becomes "1", and the picture on the backend's own origin is kept in its
    // written form.
    EXPECT_EQ((*posts)[0], (Post{"1", "One", "B", std::nullopt, "p", own}));
    // The picture on another port is dropped, but its post is kept.
    EXPECT_EQ((*posts)[1], (Post{"two", "Two", "B", std::nullopt, "p", std::nullopt}));

    server_.route("/api/news", Reply::text(R"({"posts":{}})"));
    EXPECT_EQ(run_news(), std::nullopt);
    // An answer that redirects gives none.
    server_.route("/api/news", Reply::redirect(server_.url("/elsewhere")));
    EXPECT_EQ(run_news(), std::nullopt);
}

// Runs once with the size announced and once with it only counted, as the trace names say. The
// largest answer that is read is exactly kMaxBackendBody bytes.
TEST_F(BackendTaskTest, ReadsAnAnswerOfExactly256KiBAndRefusesOneByteMore) {
    const std::string document = R"({"posts":[)" + post_json(1) + "]}";
    for (bool announced : {true, false}) {
        SCOPED_TRACE(announced ? "announced" : "counted");
        // JSON white space fills the answer up to its size.
        Reply exact = Reply::text(document + std::string(kMaxBackendBody - document.size(), ' '));
        // The newline is white space too, so only the size of the answer can make it fail.
        Reply over = Reply::text(exact.body + "\n");
        exact.content_length = over.content_length = announced;
        server_.route("/api/news", exact);
        auto posts = run_news();
        ASSERT_TRUE(posts);
        EXPECT_EQ(ids(*posts), std::vector<std::string>{"1"});
        server_.route("/api/news", over);
        EXPECT_EQ(run_news(), std::nullopt);
    }
}

TEST_F(BackendTaskTest, AStoppedTaskEndsAtOnceAndSendsNothing) {
    server_.route("/api/status", Reply::never_answers());
    server_.route("/api/news", Reply::never_answers());
    for (auto task : {&status_task, &news_task}) {
        std::stop_source shutdown;
        // The stopper waits until the task's request has reached the server, so the stop lands
        // while the task is waiting for an answer.
        const std::size_t before = server_.requests().size();
        // The thread polls every 5 ms. It also ends the loop on its own token, which the jthread
        // signals when it is joined at the end of the loop body.
        std::jthread stopper([&](std::stop_token done) {
            while (!done.stop_requested() && server_.requests().size() == before) {
                std::this_thread::sleep_for(5ms);
            }
            shutdown.request_stop();
        });
        const auto start = std::chrono::steady_clock::now();
        // The 30 s timeouts mean that only the stop can end the wait quickly.
        task(base_, *sender_, shutdown.get_token(), BackendTimeouts{30s, 30s});
        // Well under the timeouts, so passing shows that the stop cut the wait short.
        EXPECT_LT(test::ms_since(start), 15000) << "the stop did not cut the wait short";
        // A stopped task sends no message at all, not even one carrying none.
        EXPECT_FALSE(receiver_->try_receive());
    }
}

}  // namespace
}  // namespace quarn

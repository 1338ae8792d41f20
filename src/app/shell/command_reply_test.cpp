/*
 * Tests the one-shot CommandReply handle against a Page whose sink records each outcome in order,
 * so a test can count exactly what reached the page. The cases check that only the first answer or
 * refusal passes, that a reply dropped or overwritten unanswered refuses once with kDroppedText,
 * that a reply moved into another thread answers from there, and that a sink that throws is
 * swallowed while the handle is still spent.
 */
#include "app/shell/command_reply.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quarn {
namespace {

// Records what reached the page.
struct Page {
    std::vector<CommandOutcome> outcomes;
    CommandReply reply() {
        // The sink captures this, so a Page must outlive every reply it hands out; each test
        // declares its page before the scope that holds the replies.
        return CommandReply(
            [this](CommandOutcome outcome) { outcomes.push_back(std::move(outcome)); });
    }
};

TEST(CommandReply, TheFirstAnswerOrRefusalIsTheOnlyOneThatReachesThePage) {
    Page page;
    {
        CommandReply reply = page.reply();
        reply.answer(R"({"a":1})");
        EXPECT_TRUE(reply.answered());
        reply.answer("2");
        reply.refuse("too late");
    }
    {
        CommandReply reply = page.reply();
        reply.refuse("limit cannot be 0");
        reply.answer("null");
    }
    ASSERT_EQ(page.outcomes.size(), 2u);
    ASSERT_TRUE(page.outcomes[0]);
    EXPECT_EQ(*page.outcomes[0], R"({"a":1})");
    ASSERT_FALSE(page.outcomes[1]);
    EXPECT_EQ(page.outcomes[1].error(), "limit cannot be 0");
}

TEST(CommandReply, AReplyDroppedUnansweredRefusesItsCallOnce) {
    Page page;
    {
        CommandReply reply = page.reply();
        // The move empties reply, so its destructor sends nothing; from here on only moved carries
        // the call.
        CommandReply moved = std::move(reply);
        CommandReply target = page.reply();
        // The call that `target` held is refused when another takes its place.
        target = std::move(moved);
        EXPECT_FALSE(target.answered());
    }
    // One refusal comes from the assignment, which drops the call target held, and one from
    // target's destructor at the end of the scope.
    ASSERT_EQ(page.outcomes.size(), 2u);
    for (const CommandOutcome& outcome : page.outcomes) {
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), CommandReply::kDroppedText);
    }
}

TEST(CommandReply, AnswersFromAnotherThreadAfterTheHandlerHasReturned) {
    Page page;
    std::thread answering;
    {
        CommandReply reply = page.reply();
        answering = std::thread([reply = std::move(reply)]() mutable { reply.answer("\"done\""); });
    }
    // Joined before outcomes is read, because the sink pushes to the vector from the other thread
    // without a lock.
    answering.join();
    ASSERT_EQ(page.outcomes.size(), 1u);
    EXPECT_EQ(*page.outcomes[0], "\"done\"");
}

TEST(CommandReply, ASinkThatThrowsDoesNotLeaveTheReplyOrAnswerTwice) {
    int calls = 0;
    {
        CommandReply reply([&](CommandOutcome) {
            ++calls;
            throw std::runtime_error("the page is gone");
        });
        // finish clears the sink before calling it, so answered() is true even though the sink
        // threw.
        EXPECT_NO_THROW(reply.answer("null"));
        EXPECT_TRUE(reply.answered());
    }
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace quarn

#pragma once

// The answer to one command of the page: a JSON value, or a refusal with a text.
//
// The page's call waits for exactly one answer, and a call that is never answered leaves a
// promise pending in the page for good. So a CommandReply is a one-shot, move-only handle: the
// first answer or refusal goes to the page and every later one is ignored, and a reply dropped
// without an answer refuses the call on its way out. The handle may travel to another thread
// and answer from there, at any later time; the sink it was made with carries the answer to
// the page (the window's sink marshals it to the main thread, a test's sink records it).

#include <functional>
#include <string>

#include "core/result.h"

namespace quarn {

// A JSON text to answer with, or the text of a refusal.
using CommandOutcome = Result<std::string, std::string>;

class CommandReply {
public:
    using Sink = std::function<void(CommandOutcome)>;

    // The text with which a reply that was dropped unanswered refuses its call.
    static constexpr const char* kDroppedText = "the launcher dropped the command unanswered";

    explicit CommandReply(Sink sink) : sink_(std::move(sink)) {}
    CommandReply(CommandReply&& other) noexcept;
    CommandReply& operator=(CommandReply&& other) noexcept;
    CommandReply(const CommandReply&) = delete;
    CommandReply& operator=(const CommandReply&) = delete;
    ~CommandReply();

    // Answers with a JSON text ("null" for a command that returns nothing).
    void answer(std::string json);
    // Refuses the call; the page's promise rejects with exactly this text.
    void refuse(std::string text);

    // Whether an answer or a refusal has been sent through this handle.
    bool answered() const { return !sink_; }

private:
    void finish(CommandOutcome outcome);

    Sink sink_;  // empty once answered
};

}  // namespace quarn

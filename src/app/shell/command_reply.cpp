#include "app/shell/command_reply.h"

#include <utility>

namespace quarn {

CommandReply::CommandReply(CommandReply&& other) noexcept
    : sink_(std::exchange(other.sink_, nullptr)) {}

CommandReply& CommandReply::operator=(CommandReply&& other) noexcept {
    if (this != &other) {
        // The call this handle held still waits for its answer.
        if (sink_) finish(make_error(std::string(kDroppedText)));
        sink_ = std::exchange(other.sink_, nullptr);
    }
    return *this;
}

CommandReply::~CommandReply() {
    if (sink_) finish(make_error(std::string(kDroppedText)));
}

void CommandReply::answer(std::string json) {
    if (sink_) finish(CommandOutcome(std::move(json)));
}

void CommandReply::refuse(std::string text) {
    if (sink_) finish(make_error(std::move(text)));
}

void CommandReply::finish(CommandOutcome outcome) {
    // The handle is spent before the sink runs, so a sink that throws or re-enters cannot
    // answer twice. No exception leaves a destructor or crosses to the answering thread.
    Sink sink = std::exchange(sink_, nullptr);
    try {
        sink(std::move(outcome));
    } catch (...) {
    }
}

}  // namespace quarn

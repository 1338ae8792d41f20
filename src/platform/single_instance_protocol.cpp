#include "platform/single_instance_protocol.h"

#include <algorithm>
#include <utility>
#include <variant>

namespace quarn::instance {

bool is_instance_identifier(std::string_view identifier) {
    if (identifier.empty() || identifier.size() > 100) return false;
    if (identifier == "." || identifier == "..") return false;
    return std::all_of(identifier.begin(), identifier.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '-' || c == '_';
    });
}

char Answers::serve(char request, const std::function<void(char answer)>& send) {
    if (request != kShowRequest) return 0;
    const std::lock_guard lock(mutex_);
    char answer = kEndingAnswer;
    if (!ending_) {
        // Nothing that the callback throws may end the guard's thread, and with it the program.
        try {
            on_second_start_();
        } catch (...) {
        }
        answer = kShownAnswer;
    }
    send(answer);
    return answer;
}

void Answers::set_ending() {
    const std::lock_guard lock(mutex_);
    ending_ = true;
}

Result<InstanceStart, IoError> run_start(const StartSteps& steps) {
    auto deadline = steps.now() + kPatience;
    for (;;) {
        auto first = steps.become_first();
        if (!first) return Err{std::move(first).error()};
        if (*first) return InstanceStart{std::move(**first)};

        const auto answer_wait =
            std::max<Clock::duration>(deadline - steps.now(), kLeastAnswerWait);
        switch (steps.knock(answer_wait)) {
            case Heard::shown:
                return InstanceStart{SecondStart::shown};
            case Heard::ending:
                // The launcher that was ending has gone, or has let this start go: whoever
                // holds the lock next is a new launcher, and gets the whole patience again.
                deadline = steps.now() + kPatience;
                break;
            case Heard::nothing:
                if (steps.now() >= deadline) return InstanceStart{SecondStart::unreachable};
                break;
        }
        steps.pause(kRetryPause);
    }
}

}  // namespace quarn::instance

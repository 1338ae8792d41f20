/*
 * Turns reports into session messages, and a session sender into a report sink.
 */
#include "app/session/session_msg.h"

#include <utility>

namespace quarn {

SessionMsg to_session_msg(Report report) {
    return std::visit([](auto&& r) -> SessionMsg { return SessionMsg(std::move(r)); },
                      std::move(report));
}

ReportSink report_sink(SessionSender sender) {
    // The sink keeps its own copy of the sender, and the result of each send is ignored.
    return [sender = std::move(sender)](Report report) {
        (void)sender.send(to_session_msg(std::move(report)));
    };
}

}  // namespace quarn

#pragma once

// How a page command reaches the latest published snapshot: a callable that returns a copy of
// it, or none while nothing has been published (or the session's state is not there yet). The
// commands that read the snapshot take one of these rather than the launcher's shared state,
// so that each is tested on its own with a snapshot of the test's making; the shell hands them
// one that copies the latest-snapshot slot under its lock.

#include <functional>
#include <optional>

#include "app/session/snapshot.h"

namespace quarn {

using LatestSnapshot = std::function<std::optional<Snapshot>()>;

}  // namespace quarn

#pragma once

// The snapshot: the one record that the page draws from.
//
// The session builds a snapshot from its record after every message and every tick and
// publishes it only when it differs from the last one published, so the page hears of every
// visible change and of nothing else. The news and the patch notes are the bulk of it and change
// rarely: the snapshot shares the session's immutable lists instead of copying them, and two
// snapshots compare those lists by pointer first and by content only when the pointers differ.
//
// snapshot_to_json writes the JSON form that the page receives (the event "snapshot" and the
// command of the same name). Every key is always present, absent values are null, and the keys
// of every object stand in ascending byte order: nlohmann::json keeps its objects in a std::map
// ordered by std::string's comparison, which compares bytes as unsigned values.

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/backend/post.h"
#include "app/launcher_version.h"
#include "app/session/bar.h"
#include "manifest/documents.h"

namespace quarn {

// The lists a snapshot shares with the session. A null pointer stands for the empty list.
using SharedPosts = std::shared_ptr<const std::vector<Post>>;
using SharedNotes = std::shared_ptr<const std::vector<BuildNotes>>;

// The settings as the page shows them.
struct SnapshotSettings {
    std::string gameFolder{};  // display text: invalid sequences replaced by U+FFFD
    std::optional<std::uint64_t> limitBytesPerS{};
    bool closeOnPlay = true;
    bool startWithWindows = false;

    friend bool operator==(const SnapshotSettings&, const SnapshotSettings&) = default;
};

struct Snapshot {
    Bar bar{};
    std::optional<ServerStatus> status{};        // none before the first answer and after a failure
    std::optional<std::int64_t> lastOnlineMs{};  // Unix time in ms the server was last seen online
    SharedPosts news{};
    bool newsStale = false;  // the last news request failed
    SharedNotes notes{};
    SnapshotSettings settings{};
    std::optional<std::string> installedBuild{};  // none when nothing is installed
    std::uint64_t installedBytes = 0;
    std::string launcherVersion{kLauncherVersion};

    // Every field equal; the lists compare as lists, whichever objects hold them.
    friend bool operator==(const Snapshot& a, const Snapshot& b);
};

// The two lists are equal: the same object, or the same length with equal elements in order.
bool same_posts(const SharedPosts& a, const SharedPosts& b);
bool same_notes(const SharedNotes& a, const SharedNotes& b);

// Receives each snapshot that the session publishes, by value, any number of times.
using SnapshotPublisher = std::function<void(Snapshot)>;

// The JSON value that the page receives, with the bar's texts added under "barText".
nlohmann::json snapshot_to_json(const Snapshot& snapshot);

// The same value as compact text. Never throws: a byte sequence that is not UTF-8 (which no
// field should hold) is written as U+FFFD rather than failing the whole publication.
std::string snapshot_json_text(const Snapshot& snapshot);

}  // namespace quarn

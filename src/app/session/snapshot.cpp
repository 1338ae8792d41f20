/*
 * Turns a Snapshot into the JSON value the page reads, and decides when two snapshots are equal.
 * Each part of the snapshot has its own helper in the anonymous namespace. snapshot_to_json puts
 * their results under fixed keys, and snapshot_json_text renders that value as compact text. The
 * list comparison behind operator== treats a null list as empty and skips the element walk when
 * both pointers match, so equality stays cheap when consecutive snapshots share the session's
 * lists.
 */
#include "app/session/snapshot.h"

#include <nlohmann/json.hpp>
#include <variant>

#include "app/session/texts.h"

namespace quarn {
namespace {

using Json = nlohmann::json;

// A null pointer counts as size 0, so a null list and an allocated empty vector compare equal
// without either being dereferenced. For example, sizes 0 and 0 return true at the last line
// before *a is read. Only lists of the same non-zero length reach the element comparison, which
// uses T's operator==.
template <class T>
bool same_list(const std::shared_ptr<const std::vector<T>>& a,
               const std::shared_ptr<const std::vector<T>>& b) {
    if (a == b) return true;
    const std::size_t a_size = a ? a->size() : 0;
    const std::size_t b_size = b ? b->size() : 0;
    if (a_size != b_size) return false;
    return a_size == 0 || *a == *b;
}

template <class T>
Json optional_value(const std::optional<T>& value) {
    // An absent value becomes JSON null rather than a missing key, which keeps every key present
    // in the output.
    return value ? Json(*value) : Json(nullptr);
}

// The fields of each kind; bar_json adds the kind's name.
struct BarFields {
    // std::visit needs an overload for every alternative of Bar, so a new kind fails to compile
    // until it is added here. The kinds with no payload give an empty object, so their bar carries
    // "kind" alone.
    Json operator()(const bar::NotInstalled& b) const {
        return {{"bytes", b.bytes}, {"folder", b.folder}};
    }
    Json operator()(const bar::UpdateFound& b) const {
        return {{"build", b.build}, {"bytes", b.bytes}};
    }
    Json operator()(const bar::Downloading& b) const {
        return {{"build", b.build},
                {"done", b.done},
                {"total", b.total},
                {"bytesPerS", b.bytesPerS},
                {"secondsLeft", b.secondsLeft},
                {"paused", b.paused}};
    }
    Json operator()(const bar::Repairing& b) const { return {{"percent", b.percent}}; }
    Json operator()(const bar::Moving& b) const { return {{"percent", b.percent}}; }
    Json operator()(const bar::Ready& b) const { return {{"build", b.build}}; }
    Json operator()(const bar::WorldOffline& b) const {
        return {{"build", b.build}, {"retryInS", b.retryInS}};
    }
    Json operator()(const bar::ServerOtherBuild& b) const {
        return {{"serverBuild", b.serverBuild}};
    }
    Json operator()(const bar::Error& b) const { return {{"message", b.message}}; }
    Json operator()(const bar::Checking&) const { return Json::object(); }
    Json operator()(const bar::Applying&) const { return Json::object(); }
    Json operator()(const bar::Removing&) const { return Json::object(); }
    Json operator()(const bar::GameRunning&) const { return Json::object(); }
};

Json bar_json(const Bar& bar) {
    // Adding "kind" after the visit does not put it last, because the object's map sorts its keys.
    // For Downloading it lands between "done" and "paused".
    Json out = std::visit(BarFields{}, bar);
    out["kind"] = bar_kind_name(bar_kind(bar));
    return out;
}

Json bar_text_json(const Bar& bar) {
    // The texts are derived from the same bar that bar_json writes, so "barText" describes that
    // bar.
    BarText text = bar_text(bar);
    return {{"line", std::move(text.line)},
            {"button", std::move(text.button)},
            {"enabled", text.enabled}};
}

Json status_json(const std::optional<ServerStatus>& status) {
    if (!status) return nullptr;
    return {{"online", status->online},
            {"players", status->players},
            {"maxPlayers", status->maxPlayers},
            {"serverName", status->serverName},
            {"build", optional_value(status->build)}};
}

Json news_json(const SharedPosts& news) {
    Json out = Json::array();
    // A null list is written as an empty array, never as null, which matches same_list's treatment
    // of null as empty.
    if (!news) return out;
    for (const Post& post : *news) {
        out.push_back({{"id", post.id},
                       {"title", post.title},
                       {"body", post.body},
                       {"tag", optional_value(post.tag)},
                       {"publishedAt", post.publishedAt},
                       {"imageUrl", optional_value(post.imageUrl)}});
    }
    return out;
}

Json notes_json(const SharedNotes& notes) {
    Json builds = Json::array();
    if (notes) {
        for (const BuildNotes& build : *notes) {
            builds.push_back({{"build", build.build},
                              {"date", build.date},
                              {"downloadBytes", build.downloadBytes},
                              {"new", build.new_},
                              {"changed", build.changed},
                              {"fixed", build.fixed}});
        }
    }
    // The builds sit one level down under "builds", and the field new_ is written under the key
    // "new".
    return {{"builds", std::move(builds)}};
}

Json settings_json(const SnapshotSettings& settings) {
    return {{"gameFolder", settings.gameFolder},
            {"limitBytesPerS", optional_value(settings.limitBytesPerS)},
            {"closeOnPlay", settings.closeOnPlay},
            {"startWithWindows", settings.startWithWindows}};
}

}  // namespace

bool same_posts(const SharedPosts& a, const SharedPosts& b) {
    return same_list(a, b);
}

bool same_notes(const SharedNotes& a, const SharedNotes& b) {
    return same_list(a, b);
}

bool operator==(const Snapshot& a, const Snapshot& b) {
    // The cheap fields first: most snapshots that differ do so in the bar.
    return a.bar == b.bar && a.newsStale == b.newsStale && a.status == b.status &&
           a.lastOnlineMs == b.lastOnlineMs && a.settings == b.settings &&
           a.installedBuild == b.installedBuild && a.installedBytes == b.installedBytes &&
           a.launcherVersion == b.launcherVersion && same_posts(a.news, b.news) &&
           same_notes(a.notes, b.notes);
}

nlohmann::json snapshot_to_json(const Snapshot& snapshot) {
    // The order of this initialiser does not decide the output order. Keys come out sorted by
    // bytes, so "barText" follows "bar" (a prefix sorts first) and "status" comes last.
    return {
        {"bar", bar_json(snapshot.bar)},
        {"barText", bar_text_json(snapshot.bar)},
        {"status", status_json(snapshot.status)},
        {"lastOnlineMs", optional_value(snapshot.lastOnlineMs)},
        {"news", news_json(snapshot.news)},
        {"newsStale", snapshot.newsStale},
        {"notes", notes_json(snapshot.notes)},
        {"settings", settings_json(snapshot.settings)},
        {"installedBuild", optional_value(snapshot.installedBuild)},
        {"installedBytes", snapshot.installedBytes},
        {"launcherVersion", snapshot.launcherVersion},
    };
}

std::string snapshot_json_text(const Snapshot& snapshot) {
    return snapshot_to_json(snapshot).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace quarn

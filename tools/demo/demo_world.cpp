/*
 * Builds and extends a demo world on disk for nginx to serve. It holds a backend folder with news,
 * pictures and a status document, and a file-host folder with a launcher update description and
 * published game builds. Beside them sit an nginx configuration and a demo.json that records the
 * port and how many builds were published. write_demo creates the world from nothing, unless
 * demo.json shows one already published for the same port, in which case it only rewrites the
 * nginx configuration. publish_next reads demo.json, publishes the next build on the stored port
 * and counts it. demo_build derives each build from n and mebibyte alone, so the notes can
 * regenerate every earlier build.
 */
#include "demo_world.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <vector>

#include "publisher.h"
#include "worldgen/documents.h"
#include "worldgen/nginx_config.h"
#include "worldgen/pictures.h"

namespace quarn::demo {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr int kPictureWidth = 480;
constexpr int kPictureHeight = 270;
// Build n lists the sea maps n to n+9, so each build drops its oldest map and adds one; build 3
// holds sea_3 to sea_12.
constexpr std::uint64_t kMapsPerBuild = 10;

// Build numbers start at 1, and the last part of the name is n-1: n=1 gives "1.0.0" and n=3 gives
// "1.0.2".
std::string build_name(std::uint64_t n) {
    return "1.0." + std::to_string(n - 1);
}

std::string backend_url(std::uint16_t port) {
    return "https://127.0.0.1:" + std::to_string(port) + "/backend/";
}

std::string date_of(std::uint64_t n) {
    // The day cycles through 1 to 28, which every month has. For example, n=30 gives day 3, padded
    // to two digits.
    const std::uint64_t day = n % 28 + 1;
    return "2026-12-" + std::string(day < 10 ? "0" : "") + std::to_string(day);
}

struct State {
    std::uint16_t port = 0;
    std::uint64_t published = 0;
};

// The result is nullopt when the file is missing or does not parse, or when either field is
// missing or is not an unsigned number. Callers then treat the folder as holding no world.
std::optional<State> read_state(const fs::path& folder) {
    std::ifstream in(folder / "demo.json", std::ios::binary);
    if (!in) return std::nullopt;
    const Json doc = Json::parse(in, nullptr, false);
    if (!doc.is_object() || !doc.contains("port") || !doc.contains("published") ||
        !doc["port"].is_number_unsigned() || !doc["published"].is_number_unsigned()) {
        return std::nullopt;
    }
    return State{doc["port"].get<std::uint16_t>(), doc["published"].get<std::uint64_t>()};
}

Result<void, std::string> write_state(const fs::path& folder, const State& state) {
    const Json doc = {{"port", state.port}, {"published", state.published}};
    return publisher::write_text_file(folder / "demo.json", doc.dump(2) + "\n");
}

// The patch notes of builds 1 to n, the newest first.
std::string notes_up_to(std::uint64_t n, std::uint64_t mebibyte) {
    std::vector<world::NotesEntry> entries;
    // Counting k down from n puts the newest build first. With n=0 the loop never runs and the
    // notes are empty.
    for (std::uint64_t k = n; k >= 1; --k) {
        world::NotesEntry e;
        e.build = build_name(k);
        e.date = date_of(k);
        const world::BuildSpec spec = demo_build(k, mebibyte);
        if (k == 1) {
            // The first build has nothing to diff against, so its download is the whole data size.
            e.downloadBytes = world::data_size(spec);
            e.added = {"The harbour district of Vell, with its docks and market",
                       "Ten sea maps around the salt islands"};
        } else {
            const world::BuildSpec before = demo_build(k - 1, mebibyte);
            world::BuildDiff diff = world::diff_builds(before, spec);
            // Changed paths are appended to the added ones, so the loop below sums the size of
            // every file this build adds or changes against build k-1.
            diff.added.insert(diff.added.end(), diff.changed.begin(), diff.changed.end());
            for (const world::BuildFile& f : spec.files) {
                if (std::find(diff.added.begin(), diff.added.end(), f.path) != diff.added.end()) {
                    e.downloadBytes += f.size;
                }
            }
            // The named map, k+9, is the one build k adds, matching demo_build's range for
            // kMapsPerBuild.
            e.added = {"Sea map " + std::to_string(k + kMapsPerBuild - 1) +
                       " beyond the northern reefs"};
            e.changed = {"Sharper textures on the harbour walls",
                         "The oldest sea map makes way for the new one"};
            e.fixed = {"A crash when the ferry left during a loading screen"};
        }
        entries.push_back(std::move(e));
    }
    return world::notes_document(entries);
}

ServerStatus status_for(std::uint64_t n) {
    return ServerStatus{true, 1284, 5000, "Vell (demo realm)", build_name(n)};
}

std::vector<Post> news_for(std::uint16_t port) {
    // The picture links sit under the backend's own origin and use the three file names that
    // write_demo writes.
    const std::string pictures = backend_url(port) + "pictures/";
    return {
        {"harbour-opens", "The harbour of Vell opens its gates",
         "The merchant fleet is back. From this weekend the harbour of Vell trades again, with "
         "three new quests along the docks and a ferry to the salt islands that leaves every "
         "hour of game time.\n\nCaptains who sailed with the first fleet find a letter waiting "
         "at the harbour master.",
         "Event", "2026-12-01T09:30:00Z", pictures + "harbour.png"},
        {"market-day", "Market day in the capital",
         "Traders from the salt islands are in town until Sunday. Bring salt, not gold: the "
         "best deals are made in the old currency.",
         "Community", "2026-11-28T16:00:00Z", pictures + "market.jpg"},
        {"northern-ridge", "Patrols on the northern ridge",
         "The watch needs help on the ridge road. Rewards for every patrol are doubled this "
         "week.",
         "Update", "2026-11-25T12:00:00Z", pictures + "ridge.png"},
    };
}

// Writes the build into a working folder, publishes it with sequence n and removes the working
// folder again: the file host keeps its own copy of every file, named by hash.
Result<void, std::string> publish_build(const fs::path& folder, std::uint64_t n,
                                        const DemoOptions& options) {
    const fs::path work = folder / "work" / ("build-" + std::to_string(n));
    std::error_code ec;
    // The build's working folder is cleared first, so files left by an interrupted run are not
    // published with it.
    fs::remove_all(work, ec);
    const world::BuildSpec spec = demo_build(n, options.mebibyte);
    // Each step returns its error at once, and the work folder then stays until a later successful
    // publish removes it.
    if (auto r = world::write_build(spec, options.game_program, work); !r) return r;
    const fs::path notes = folder / "work" / "notes.json";
    if (auto r = publisher::write_text_file(notes, notes_up_to(n, options.mebibyte)); !r) {
        return r;
    }
    const auto key = publisher::read_secret_key(options.secret_key);
    if (!key) return Err{"cannot read a secret key from " + options.secret_key.string()};

    publisher::PublishOptions publish;
    publish.game_files = work;
    publish.build = spec.build;
    publish.sequence = n;
    publish.key = key->secret_key;
    // The backend URL embeds the port, which is why publish_next passes the port stored in
    // demo.json.
    publish.backend_url = backend_url(options.port);
    publish.server = "127.0.0.1:7777";
    publish.exe = spec.exe;
    publish.prereq = spec.prereq;
    publish.notes = notes;
    if (auto r = publisher::publish(publish, folder / "www" / "files"); !r) return r;
    // This removes the whole work folder, including notes.json, once the file host holds its
    // copies.
    fs::remove_all(folder / "work", ec);
    // The status is written last, so it names build n only after that build is published.
    return publisher::write_text_file(folder / "www" / "backend" / "api" / "status",
                                      world::status_document(status_for(n)));
}

Result<void, std::string> write_nginx_config(const fs::path& folder, const DemoOptions& options) {
    world::NginxSite site;
    // The paths are made absolute, so the configuration does not depend on the folder nginx is
    // started from.
    site.folder = fs::absolute(folder / "nginx");
    site.root = fs::absolute(folder / "www");
    site.port = options.port;
    site.certificate = fs::absolute(options.certificate);
    site.certificate_key = fs::absolute(options.certificate_key);
    site.daemon = true;
    site.user = options.nginx_user;
    // The status and news files have no extension, so this location gives them a JSON content
    // type.
    site.locations = {{.path = "/backend/api/", .default_type = "application/json"}};
    std::error_code ec;
    fs::create_directories(folder / "nginx" / "logs", ec);
    if (ec) return Err{"cannot create " + (folder / "nginx").string() + ": " + ec.message()};
    return publisher::write_text_file(folder / "nginx" / "nginx.conf", world::nginx_config(site));
}

}  // namespace

std::string file_host_url(std::uint16_t port) {
    return "https://127.0.0.1:" + std::to_string(port) + "/files/";
}

world::BuildSpec demo_build(std::uint64_t n, std::uint64_t mebibyte) {
    // Textures and game.ini take variant n-1 and differ from build to build. The other fixed files
    // keep variant 0, and sizes scale with mebibyte.
    const auto variant = static_cast<std::uint32_t>(n - 1);
    world::BuildSpec spec;
    spec.build = build_name(n);
    spec.files = {
        {"data/world.pak", 40 * mebibyte, 0},
        {"data/textures.pak", 28 * mebibyte, variant},
        {"data/sounds.pak", 16 * mebibyte, 0},
        {"config/game.ini", 2048, variant},
        {"redist/vc_redist.x64.exe", 6 * mebibyte, 0},
    };
    for (std::uint64_t k = n; k < n + kMapsPerBuild; ++k) {
        spec.files.push_back({"data/maps/sea_" + std::to_string(k) + ".map", mebibyte, 0});
    }
    spec.prereq = "redist/vc_redist.x64.exe";
    return spec;
}

Result<void, std::string> write_demo(const fs::path& folder, const DemoOptions& options) {
    const std::optional<State> state = read_state(folder);
    // A world is reused only on the same port, because its news, status and published builds embed
    // the port in their URLs.
    if (state && state->port == options.port && state->published >= 1) {
        return write_nginx_config(folder, options);
    }
    std::error_code ec;
    // Only these entries are removed; the nginx folder is left and rewritten below.
    for (const char* ours : {"www", "work", "demo.json"}) fs::remove_all(folder / ours, ec);

    const fs::path backend = folder / "www" / "backend";
    auto write = [](const fs::path& path, std::string_view bytes) {
        return publisher::write_text_file(path, bytes);
    };
    if (auto r = write(backend / "api" / "news", world::news_document(news_for(options.port)));
        !r) {
        return r;
    }
    const world::Picture harbour = world::draw_landscape(kPictureWidth, kPictureHeight, 1);
    const world::Picture market = world::draw_landscape(kPictureWidth, kPictureHeight, 2);
    const world::Picture ridge = world::draw_landscape(kPictureWidth, kPictureHeight, 3);
    if (auto r = write(backend / "pictures" / "harbour.png", world::encode_png(harbour)); !r) {
        return r;
    }
    if (auto r = write(backend / "pictures" / "market.jpg", world::encode_jpeg(market)); !r) {
        return r;
    }
    if (auto r = write(backend / "pictures" / "ridge.png", world::encode_png(ridge)); !r) {
        return r;
    }
    // The launcher that runs is the newest there is: this description offers no update.
    const std::string installer = file_host_url(options.port) + "launcher/quarn-launcher-" +
                                  options.launcher_version + ".run";
    if (auto r = write(folder / "www" / "files" / "launcher" / "update.json",
                       world::update_description(options.launcher_version, installer, "",
                                                 "The launcher of the demo."));
        !r) {
        return r;
    }
    // demo.json is written last, so a run that fails midway leaves no state, and the next
    // write_demo starts over.
    if (auto r = publish_build(folder, 1, options); !r) return r;
    if (auto r = write_nginx_config(folder, options); !r) return r;
    return write_state(folder, {options.port, 1});
}

Result<std::string, std::string> publish_next(const fs::path& folder, const DemoOptions& options) {
    std::optional<State> state = read_state(folder);
    if (!state) return Err{"no demo world in " + folder.string() + " (run the write command)"};
    DemoOptions for_world = options;
    // The stored port wins over the given one, so the new build's URLs match the world already
    // written.
    for_world.port = state->port;
    const std::uint64_t n = state->published + 1;
    if (auto r = publish_build(folder, n, for_world); !r) return Err{r.error()};
    state->published = n;
    // The count is saved only after publishing succeeds. If publishing fails, the next call tries
    // the same n again; with one published build, n is 2 and the result is "1.0.1".
    if (auto r = write_state(folder, *state); !r) return Err{r.error()};
    return build_name(n);
}

}  // namespace quarn::demo

/*
 * Builds a test world served by one local web server, with a files tree for the file host and a
 * backend tree for documents and pictures. start() makes both trees, starts the server with the
 * locations derived from the current options and backend mode, then writes the default status,
 * news, pictures and launcher update description. publish() writes each build's files, writes
 * notes covering every build so far, and publishes into the files tree, keeping each file's size
 * and hash. set_backend and set_file_rate change that state and reload the server with recomputed
 * locations.
 */
#include "support/game_world.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "core/sha256.h"
#include "publisher.h"
#include "worldgen/documents.h"
#include "worldgen/pictures.h"

namespace quarn::test {

namespace fs = std::filesystem;

namespace {

// Where the two servers live on the one web server: their folders under its root, and the
// paths of their addresses.
constexpr std::string_view kFilesFolder = "files";
// Folders on disk under the web root; the two path constants below are the matching prefixes of
// the served addresses.
constexpr std::string_view kBackendFolder = "backend";
constexpr std::string_view kFilesPath = "files/";
constexpr std::string_view kBackendPath = "backend/";
// Added by next_build to the variant of data/world.pak, the only file whose variant it touches.
constexpr std::uint32_t kDataVariantStep = 1;

// Reads the whole file as bytes and throws when it cannot be opened.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Turns a failed Result into an exception, so a broken step of the world setup fails the test with
// its message.
void check(Result<void, std::string> r) {
    if (!r) throw std::runtime_error(r.error());
}

// Below the folder, never above it: the test names the paths, but a slip should not write
// outside the world.
fs::path inside(const fs::path& folder, std::string_view path) {
    // Normalising first collapses any ".." before the comparison. Example: folder /w/backend and
    // path "../files/x" give /w/files/x; mismatch stops at "backend" against "files", so the call
    // throws. An absolute path replaces the folder and throws too, and an empty path is refused
    // because it would name the folder itself.
    const fs::path p = (folder / path).lexically_normal();
    const auto [end, _] = std::mismatch(folder.begin(), folder.end(), p.begin(), p.end());
    if (end != folder.end() || path.empty()) {
        throw std::runtime_error("not a path inside the world: " + std::string(path));
    }
    return p;
}

}  // namespace

// Reads the key file anew on every call, so file_host() and publish() each hit the disk; throws
// when it cannot be read.
Ed25519KeyPair test_document_keys() {
    const auto pair = publisher::read_secret_key(fs::path(QUARN_TEST_KEYS_DIR) / "test.secret");
    if (!pair) throw std::runtime_error("cannot read the test key in " QUARN_TEST_KEYS_DIR);
    return *pair;
}

// Six files, every variant 0, sizes in bytes; the prerequisite is one of the build's own files.
BuildSpec small_build(std::string build) {
    BuildSpec spec;
    spec.build = std::move(build);
    spec.files = {
        {"data/world.pak", 96 * 1024, 0},    {"data/textures.pak", 40 * 1024, 0},
        {"data/maps/old.map", 12 * 1024, 0}, {"data/maps/harbour.map", 20 * 1024, 0},
        {"config/game.ini", 300, 0},         {"redist/vc_redist.x64.exe", 8 * 1024, 0},
    };
    spec.prereq = "redist/vc_redist.x64.exe";
    return spec;
}

// A copy of the build without old.map, with world.pak at the next variant and one new map named
// after the build: build "b2" adds data/maps/new_b2.map.
BuildSpec next_build(const BuildSpec& from, std::string build) {
    BuildSpec next = from;
    next.build = std::move(build);
    std::erase_if(next.files, [](const BuildFile& f) { return f.path == "data/maps/old.map"; });
    for (BuildFile& f : next.files) {
        if (f.path == "data/world.pak") f.variant += kDataVariantStep;
    }
    next.files.push_back({"data/maps/new_" + next.build + ".map", 16 * 1024, 0});
    return next;
}

// Replaces the file at `path` with a folder of that name holding inner.bin; when `path` is not
// among the files, only the new one is added.
BuildSpec file_becomes_folder(const BuildSpec& from, std::string build, const std::string& path) {
    BuildSpec next = from;
    next.build = std::move(build);
    std::erase_if(next.files, [&](const BuildFile& f) { return f.path == path; });
    next.files.push_back({path + "/inner.bin", 4 * 1024, 0});
    return next;
}

// Linear search by exact path; nullptr when no file has it.
const PublishedFile* PublishedBuild::find(std::string_view path) const {
    for (const PublishedFile& f : files) {
        if (f.path == path) return &f;
    }
    return nullptr;
}

// An empty string means the web server can run here.
std::string GameWorld::why_not() {
    return NginxHost::why_not();
}

std::unique_ptr<GameWorld> GameWorld::start(WorldOptions options) {
    // Returns nullptr instead of throwing when the server cannot run, so tests can skip.
    if (!NginxHost::why_not().empty()) return nullptr;
    std::unique_ptr<GameWorld> w(new GameWorld);
    w->options_ = options;
    const fs::path root = w->tmp_.path() / "www";
    w->host_tree_ = root / kFilesFolder;
    w->backend_tree_ = root / kBackendFolder;
    fs::create_directories(w->host_tree_);
    fs::create_directories(w->backend_tree_);
    // options_ must be set before this call, because locations() reads options_.file_rate and
    // backend_mode_.
    w->server_ = NginxHost::start({.root = root, .locations = w->locations()});
    if (!w->server_) return nullptr;

    // The backend's documents and pictures, and an update description at the running version,
    // so that a launcher started against this world finds no update of itself.
    w->set_status(default_status());
    w->set_news(w->default_news());
    w->write_backend_file("pictures/harbour.png",
                          world::encode_png(world::draw_landscape(96, 54, 1)));
    w->write_backend_file("pictures/market.jpg",
                          world::encode_jpeg(world::draw_landscape(96, 54, 2)));
    w->write_backend_file("pictures/ridge.png",
                          world::encode_png(world::draw_landscape(96, 54, 3)));
    w->write_host_file("launcher/update.json",
                       world::update_description(QUARN_WORLD_LAUNCHER_VERSION,
                                                 w->file_host_url() + "launcher/installer.run", "",
                                                 "The version that is running."));
    return w;
}

GameWorld::~GameWorld() = default;

// Only the file tree's game files are rate-limited. Serving exposes only backend/api/ as JSON;
// failing answers every backend path with backend_status_, and gone with a fixed 444.
std::vector<NginxLocation> GameWorld::locations() const {
    std::vector<NginxLocation> out;
    out.push_back({.path = "/files/game/files/", .limit_rate = options_.file_rate});
    switch (backend_mode_) {
        case BackendMode::serving:
            out.push_back({.path = "/backend/api/", .default_type = "application/json"});
            break;
        case BackendMode::failing:
            out.push_back({.path = "/backend/", .status = backend_status_});
            break;
        case BackendMode::gone:
            out.push_back({.path = "/backend/", .status = 444});
            break;
    }
    return out;
}

// Uses server_, so it and every address below are valid only on a world that start() returned.
std::string GameWorld::file_host_url() const {
    return server_->url(kFilesPath);
}

FileHost GameWorld::file_host() const {
    auto url = parse_url(file_host_url());
    if (!url) throw std::runtime_error("the file host address does not parse");
    return FileHost{*url, test_document_keys().public_key, false};
}

std::string GameWorld::backend_url() const {
    return server_->url(kBackendPath);
}

std::string GameWorld::picture_url(std::string_view name) const {
    return backend_url() + "pictures/" + std::string(name);
}

const PublishedBuild& GameWorld::publish(const BuildSpec& spec) {
    // The first build takes options_.first_sequence and each later one the previous build's plus
    // one: with first_sequence 10, the builds get 10, 11, 12.
    const std::uint64_t sequence =
        published_.empty() ? options_.first_sequence : published_.back().sequence + 1;
    PublishedBuild build;
    build.sequence = sequence;
    build.spec = spec;
    build.folder = tmp_.path() / "builds" / std::to_string(sequence);
    check(world::write_build(spec, QUARN_TEST_GAME, build.folder));

    // Notes for every build so far, the newest first, each naming what it added and changed.
    std::vector<world::NotesEntry> notes;
    const BuildSpec* before = nullptr;
    // `before` survives across calls, so each entry is diffed against the spec published just
    // before it; the oldest entry gets no added or changed files. It points into published_ or at
    // `spec`, both alive until the notes are written.
    auto entry_for = [&](const BuildSpec& s, std::uint64_t seq) {
        // The day runs from 1 to 28 and is padded to two digits: sequence 30 gives 30 % 28 + 1 =
        // 3, written "03".
        const std::uint64_t day = seq % 28 + 1;
        world::NotesEntry e{s.build,
                            "2026-12-" + std::string(day < 10 ? "0" : "") + std::to_string(day),
                            world::data_size(s),
                            {},
                            {},
                            {}};
        if (before) {
            const world::BuildDiff diff = world::diff_builds(*before, s);
            e.added = diff.added;
            e.changed = diff.changed;
        }
        before = &s;
        return e;
    };
    for (const PublishedBuild& b : published_) notes.push_back(entry_for(b.spec, b.sequence));
    notes.push_back(entry_for(spec, sequence));
    // Built oldest first so the diffs run forwards, then reversed to put the newest first.
    std::reverse(notes.begin(), notes.end());
    const fs::path notes_file = tmp_.path() / "builds" / ("notes-" + std::to_string(sequence));
    check(publisher::write_text_file(notes_file, world::notes_document(notes)));

    publisher::PublishOptions options;
    options.game_files = build.folder;
    options.build = spec.build;
    options.sequence = sequence;
    options.key = test_document_keys().secret_key;
    options.backend_url = backend_url();
    options.server = "127.0.0.1:7777";
    options.exe = spec.exe;
    options.prereq = spec.prereq;
    options.notes = notes_file;
    check(publisher::publish(options, host_tree_));

    // Records the files as written into the build folder, with paths relative to it in generic
    // form, not as they appear in the files tree.
    for (const auto& entry : fs::recursive_directory_iterator(build.folder)) {
        if (!entry.is_regular_file()) continue;
        const std::string bytes = slurp(entry.path());
        build.files.push_back({entry.path().lexically_relative(build.folder).generic_string(),
                               bytes.size(), sha256_hex(bytes)});
    }
    std::sort(build.files.begin(), build.files.end(),
              [](const PublishedFile& a, const PublishedFile& b) { return a.path < b.path; });
    // The returned reference points into published_, so a later publish may invalidate it.
    published_.push_back(std::move(build));
    return published_.back();
}

const PublishedBuild* GameWorld::latest() const {
    return published_.empty() ? nullptr : &published_.back();
}

ServerStatus GameWorld::default_status() {
    return ServerStatus{true, 1234, 5000, "Quarn Test World", "1.0.0"};
}

// Each picture address names a file that start() writes into the backend tree.
std::vector<Post> GameWorld::default_news() const {
    return {
        {"harbour-opens", "The harbour of Vell opens its gates",
         "The merchant fleet is back, with three new quests along the docks.", "Event",
         "2026-11-14T09:30:00Z", picture_url("harbour.png")},
        {"market-day", "Market day in the capital", "Traders from the salt islands are in town.",
         "Community", "2026-11-12T16:00:00Z", picture_url("market.jpg")},
        {"ridge-patrol", "Patrols on the northern ridge",
         "The watch needs help on the ridge road.\n\nRewards are doubled this week.", std::nullopt,
         "2026-11-10T12:00:00Z", picture_url("ridge.png")},
    };
}

// Written under api/, the only backend path the serving mode serves, as JSON.
void GameWorld::set_status(const ServerStatus& status) {
    write_backend_file("api/status", world::status_document(status));
}

void GameWorld::set_news(const std::vector<Post>& posts) {
    write_backend_file("api/news", world::news_document(posts));
}

// inside() throws for a path outside the backend tree before anything is written.
void GameWorld::write_backend_file(std::string_view path, std::string_view bytes) {
    check(publisher::write_text_file(inside(backend_tree_, path), bytes));
}

void GameWorld::write_host_file(std::string_view path, std::string_view bytes) {
    check(publisher::write_text_file(inside(host_tree_, path), bytes));
}

// `status` takes effect only in failing mode; the server is reloaded with the recomputed
// locations.
void GameWorld::set_backend(BackendMode mode, int status) {
    backend_mode_ = mode;
    backend_status_ = status;
    server_->reload(locations());
}

// Kept in options_ so that any later reload, from set_backend too, keeps the new rate.
void GameWorld::set_file_rate(std::uint64_t bytes_per_second) {
    options_.file_rate = bytes_per_second;
    server_->reload(locations());
}

void GameWorld::stop_server() {
    server_->stop();
}

void GameWorld::restart_server() {
    server_->restart();
}

}  // namespace quarn::test

// What the launcher session costs while it waits, and how fast it answers a pause, against a
// real file host: nginx serving a game world over HTTPS on 127.0.0.1 (tests/support/game_world.h)
// and the session run as the program runs it, on its thread "session" with the program's
// timings and host operations.
//
//   idle:  a game of 50,000 files installed and up to date, the session left alone for 60 s;
//          then the same game with an update published, found and paused by the player. Prints
//          the CPU time of the thread "session" and of the whole process (the session, the
//          threads of its runtime, and a main thread that sleeps) as a share of one core, and
//          beside them that of a thread that only wakes every 250 ms, the machine's floor.
//   pause: a build of four large files downloading at full speed; pauses at random moments
//          (some while the resumed job is still hashing its partial files again, some while
//          the four downloads stream) and prints the time from the pause command to the
//          snapshot that shows the download paused.
//
// Run it through bench/session/run.sh, which builds it in release mode with the test
// authority among the trusted roots and gives it a work folder with room for the files.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/session/host_ops.h"
#include "app/session/session_start.h"
#include "manifest/documents.h"
#include "platform/thread_name.h"
#include "support/game_world.h"
#include "support/scratch.h"
#include "updater/installed.h"

namespace {

using namespace quarn;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Every snapshot published, with the moment it was handed to the publisher.
class TimedLog {
public:
    SnapshotPublisher publisher() {
        return [this](Snapshot snapshot) {
            const Clock::time_point now = Clock::now();
            {
                std::lock_guard lock(mutex_);
                entries_.push_back({now, std::move(snapshot)});
            }
            changed_.notify_all();
        };
    }

    struct Entry {
        Clock::time_point at;
        Snapshot snapshot;
    };

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }

    // The first entry from position `from` on that passes the check, waiting up to the timeout.
    std::optional<Entry> wait_for(const std::function<bool(const Snapshot&)>& check,
                                  std::size_t from, Clock::duration timeout) {
        std::unique_lock lock(mutex_);
        std::optional<Entry> found;
        changed_.wait_for(lock, timeout, [&] {
            for (std::size_t i = from; i < entries_.size(); ++i) {
                if (check(entries_[i].snapshot)) {
                    found = entries_[i];
                    return true;
                }
            }
            return false;
        });
        return found;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Entry> entries_;
};

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "session_bench: %s\n", what.c_str());
    std::exit(1);
}

// The session on a thread named "session", as start_session runs it.
class BenchSession {
public:
    BenchSession(Settings settings, const fs::path& settings_path,
                 std::shared_ptr<const FileHost> host, TimedLog& log) {
        auto [sender, receiver] = make_channel<SessionMsg>();
        sender_.emplace(sender);
        auto bundle = std::make_shared<SessionBundle>(SessionBundle{
            .settings = std::move(settings),
            .settingsPath = settings_path,
            .fileHost = std::move(host),
            .hostOps = default_host_ops([] {}),
            .timings = SessionTimings{},
            .receiver = std::move(receiver),
            .sender = sender,
            .publisher = log.publisher(),
        });
        try {
            thread_ = SessionThread(std::jthread([bundle] {
                                        name_this_thread("session");
                                        run_session(std::move(*bundle));
                                    }),
                                    std::move(sender));
        } catch (const std::system_error&) {
            fail("the session thread cannot be started");
        }
    }

    void send(Cmd cmd) { (void)sender_->send(Command{std::move(cmd)}); }

private:
    std::optional<SessionSender> sender_;
    SessionThread thread_;
};

template <class T>
T need(std::optional<T> value, const char* what) {
    if (!value) fail(std::string("no snapshot came that shows ") + what);
    return std::move(*value);
}

// CPU time so far, in seconds: of the whole process, and of the thread with the name.
double process_cpu_s() {
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

std::optional<double> thread_cpu_s(const std::string& name) {
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        std::getline(comm, line);
        if (line != name) continue;
        // The first field of schedstat is the time spent on a processor, in nanoseconds.
        std::ifstream stat(task.path() / "schedstat");
        double ns = 0;
        if (stat >> ns) return ns / 1e9;
    }
    return std::nullopt;
}

Manifest published_manifest(const test::GameWorld& world, const test::PublishedBuild& build) {
    const fs::path path =
        world.host_tree() / "game/manifests" / (std::to_string(build.sequence) + ".json");
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto manifest = read_manifest(bytes);
    if (!manifest) fail("the published manifest does not read back");
    return *manifest;
}

// A game of `count` small files in 250 folders.
test::BuildSpec many_files(std::size_t count, std::string build, std::uint32_t changed_every) {
    test::BuildSpec spec;
    spec.build = std::move(build);
    for (std::size_t i = 0; i < count; ++i) {
        char path[64];
        std::snprintf(path, sizeof path, "data/d%03zu/f%05zu.bin", i % 250, i);
        const std::uint32_t variant = changed_every && i % changed_every == 0 ? 1 : 0;
        spec.files.push_back({path, 1024 + i % 512, variant});
    }
    return spec;
}

bool is_paused(const Snapshot& s) {
    const auto* d = std::get_if<bar::Downloading>(&s.bar);
    return d && d->paused;
}

bool is_running_download(const Snapshot& s) {
    const auto* d = std::get_if<bar::Downloading>(&s.bar);
    return d && !d->paused;
}

struct IdleFigures {
    double wall_s = 0;
    double session_cpu_s = 0;
    double process_cpu_s = 0;  // without the baseline thread
    double baseline_cpu_s = 0;
    std::size_t snapshots = 0;
};

// A thread named "baseline" that wakes every 250 ms, as the session's tick does, and does
// nothing else: what waking alone costs on this machine, the floor under the session's figure.
class Baseline {
public:
    Baseline() {
        try {
            thread_ = std::thread([this] {
                name_this_thread("baseline");
                std::unique_lock lock(mutex_);
                Clock::time_point next = Clock::now();
                while (!stopping_) {
                    next += 250ms;
                    stop_.wait_until(lock, next, [this] { return stopping_; });
                }
            });
        } catch (const std::system_error&) {
            fail("the baseline thread cannot be started");
        }
    }
    ~Baseline() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        stop_.notify_all();
        thread_.join();
    }
    Baseline(const Baseline&) = delete;
    Baseline& operator=(const Baseline&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;
    std::thread thread_;
};

// Leaves the session alone for the window and measures what it spent meanwhile.
IdleFigures measure_idle(TimedLog& log, Clock::duration window) {
    Baseline baseline;
    std::this_thread::sleep_for(3s);  // the last answers of the start settle
    const std::optional<double> session_before = thread_cpu_s("session");
    if (!session_before) fail("no thread is named \"session\"");
    const std::optional<double> baseline_before = thread_cpu_s("baseline");
    if (!baseline_before) fail("no thread is named \"baseline\"");
    const double process_before = process_cpu_s();
    const std::size_t snapshots_before = log.size();
    std::printf("measuring for %.0f s...\n", std::chrono::duration<double>(window).count());
    std::fflush(stdout);
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(window);
    IdleFigures f;
    f.wall_s = std::chrono::duration<double>(Clock::now() - start).count();
    f.session_cpu_s = thread_cpu_s("session").value_or(0) - *session_before;
    f.baseline_cpu_s = thread_cpu_s("baseline").value_or(0) - *baseline_before;
    f.process_cpu_s = process_cpu_s() - process_before - f.baseline_cpu_s;
    f.snapshots = log.size() - snapshots_before;
    return f;
}

void print_idle(const char* what, const IdleFigures& f) {
    std::printf(
        "%s: %.1f s idle, thread \"session\" %.1f ms CPU (%.3f %% of a core), whole process "
        "%.1f ms (%.3f %%), %zu snapshots published  [goal < 0.5 %%]; a thread that only "
        "wakes every 250 ms: %.1f ms (%.3f %%)\n",
        what, f.wall_s, f.session_cpu_s * 1e3, 100 * f.session_cpu_s / f.wall_s,
        f.process_cpu_s * 1e3, 100 * f.process_cpu_s / f.wall_s, f.snapshots,
        f.baseline_cpu_s * 1e3, 100 * f.baseline_cpu_s / f.wall_s);
    std::fflush(stdout);
}

int bench_idle(std::size_t files, Clock::duration window) {
    auto world = test::GameWorld::start();
    if (!world) fail(test::GameWorld::why_not());
    test::TempFolder tmp;
    const fs::path game = tmp.path() / "game";
    const fs::path settings_path = tmp.path() / "data" / "settings.json";
    const auto host = std::make_shared<const FileHost>(world->file_host());

    std::printf("publishing a game of %zu files...\n", files);
    std::fflush(stdout);
    const test::PublishedBuild& first = world->publish(many_files(files, "1.0.0", 0));
    // Installed as the launcher leaves it: the files, and the record with their stamps.
    fs::copy(first.folder, game, fs::copy_options::recursive);
    const Manifest manifest = published_manifest(*world, first);
    Installed record{manifest, std::nullopt, stamp_files(game, manifest.files)};
    if (!save_installed(game, record)) fail("the installed-state record cannot be written");
    Settings settings = default_settings();
    settings.gameFolder = game;

    {
        TimedLog log;
        BenchSession session(settings, settings_path, host, log);
        need(log.wait_for([](const Snapshot& s) { return bar_kind(s.bar) == BarKind::ready; }, 0,
                          120s),
             "the game up to date");
        print_idle("up to date", measure_idle(log, window));
    }

    // A tenth of the files changed in the next build; the session finds it at its start and
    // begins the download, which the player pauses.
    std::printf("publishing an update of %zu files...\n", files / 10);
    std::fflush(stdout);
    world->publish(many_files(files, "1.0.1", 10));
    {
        TimedLog log;
        BenchSession session(settings, settings_path, host, log);
        need(log.wait_for(is_running_download, 0, 120s), "the update downloading");
        session.send(cmd::Pause{});
        need(log.wait_for(is_paused, 0, 60s), "the update paused");
        print_idle("update paused", measure_idle(log, window));
    }
    return 0;
}

int bench_pause(std::uint64_t file_mib, int pauses) {
    auto world = test::GameWorld::start();
    if (!world) fail(test::GameWorld::why_not());
    test::TempFolder tmp;
    test::BuildSpec spec;
    spec.build = "1.0.0";
    for (int i = 1; i <= 4; ++i) {
        spec.files.push_back({"data/part" + std::to_string(i) + ".pak", file_mib << 20, 0});
    }
    std::printf("publishing four files of %llu MiB...\n",
                static_cast<unsigned long long>(file_mib));
    std::fflush(stdout);
    world->publish(spec);
    Settings settings = default_settings();
    settings.gameFolder = tmp.path() / "game";

    TimedLog log;
    BenchSession session(settings, tmp.path() / "data" / "settings.json",
                         std::make_shared<const FileHost>(world->file_host()), log);
    need(log.wait_for([](const Snapshot& s) { return bar_kind(s.bar) == BarKind::notInstalled; }, 0,
                      60s),
         "the build offered");
    session.send(cmd::Install{});
    need(log.wait_for(
             [](const Snapshot& s) {
                 const auto* d = std::get_if<bar::Downloading>(&s.bar);
                 return d && d->done > 0;
             },
             0, 60s),
         "the download under way");

    std::mt19937 random(12345);
    std::uniform_int_distribution<int> delay_ms(0, 500);
    std::vector<double> latencies_ms;
    for (int i = 0; i < pauses; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
        const std::size_t from = log.size();
        const Clock::time_point sent = Clock::now();
        session.send(cmd::Pause{});
        const auto paused = log.wait_for(
            [](const Snapshot& s) {
                return is_paused(s) || bar_kind(s.bar) != BarKind::downloading;
            },
            from, 30s);
        if (!paused || !is_paused(paused->snapshot)) break;  // the download had ended
        latencies_ms.push_back(
            std::chrono::duration<double, std::milli>(paused->at - sent).count());
        const auto* d = std::get_if<bar::Downloading>(&paused->snapshot.bar);
        if (d->done + (256u << 20) > d->total) break;  // too little left to catch it under way
        const std::size_t resumed_from = log.size();
        session.send(cmd::Resume{});
        need(log.wait_for(is_running_download, resumed_from, 30s), "the download resumed");
    }
    if (latencies_ms.empty()) fail("the download ended before it could be paused");
    std::sort(latencies_ms.begin(), latencies_ms.end());
    const double median = latencies_ms[latencies_ms.size() / 2];
    const double p90 = latencies_ms[latencies_ms.size() * 9 / 10];
    std::printf(
        "pause with four downloads in flight: %zu pauses, median %.1f ms, 90th percentile %.1f "
        "ms, worst %.1f ms  [goal < 100 ms]\n",
        latencies_ms.size(), median, p90, latencies_ms.back());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "idle") {
        const std::size_t files = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 50'000;
        const long seconds = argc > 3 ? std::strtol(argv[3], nullptr, 10) : 60;
        return bench_idle(files, std::chrono::seconds(seconds));
    }
    if (mode == "pause") {
        const std::uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
        const int pauses = argc > 3 ? std::atoi(argv[3]) : 30;
        return bench_pause(mib, pauses);
    }
    std::fprintf(stderr,
                 "usage: session_bench idle [FILES [SECONDS]]\n"
                 "       session_bench pause [MIB_PER_FILE [PAUSES]]\n");
    return 2;
}

// download_bench: runs one download job against a file host on 127.0.0.1 and prints what it
// took. The tree and its server come from run.sh beside this file.
//
//   download_bench --base URL --manifest FILE --staging DIR
//                  [--first N] [--parallel N] [--limit BYTES_PER_S] [--cancel-after-ms MS]
//
// Prints one line of key=value pairs: wall time, bytes fetched, files, MB/s (10^6 bytes),
// peak resident memory, and with --cancel-after-ms how long the job took to end after the
// cancellation.

#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "manifest/documents.h"
#include "manifest/file_host.h"
#include "updater/download_job.h"

namespace {

using namespace quarn;
using Clock = std::chrono::steady_clock;

int usage() {
    std::cerr << "usage: download_bench --base URL --manifest FILE --staging DIR [--first N]\n"
                 "                      [--parallel N] [--limit BYTES_PER_S]"
                 " [--cancel-after-ms MS]\n";
    return 2;
}

std::uint64_t number(const std::string& text) {
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) {
        std::cerr << "not a number: " << text << "\n";
        std::exit(2);
    }
    return value;
}

// The peak resident set of this process in KiB, as the kernel counts it.
std::uint64_t peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) != 0) continue;
        std::istringstream fields(line.substr(6));
        std::uint64_t kib = 0;
        fields >> kib;
        return kib;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> args;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string name = argv[i];
        if (name.rfind("--", 0) != 0) return usage();
        args[name.substr(2)] = argv[i + 1];
    }
    if (argc % 2 == 0 || !args.contains("base") || !args.contains("manifest") ||
        !args.contains("staging"))
        return usage();

    std::ifstream in(args["manifest"], std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    std::optional<Manifest> manifest = read_manifest(bytes.str());
    if (!manifest) {
        std::cerr << "cannot read the manifest " << args["manifest"] << "\n";
        return 1;
    }
    auto base = parse_url(args["base"]);
    if (!base) return usage();

    auto host = std::make_shared<FileHost>(builtin_file_host());
    host->baseAddress = *base;
    host->allowLocalHttp = true;

    DownloadJob job;
    job.files = manifest->files;
    if (args.contains("first") && number(args["first"]) < job.files.size())
        job.files.resize(number(args["first"]));
    job.staging = args["staging"];
    if (args.contains("parallel")) job.parallelDownloads = number(args["parallel"]);
    if (args.contains("limit")) job.limitBytesPerS = number(args["limit"]);
    job.fileHost = host;
    // The staging folder starts empty (run.sh sees to it), so the job's last report of done
    // bytes is what it fetched.
    // Reports come from the job's download threads, hence the lock.
    std::mutex mutex;
    std::uint64_t last_done = 0;
    DownloadResult result;
    job.sink = [&](Report report) {
        std::lock_guard lock(mutex);
        if (auto* p = std::get_if<DownloadProgress>(&report)) {
            last_done = p->report.done;
        } else if (auto* f = std::get_if<DownloadFinished>(&report)) {
            result = f->result;
        }
    };
    std::stop_source stop;
    job.cancel = stop.get_token();

    const auto start = Clock::now();
    Clock::time_point cancelled_at{};
    if (args.contains("cancel-after-ms")) {
        std::jthread runner([&] { run_download_job(job); });
        std::this_thread::sleep_for(std::chrono::milliseconds(number(args["cancel-after-ms"])));
        cancelled_at = Clock::now();
        stop.request_stop();
    } else {
        run_download_job(job);
    }
    const auto end = Clock::now();

    const double wall = std::chrono::duration<double>(end - start).count();
    const double measured =
        std::chrono::duration<double>((cancelled_at == Clock::time_point{} ? end : cancelled_at) -
                                      start)
            .count();
    const std::uint64_t fetched = last_done;
    std::printf("result=%s wall_s=%.3f bytes=%llu files=%zu MB_per_s=%.2f peak_rss_MiB=%.1f",
                result ? "ok" : "error", wall, static_cast<unsigned long long>(fetched),
                job.files.size(), static_cast<double>(fetched) / measured / 1e6,
                static_cast<double>(peak_rss_kib()) / 1024.0);
    if (cancelled_at != Clock::time_point{}) {
        std::printf(" cancel_ms=%.2f",
                    std::chrono::duration<double, std::milli>(end - cancelled_at).count());
    }
    std::printf("\n");
    if (!result) {
        std::ostringstream why;
        why << result.error();
        std::fprintf(stderr, "job ended with %s\n", why.str().c_str());
    }
    return 0;
}

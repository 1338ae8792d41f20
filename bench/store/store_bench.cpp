// Benchmarks of the installation store, printed as plain figures. Never run as a test.
//
//   plan:   plan_update between two manifests of 50,000 entries (median of 15 runs).
//   apply:  install_from_staging of 20,000 staged small files in 200 folders, against a plain
//           loop of the same 20,000 renames on the same disk; once with the files in the order
//           the publisher writes them (by path, so folder by folder), once with each file in
//           another folder than the one before.
//   leftovers: remove_leftover_copies over a game of 20,000 files in 300 folders, with the record
//           naming that build as installed and as being applied and the new build naming it
//           again (median of 15 runs), beside one plain listing of each of those folders.
//   verify: verify_job over a game of about 4 GiB in 2,000 files against sha256sum over the
//           same files, one at a time and on 8 processes at once (xargs -P8), all after a first
//           pass has put the files into the page cache; and against the same hash reader on
//           eight plain threads, the most that a check on several threads can reach.
//
// The scratch folder must be on a real disk with room for the files; everything the benchmark
// writes there is removed at the end.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/sha256.h"
#include "core/thread.h"
#include "manifest/documents.h"
#include "platform/fs.h"
#include "updater/apply.h"
#include "updater/file_hash.h"
#include "updater/file_jobs.h"
#include "updater/installed.h"
#include "updater/update_plan.h"

namespace {

using namespace quarn;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string fake_hash(std::uint64_t n) {
    char buf[65];
    std::snprintf(buf, sizeof buf, "%064llx",
                  static_cast<unsigned long long>(n * 0x9e3779b97f4a7c15ull));
    return buf;
}

int bench_plan() {
    constexpr int kEntries = 50'000;
    Manifest installed{"1.0.0", 1, "Game.exe", {}, {}};
    std::vector<FileEntry> next;
    for (int i = 0; i < kEntries; ++i) {
        const std::string path =
            "Content/Paks/Region" + std::to_string(i % 97) + "/Asset_" + std::to_string(i) + ".pak";
        installed.files.push_back({path, 1000u + i, fake_hash(i)});
    }
    // A typical patch: one entry in ten changed, 2% dropped, 2% added, and paths in another case.
    for (int i = 0; i < kEntries; ++i) {
        if (i % 50 == 7) continue;
        std::string path = installed.files[i].path;
        if (i % 13 == 0) std::transform(path.begin(), path.end(), path.begin(), ::toupper);
        next.push_back({path, 1000u + i, i % 10 == 3 ? fake_hash(i + kEntries) : fake_hash(i)});
    }
    for (int i = 0; i < kEntries / 50; ++i)
        next.push_back(
            {"Content/New/Asset_" + std::to_string(i) + ".pak", 10, fake_hash(i + 3 * kEntries)});
    const std::optional<Manifest> old = installed;

    std::vector<double> ms;
    UpdatePlan plan;
    for (int run = 0; run < 15; ++run) {
        const auto start = Clock::now();
        plan = plan_update(old, next);
        ms.push_back(seconds_since(start) * 1000);
    }
    std::sort(ms.begin(), ms.end());
    std::printf(
        "plan_update, %d installed and %zu new entries: median %.1f ms (min %.1f, max %.1f); %zu "
        "changed, %zu removed\n",
        kEntries, next.size(), ms[ms.size() / 2], ms.front(), ms.back(), plan.changed.size(),
        plan.remove.size());
    return 0;
}

void write_bytes(const std::filesystem::path& p, const std::string& content) {
    std::ofstream out(p, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

int bench_apply_once(const std::filesystem::path& scratch, bool by_path) {
    constexpr int kFiles = 20'000;
    const std::filesystem::path game = scratch / "apply-game";
    const std::filesystem::path plain = scratch / "apply-plain";
    std::filesystem::remove_all(game);
    std::filesystem::remove_all(plain);
    const std::filesystem::path staging = staging_folder(game);
    std::filesystem::create_directories(staging);
    std::filesystem::create_directories(plain / "staging");

    Manifest m{"1.0.0", 1, "Game.exe", {}, {}};
    for (int i = 0; i < kFiles; ++i) {
        const std::string content = "small file " + std::to_string(i) + std::string(1000, 'x');
        const std::string hash = sha256_hex(content);
        m.files.push_back(
            {"data/d" + std::to_string(i % 200) + "/file" + std::to_string(i) + ".pak",
             content.size(), hash});
        write_bytes(staging / hash, content);
        write_bytes(plain / "staging" / hash, content);
    }
    if (by_path) {
        std::sort(m.files.begin(), m.files.end(),
                  [](const FileEntry& a, const FileEntry& b) { return a.path < b.path; });
    }
    m.exe = m.files.front().path;

    auto start = Clock::now();
    for (const FileEntry& e : m.files) {
        const auto dest = plain / e.path;
        std::filesystem::create_directories(dest.parent_path());
        std::filesystem::rename(plain / "staging" / e.sha256, dest);
    }
    const double renames = seconds_since(start);

    start = Clock::now();
    const auto result = install_from_staging(game, m);
    const double apply = seconds_since(start);
    if (!result) {
        std::fprintf(stderr, "apply failed\n");
        return 1;
    }
    std::printf(
        "install_from_staging of %d staged files, %s: %.3f s (%.1f ms per thousand); the same "
        "renames alone: %.3f s (%.2f times)\n",
        kFiles, by_path ? "by path" : "each in another folder", apply,
        apply * 1000 / (kFiles / 1000.0), renames, apply / renames);
    std::filesystem::remove_all(game);
    std::filesystem::remove_all(plain);
    return 0;
}

int bench_apply(const std::filesystem::path& scratch) {
    if (int failed = bench_apply_once(scratch, true)) return failed;
    return bench_apply_once(scratch, false);
}

int bench_leftovers(const std::filesystem::path& scratch) {
    constexpr int kFiles = 20'000;
    constexpr int kFolders = 300;
    const std::filesystem::path game = scratch / "leftovers-game";
    std::filesystem::remove_all(game);
    Manifest m{"1.0.0", 1, "", {}, {}};
    for (int i = 0; i < kFiles; ++i) {
        const std::string path =
            "data/d" + std::to_string(i % kFolders) + "/file" + std::to_string(i) + ".pak";
        std::filesystem::create_directories((game / path).parent_path());
        write_bytes(game / path, "");
        m.files.push_back({path, 0, sha256_hex("")});
    }
    m.exe = m.files.front().path;
    const Installed record{m, m, {}};

    std::vector<double> ms;
    for (int run = 0; run < 15; ++run) {
        // A few leftovers to remove in every run, as a killed apply leaves them.
        std::vector<std::filesystem::path> leftovers;
        for (int k = 0; k < 4; ++k) {
            leftovers.push_back(game / "data" / ("d" + std::to_string(k * 70)) /
                                ".quarn-new-00000000000000a0");
            write_bytes(leftovers.back(), "x");
        }
        const auto start = Clock::now();
        remove_leftover_copies(game, record, &m);
        ms.push_back(seconds_since(start) * 1000);
        for (const auto& p : leftovers) {
            if (std::filesystem::exists(p)) std::abort();
        }
    }
    std::sort(ms.begin(), ms.end());

    std::vector<double> plain_ms;
    for (int run = 0; run < 15; ++run) {
        const auto start = Clock::now();
        std::size_t names = 0;
        const auto count = [](const std::filesystem::path& folder) {
            return static_cast<std::size_t>(
                std::distance(std::filesystem::directory_iterator(folder),
                              std::filesystem::directory_iterator()));
        };
        for (int d = 0; d < kFolders; ++d)
            names += count(game / "data" / ("d" + std::to_string(d)));
        names += count(game);
        plain_ms.push_back(seconds_since(start) * 1000);
        if (names < kFiles) std::abort();
    }
    std::sort(plain_ms.begin(), plain_ms.end());
    std::printf(
        "remove_leftover_copies, %d files in %d folders named by three builds: median %.2f ms "
        "(min %.2f, max %.2f); one plain listing of each folder: median %.2f ms\n",
        kFiles, kFolders, ms[ms.size() / 2], ms.front(), ms.back(), plain_ms[plain_ms.size() / 2]);
    std::filesystem::remove_all(game);
    return 0;
}

// The reference for a check on several threads: the same files through the same hash reader on
// eight plain threads, each taking the next file, with nothing reported on the way.
double hash_on_eight_threads(const std::filesystem::path& game, const Manifest& m) {
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> wrong{0};
    const auto start = Clock::now();
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 8; ++t) {
            auto thread = start_thread([&] {
                for (std::size_t i = next++; i < m.files.size(); i = next++) {
                    const FileEntry& e = m.files[i];
                    if (hash_file(game / e.path) != e.sha256) ++wrong;
                }
            });
            if (!thread) std::abort();
            threads.push_back(std::move(*thread));
        }
    }
    const double elapsed = seconds_since(start);
    if (wrong != 0) std::abort();
    return elapsed;
}

int bench_verify(const std::filesystem::path& scratch, double gib, int files) {
    const std::filesystem::path game = scratch / "verify-game";
    std::filesystem::remove_all(game);
    const std::uint64_t each =
        static_cast<std::uint64_t>(gib * (1ull << 30)) / static_cast<std::uint64_t>(files);
    Manifest m{"1.0.0", 1, "", {}, {}};
    std::string content(each, '\0');
    std::mt19937_64 rng(42);
    // The paths go to the reference commands through a list, since a command line of many
    // thousand paths would pass the system's limit.
    const std::filesystem::path list_path = scratch / "verify-files.txt";
    std::string file_list;
    for (int i = 0; i < files; ++i) {
        for (std::size_t j = 0; j + 8 <= content.size(); j += 4096) {
            const std::uint64_t r = rng();
            std::memcpy(&content[j], &r, 8);
        }
        const std::string path =
            "data/d" + std::to_string(i % 40) + "/file" + std::to_string(i) + ".pak";
        std::filesystem::create_directories((game / path).parent_path());
        write_bytes(game / path, content);
        m.files.push_back({path, content.size(), sha256_hex(content)});
        file_list += (game / path).string() + '\n';
    }
    write_bytes(list_path, file_list);
    m.exe = m.files.front().path;
    if (!save_installed(game, Installed{m, std::nullopt, {}})) return 1;

    const std::string list = "'" + list_path.string() + "'";
    const std::string sha256sum = "xargs -d '\\n' sha256sum < " + list + " > /dev/null";
    const std::string sha256sum_8 = "xargs -d '\\n' -P8 -n 16 sha256sum < " + list + " > /dev/null";
    // The first pass of each reads the files into the page cache.
    int progress = 0;
    std::vector<std::string> damaged;
    auto run_verify = [&] {
        progress = 0;
        verify_job(game, [&](Report r) {
            if (std::holds_alternative<JobProgress>(r)) ++progress;
            if (auto* v = std::get_if<VerifyFinished>(&r)) damaged = v->damaged;
        });
    };
    run_verify();
    if (std::system(sha256sum.c_str()) != 0) return 1;

    // The best of three for the two checks inside this process, which a loaded machine slows
    // by turns.
    double verify = 1e9;
    double eight_threads = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        run_verify();
        verify = std::min(verify, seconds_since(start));
        eight_threads = std::min(eight_threads, hash_on_eight_threads(game, m));
    }
    auto start = Clock::now();
    if (std::system(sha256sum.c_str()) != 0) return 1;
    const double coreutils = seconds_since(start);
    start = Clock::now();
    if (std::system(sha256sum_8.c_str()) != 0) return 1;
    const double coreutils_8 = seconds_since(start);

    const double mib = static_cast<double>(each) * files / (1 << 20);
    std::printf(
        "verify_job over %.0f MiB in %d files: %.2f s (%.0f MiB/s, %d progress reports, %zu "
        "damaged)\n",
        mib, files, verify, mib / verify, progress, damaged.size());
    std::printf(
        "sha256sum over the same files:  %.2f s (%.0f MiB/s); verify_job is %.2fx as fast\n",
        coreutils, mib / coreutils, coreutils / verify);
    std::printf(
        "sha256sum on 8 processes:       %.2f s (%.0f MiB/s); verify_job is %.2fx as fast\n",
        coreutils_8, mib / coreutils_8, coreutils_8 / verify);
    std::printf(
        "hash_file on 8 threads:         %.2f s (%.0f MiB/s); verify_job is %.2fx as fast\n",
        eight_threads, mib / eight_threads, eight_threads / verify);
    std::filesystem::remove_all(game);
    std::filesystem::remove(list_path);
    return damaged.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "plan") return bench_plan();
    if (mode == "apply" && argc > 2) return bench_apply(argv[2]);
    if (mode == "leftovers" && argc > 2) return bench_leftovers(argv[2]);
    if (mode == "verify" && argc > 2) {
        return bench_verify(argv[2], argc > 3 ? std::atof(argv[3]) : 4.0,
                            argc > 4 ? std::atoi(argv[4]) : 2000);
    }
    std::fprintf(stderr,
                 "usage: store_bench plan | apply <scratch> | leftovers <scratch> | verify "
                 "<scratch> [GiB] [files]\n");
    return 2;
}

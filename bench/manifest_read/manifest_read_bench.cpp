// Times reading and checking the largest manifest the launcher will meet: 50,000 entries in
// about 8 MiB. Prints the document's size and the median of several runs of each step, in wall
// time and in the processor time of this (single-threaded) process, which a shared machine
// disturbs less.
//
//   cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARN_TESTS=OFF
//   cmake --build build-release --target manifest_read_bench && build-release/bench/...

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "core/sha256.h"
#include "manifest/document_rules.h"
#include "manifest/documents.h"

namespace {

constexpr int kEntries = 50'000;
constexpr int kRuns = 15;

// A build laid out as a game's files are: nested folders of assets with long, distinct names,
// a few of them outside ASCII, so that the case-insensitive duplicate test does real work.
quarn::Manifest make_manifest() {
    quarn::Manifest m{"1.24.7", 4711, "bin/Quarn.exe", {}, std::nullopt};
    m.files.reserve(kEntries);
    for (int i = 0; i < kEntries; ++i) {
        char path[160];
        std::snprintf(path, sizeof path,
                      "content/world_%02d/region_%03d/Textures_%s/asset_%06d_diffuse.dds", i % 17,
                      i % 251, i % 10 == 0 ? "D\xC3\xA9tail" : "Standard", i);
        m.files.push_back(quarn::FileEntry{
            path, static_cast<std::uint64_t>(i) * 7919u % 50'000'000u, quarn::sha256_hex(path)});
    }
    m.files.back() = quarn::FileEntry{"bin/Quarn.exe", 48'000'000, quarn::sha256_hex("exe")};
    return m;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double fastest(const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
}

double elapsed_ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since)
        .count();
}

double cpu_elapsed_ms(std::clock_t since) {
    return static_cast<double>(std::clock() - since) * 1000.0 / CLOCKS_PER_SEC;
}

}  // namespace

int main() {
    const quarn::Manifest manifest = make_manifest();
    const std::string document = quarn::write_manifest(manifest);
    const quarn::Latest latest{manifest.sequence, manifest.build,
                               "game/manifests/" + std::to_string(manifest.sequence) + ".json"};

    std::vector<double> read_ms, check_ms, total_ms, cpu_read_ms, cpu_check_ms, cpu_total_ms;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = std::chrono::steady_clock::now();
        const std::clock_t cpu_start = std::clock();
        const auto read = quarn::read_manifest(document);
        const double read_time = elapsed_ms(start);
        const double cpu_read_time = cpu_elapsed_ms(cpu_start);
        const auto check_start = std::chrono::steady_clock::now();
        const std::clock_t cpu_check_start = std::clock();
        const auto checked =
            read ? quarn::check_manifest(*read, latest)
                 : quarn::Result<void, quarn::DocumentError>(quarn::Err{quarn::DocumentError{}});
        const double check_time = elapsed_ms(check_start);
        const double cpu_check_time = cpu_elapsed_ms(cpu_check_start);
        if (!read || *read != manifest || !checked) {
            std::fprintf(stderr, "the benchmark manifest did not read and check\n");
            return 1;
        }
        read_ms.push_back(read_time);
        check_ms.push_back(check_time);
        total_ms.push_back(read_time + check_time);
        cpu_read_ms.push_back(cpu_read_time);
        cpu_check_ms.push_back(cpu_check_time);
        cpu_total_ms.push_back(cpu_read_time + cpu_check_time);
    }
    std::printf("manifest: %zu entries, %.2f MiB\n", manifest.files.size(),
                static_cast<double>(document.size()) / (1024.0 * 1024.0));
    std::printf("median of %d runs: read %.1f ms, check %.1f ms, read + check %.1f ms\n", kRuns,
                median(read_ms), median(check_ms), median(total_ms));
    std::printf("processor time, median: read %.1f ms, check %.1f ms, read + check %.1f ms\n",
                median(cpu_read_ms), median(cpu_check_ms), median(cpu_total_ms));
    // On a shared machine the fastest run shows the cost without other programs' load.
    std::printf("fastest run: read + check %.1f ms\n", fastest(total_ms));
    return 0;
}

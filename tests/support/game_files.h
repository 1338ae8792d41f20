#pragma once

// Builds of a small game for the installation store's tests: manifests made from file
// contents, their files written into a game folder or its staging folder, and a sink that keeps
// every report a job sends.

#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/sha256.h"
#include "manifest/documents.h"
#include "support/scratch.h"
#include "updater/report.h"

namespace quarn {

// Readable test failures for the reports.
inline void PrintTo(const InstallResult& r, std::ostream* out) {
    if (r) {
        *out << "ok";
    } else {
        *out << r.error();
    }
}
inline void PrintTo(const ApplyFinished& r, std::ostream* out) {
    *out << "ApplyFinished(";
    PrintTo(r.result, out);
    *out << ")";
}
inline void PrintTo(const FilesMissing& r, std::ostream* out) {
    *out << "FilesMissing(";
    for (const FileEntry& e : r.files) *out << e.path << " ";
    *out << ")";
}
inline void PrintTo(const JobProgress& r, std::ostream* out) {
    *out << "JobProgress(" << int(r.percent) << ")";
}
inline void PrintTo(const VerifyFinished& r, std::ostream* out) {
    *out << "VerifyFinished(";
    for (const std::string& p : r.damaged) *out << p << " ";
    *out << ")";
}
inline void PrintTo(const MoveFinished& r, std::ostream* out) {
    *out << "MoveFinished(";
    PrintTo(r.result, out);
    *out << ", " << r.folder << ")";
}
inline void PrintTo(const UninstallFinished& r, std::ostream* out) {
    *out << "UninstallFinished(";
    PrintTo(r.result, out);
    *out << ")";
}

}  // namespace quarn

namespace quarn::test {

struct GameFile {
    std::string path;
    std::string content;
};

inline FileEntry entry_for(const GameFile& f) {
    return FileEntry{f.path, f.content.size(), sha256_hex(f.content)};
}

// A build whose executable is its first file.
inline Manifest make_manifest(const std::string& build, std::uint64_t sequence,
                              const std::vector<GameFile>& files) {
    Manifest m;
    m.build = build;
    m.sequence = sequence;
    for (const GameFile& f : files) m.files.push_back(entry_for(f));
    if (!files.empty()) m.exe = files.front().path;
    return m;
}

// Writes the files where an apply leaves them.
inline void write_game(const std::filesystem::path& folder, const std::vector<GameFile>& files) {
    for (const GameFile& f : files) write_test_file(folder / f.path, f.content);
}

// Puts the files into the staging folder, named by their content hash, as the download leaves them.
inline void stage(const std::filesystem::path& folder, const std::vector<GameFile>& files) {
    for (const GameFile& f : files)
        write_test_file(folder / ".launcher" / "staging" / sha256_hex(f.content), f.content);
}

// Keeps every report in the order it was sent.
struct ReportLog {
    std::vector<Report> reports;
    ReportSink sink() {
        return [this](Report r) { reports.push_back(std::move(r)); };
    }
    std::vector<int> percents() const {
        std::vector<int> out;
        for (const Report& r : reports) {
            if (const auto* p = std::get_if<JobProgress>(&r)) out.push_back(p->percent);
        }
        return out;
    }
    // The one final report, which must be the last one sent.
    template <class T>
    const T* final_report() const {
        return reports.empty() ? nullptr : std::get_if<T>(&reports.back());
    }
};

}  // namespace quarn::test

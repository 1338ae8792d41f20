/*
 * Sets up the named pipes through which started test games report and are held, and reads their
 * reports back. The constructor makes a record pipe and, with hold, a hold pipe, keeps its own
 * read-write end of each open, and puts their paths and the exit code in environment variables
 * that started programs inherit. next_record gathers bytes from the record pipe and cuts them into
 * records; release closes the hold end so that held games see the pipe's end. Free helpers copy
 * the game program, write a holding shell script, and look through /proc for unreaped children and
 * live pids.
 */
#include "support/test_game.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "support/scratch.h"

namespace quarn::test {

namespace {

// The destructor unsets all three, so programs started by a later test do not inherit stale pipe
// paths or exit codes.
constexpr const char* kRecordVariable = "QUARN_TEST_GAME_RECORD";
constexpr const char* kHoldVariable = "QUARN_TEST_GAME_HOLD";
constexpr const char* kExitVariable = "QUARN_TEST_GAME_EXIT";

// mkfifo fails when the path already exists, so a pipes folder left by an earlier TestGame makes
// the constructor throw.
void make_pipe(const std::filesystem::path& path) {
    if (::mkfifo(path.c_str(), 0600) != 0) {
        throw std::runtime_error("cannot make the pipe " + path.string());
    }
}

// Opened for reading and writing: the test's own end keeps the pipe open for the games, which
// then neither block in open() nor see its end before the test lets them.
int open_pipe(const std::filesystem::path& path, int flags) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | flags);
    if (fd < 0) throw std::runtime_error("cannot open the pipe " + path.string());
    return fd;
}

// Each line splits at its first space only: "arg -x y" gives key "arg" and value "-x y". A line
// without a space gets an empty value, unknown keys such as "end" are skipped, and a non-numeric
// number makes std::stoi throw.
GameRecord parse_record(std::string_view text) {
    GameRecord record;
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        if (key == "pid") {
            record.pid = std::stoi(value);
        } else if (key == "cwd") {
            record.folder = value;
        } else if (key == "fd") {
            record.descriptors.push_back(std::stoi(value));
        } else if (key == "ignored") {
            record.ignored_signals.push_back(std::stoi(value));
        } else if (key == "blocked") {
            record.blocked_signals.push_back(std::stoi(value));
        } else if (key == "arg") {
            record.arguments.push_back(value);
        }
    }
    return record;
}

}  // namespace

TestGame::TestGame(const std::filesystem::path& pipes, TestGameOptions options) {
    std::filesystem::create_directories(pipes);
    make_pipe(pipes / "record");
    // Non-blocking, so the read in next_record never waits beyond what poll reported.
    record_fd_ = open_pipe(pipes / "record", O_NONBLOCK);
    ::setenv(kRecordVariable, (pipes / "record").c_str(), 1);
    if (options.hold) {
        make_pipe(pipes / "hold");
        // The test never reads this end; it only stays open as the writer that held games wait on,
        // until release closes it.
        hold_fd_ = open_pipe(pipes / "hold", 0);
        ::setenv(kHoldVariable, (pipes / "hold").c_str(), 1);
    } else {
        ::unsetenv(kHoldVariable);
    }
    ::setenv(kExitVariable, std::to_string(options.exit_code).c_str(), 1);
}

TestGame::~TestGame() {
    release();
    ::unsetenv(kRecordVariable);
    ::unsetenv(kHoldVariable);
    ::unsetenv(kExitVariable);
    if (record_fd_ >= 0) ::close(record_fd_);
}

std::optional<GameRecord> TestGame::next_record(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Every record starts with its "pid" line and ends with an "end" line.
        const std::size_t end = pending_.find("\nend\n");
        if (end != std::string::npos) {
            // end + 1 keeps the newline of the last data line, and erasing end + 5 also drops
            // "\nend\n": for "pid 7\nend\n" the match is at 5, "pid 7\n" is parsed and 10
            // characters are erased, leaving whatever followed.
            GameRecord record = parse_record(std::string_view(pending_).substr(0, end + 1));
            pending_.erase(0, end + 5);
            return record;
        }
        // Recomputed each round, so retries after EINTR or after a partial record never stretch
        // the total wait past the timeout.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Bytes of an unfinished record stay in pending_ for a later call.
        if (left.count() <= 0) return std::nullopt;
        pollfd p{record_fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        // A poll interrupted by a signal retries with the time left; any other error gives up.
        if (ready < 0 && errno != EINTR) return std::nullopt;
        if (ready <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(record_fd_, buf, sizeof buf);
        // A failed read is ignored and the loop polls again.
        if (n > 0) pending_.append(buf, static_cast<std::size_t>(n));
    }
}

void TestGame::release() {
    // Setting -1 makes a second call, such as the destructor's, do nothing.
    if (hold_fd_ >= 0) ::close(hold_fd_);
    hold_fd_ = -1;
}

void copy_test_game(const std::filesystem::path& to) {
    std::filesystem::create_directories(to.parent_path());
    // QUARN_TEST_GAME is the program's path, fixed when this file is compiled.
    std::filesystem::copy_file(QUARN_TEST_GAME, to,
                               std::filesystem::copy_options::overwrite_existing);
    // permissions replaces every bit, so the copy ends up 0644 whatever the source had.
    std::filesystem::permissions(
        to, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read | std::filesystem::perms::others_read);
}

void write_test_game_script(const std::filesystem::path& to) {
    // The pipe is opened before the record is written, so that a test that has seen the record
    // may release the script at once.
    write_test_file(to,
                    "#!/bin/sh\n"
                    "exec 3< \"$QUARN_TEST_GAME_HOLD\"\n"
                    "printf 'pid %s\\nend\\n' \"$$\" >> \"$QUARN_TEST_GAME_RECORD\"\n"
                    "exec cat <&3 >/dev/null\n");
}

std::vector<int> zombie_children() {
    std::vector<int> out;
    const std::string self = std::to_string(::getpid());
    std::error_code ec;
    // With the error_code, an unreadable /proc gives an empty list instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        if (!std::getline(in, stat)) continue;  // it ended meanwhile
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        std::string parent;
        rest >> state >> parent;
        // Only zombies whose parent field equals this process's pid count.
        if (state == "Z" && parent == self) out.push_back(std::stoi(name));
    }
    return out;
}

bool process_exists(int pid) {
    // Signal 0 only checks the pid; EPERM means the process exists but belongs to another user,
    // and a zombie still answers.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace quarn::test

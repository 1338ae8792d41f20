#pragma once

// Real places for tests that work on files: a temporary folder per test, mounts that make a
// full or read-only disk real (CI runs as root, where permission bits stop nothing), and a
// running program that the system refuses to open for writing.
//
// Every mount is undone by its owner's destructor, also when the test fails half-way; declare
// a mount after the folder it lives in, so that it is undone before the folder is removed.
// Where the machine does not allow mounting, the factories return nothing and the test skips
// itself:
//
//   TempFolder tmp;
//   auto disk = ScopedMount::tmpfs(tmp.path() / "disk", "size=256k");
//   if (!disk) GTEST_SKIP() << "mounting is not allowed here";

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::test {

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

class ScopedMount {
public:
    // A tmpfs at the folder (created if missing) with mount options such as "size=64k";
    // with `noexec`, no program on it may be run.
    static std::unique_ptr<ScopedMount> tmpfs(const std::filesystem::path& at,
                                              const std::string& options, bool noexec = false);
    // The source (file or folder) mounted over the target, which must already exist.
    static std::unique_ptr<ScopedMount> bind(const std::filesystem::path& source,
                                             const std::filesystem::path& target);

    ~ScopedMount();
    ScopedMount(const ScopedMount&) = delete;
    ScopedMount& operator=(const ScopedMount&) = delete;

    // Mounts it again read-only; true on success.
    bool make_read_only();
    const std::filesystem::path& path() const { return at_; }

private:
    explicit ScopedMount(std::filesystem::path at) : at_(std::move(at)) {}
    std::filesystem::path at_;
    bool bind_ = false;
};

// A copy of a small system program, started from the given path and killed again by the
// destructor. While it runs, the system refuses to open its file for writing.
class RunningProgram {
public:
    static std::unique_ptr<RunningProgram> start(const std::filesystem::path& path);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

private:
    explicit RunningProgram(int pid) : pid_(pid) {}
    int pid_;
};

// fork(), once no other thread of this process is running: each one sleeps in a system call,
// the same over two looks a few milliseconds apart, or the wait has passed two seconds. Only the
// forking thread goes on in the child, and a lock that another thread held at that moment stays
// held there for good; the sanitizers' allocator has no fork handlers of its own, so a child
// forked while a server thread was allocating, or a finished one was ending, hung in its first
// allocation.
int fork_when_quiet();

// The number of threads this process runs now.
std::size_t thread_count();

// A function run in a forked copy of the test process (forked by fork_when_quiet), which ends
// with exit code 0 when the function returns. The destructor kills a child that still runs.
class ChildProcess {
public:
    static std::unique_ptr<ChildProcess> start(const std::function<void()>& body);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int pid() const { return pid_; }
    // Sends SIGKILL and waits; true when the child died of it (it had not ended before).
    bool kill_and_wait();
    // Waits for the child's end; its exit code, or -1 when a signal ended it.
    int wait();

private:
    explicit ChildProcess(int pid) : pid_(pid) {}
    int pid_;
    bool reaped_ = false;
};

// Holds every process that opens the file inside its open() call until the gate is closed,
// through the system's file-access permission events, so that a test can catch another process
// at an exact point of its work. Needs the privilege to watch file systems; none without it.
class OpenGate {
public:
    static std::unique_ptr<OpenGate> on(const std::filesystem::path& file);
    ~OpenGate();
    OpenGate(const OpenGate&) = delete;
    OpenGate& operator=(const OpenGate&) = delete;

    // Waits up to the timeout for a process to open the file; its pid, or -1. The process stays
    // held inside its open() until the gate is destroyed.
    int wait_for_open(int timeout_ms);

private:
    explicit OpenGate(int fd) : fd_(fd) {}
    int fd_;
    std::vector<int> held_;
};

// Sets a file's last-write (and last-access) time, links followed.
void set_modified_time(const std::filesystem::path& path, long long seconds, long nanoseconds = 0);
// Writes a file with the given content, creating the folders above it.
void write_test_file(const std::filesystem::path& path, std::string_view content);
// Writes the file until the disk that holds it has no room left, so that the next write there
// fails as on a full disk; removing the file makes the room again. For a small tmpfs.
inline void fill_disk(const std::filesystem::path& path) {
    std::ofstream out(path, std::ios::binary);
    const std::string block(4096, 'f');
    while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
    }
}
// The content of a file, or "<missing>" when it cannot be read.
std::string read_test_file(const std::filesystem::path& path);
// Every file and folder under the folder, as sorted paths relative to it ('/' separators);
// folders end with '/'.
std::vector<std::string> list_tree(const std::filesystem::path& folder);

// The folder and everything under it as a test can compare it before and after a job: one line
// per entry (links never followed) with its kind, permission bits, size, last-write time and
// content (for a link, its target). The number of names a file has, and its change time, are
// left out: removing a hard link to a file elsewhere changes both of them, and that removal is
// exactly what a job may do. A missing folder is one line that says so.
std::vector<std::string> snapshot_tree(const std::filesystem::path& folder);

}  // namespace quarn::test

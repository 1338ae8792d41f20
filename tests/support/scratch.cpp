/*
 * Test fixtures that change the filesystem or processes around a test and undo the change when
 * they are destroyed. They cover a temporary folder removed with its contents, tmpfs and bind
 * mounts detached lazily, a copy of /bin/sleep kept running under a chosen path, a forked child
 * killed and reaped unless waited for, and a fanotify group that holds open() calls on one file
 * until the group is closed. fork_when_quiet forks only once the process's other threads look
 * idle. The remaining helpers set file times, write and read files, and describe folder trees as
 * sorted strings for comparison in assertions.
 */
#include "support/scratch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/fanotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace quarn::test {

TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quarn-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the name of the folder it
    // created.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::unique_ptr<ScopedMount> ScopedMount::tmpfs(const std::filesystem::path& at,
                                                const std::string& options, bool noexec) {
    std::error_code ec;
    std::filesystem::create_directories(at, ec);
    const unsigned long flags = noexec ? MS_NOEXEC : 0;
    // options go to tmpfs as mount data; a failure, for instance without the privilege to mount,
    // gives nullptr so the caller can skip.
    if (::mount("quarn-test", at.c_str(), "tmpfs", flags, options.c_str()) != 0) return nullptr;
    return std::unique_ptr<ScopedMount>(new ScopedMount(at));
}

std::unique_ptr<ScopedMount> ScopedMount::bind(const std::filesystem::path& source,
                                               const std::filesystem::path& target) {
    if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) return nullptr;
    auto m = std::unique_ptr<ScopedMount>(new ScopedMount(target));
    m->bind_ = true;
    return m;
}

bool ScopedMount::make_read_only() {
    // A bind mount's read-only flag belongs to the mount point and changes only with MS_REMOUNT
    // together with MS_BIND; a tmpfs is remounted read-only as a whole.
    const unsigned long flags = MS_REMOUNT | MS_RDONLY | (bind_ ? MS_BIND : 0);
    return ::mount(nullptr, at_.c_str(), nullptr, flags, nullptr) == 0;
}

ScopedMount::~ScopedMount() {
    // A lazy unmount cannot be refused by a file that a failed test left open.
    ::umount2(at_.c_str(), MNT_DETACH);
}

std::unique_ptr<RunningProgram> RunningProgram::start(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    // The copy runs as "sleep 600", so it stays alive for ten minutes unless the destructor kills
    // it first.
    std::filesystem::copy_file("/bin/sleep", path,
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return nullptr;
    // owner_all gives the copy the execute bit posix_spawn needs.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, ec);
    std::string program = path.string();
    std::string arg = "600";
    char* argv[] = {program.data(), arg.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return nullptr;
    // The file counts as a running program only once the new process has executed it.
    const std::string exe_link = "/proc/" + std::to_string(pid) + "/exe";
    // Up to 2000 tries at 1 ms apart, so at least two seconds; start returns the program even when
    // the link never matched.
    for (int i = 0; i < 2000; ++i) {
        std::error_code link_ec;
        if (std::filesystem::equivalent(exe_link, path, link_ec)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::unique_ptr<RunningProgram>(new RunningProgram(pid));
}

// SIGKILL and then waitpid, so the process is reaped and leaves no zombie behind.
RunningProgram::~RunningProgram() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

namespace {

// The state letter of every thread of this process but the calling one, by thread, from /proc.
std::vector<std::pair<std::string, char>> other_thread_states() {
    // gettid gives the kernel thread id, the same number that names each entry under
    // /proc/self/task.
    const std::string self = std::to_string(::gettid());
    std::vector<std::pair<std::string, char>> states;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string tid = it->path().filename().string();
        if (tid == self) continue;
        // getline, which a thread that ends meanwhile (ESRCH) leaves empty rather than throwing.
        std::ifstream in(it->path() / "stat");
        std::string stat;
        if (!std::getline(in, stat)) continue;
        // "tid (name) state ...": the name may hold spaces and parentheses.
        const std::size_t close = stat.rfind(')');
        // The state follows ") ", so it sits at close + 2: in "123 (a b) S 1", close is 8 and the
        // state 'S' is at 10.
        if (close == std::string::npos || close + 2 >= stat.size()) continue;
        states.emplace_back(tid, stat[close + 2]);
    }
    return states;
}

}  // namespace

// Counts the calling thread too; gives 0 when /proc/self/task cannot be opened.
std::size_t thread_count() {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        ++n;
    }
    return n;
}

int fork_when_quiet() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    auto before = other_thread_states();
    // Forks once two snapshots 3 ms apart are equal and every thread in them is sleeping ('S');
    // with no other threads both snapshots are empty, so it forks after the first sleep.
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        auto now = other_thread_states();
        const bool asleep = std::all_of(now.begin(), now.end(),
                                        [](const auto& thread) { return thread.second == 'S'; });
        if (now == before && asleep) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            // The child may then hang on a lock one of these threads held: say which ran.
            std::fprintf(stderr, "fork_when_quiet: forking while threads run:");
            for (const auto& [tid, state] : now) std::fprintf(stderr, " %s %c", tid.c_str(), state);
            std::fprintf(stderr, "\n");
            break;
        }
        before = std::move(now);
    }
    // Like fork itself: -1 on failure, 0 in the child, the child's pid in the parent.
    return ::fork();
}

std::unique_ptr<ChildProcess> ChildProcess::start(const std::function<void()>& body) {
    const pid_t pid = fork_when_quiet();
    if (pid < 0) return nullptr;
    if (pid == 0) {
        // _exit skips atexit handlers and static destructors, so the child does not tear down
        // state it copied from the test process.
        body();
        ::_exit(0);
    }
    return std::unique_ptr<ChildProcess>(new ChildProcess(pid));
}

ChildProcess::~ChildProcess() {
    // reaped_ keeps the destructor from killing and waiting again for a child that wait() already
    // reaped.
    if (!reaped_) kill_and_wait();
}

bool ChildProcess::kill_and_wait() {
    ::kill(pid_, SIGKILL);
    // True only when the child ended on a signal; a child that had already exited normally gives
    // its exit status, and so false.
    return wait() == -1;
}

int ChildProcess::wait() {
    int status = 0;
    // Only EINTR is retried; any other waitpid failure leaves status at 0, which then reads as
    // exit code 0.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    // -1 for a child ended by a signal, otherwise its exit code.
    if (WIFSIGNALED(status)) return -1;
    return WEXITSTATUS(status);
}

std::unique_ptr<OpenGate> OpenGate::on(const std::filesystem::path& file) {
    // FAN_CLASS_CONTENT is the class that allows permission events; when the group cannot be made,
    // nullptr lets the caller skip.
    const int fd = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    // FAN_OPEN_PERM makes each open() of the file wait until this group answers it or is closed.
    if (::fanotify_mark(fd, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, file.c_str()) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<OpenGate>(new OpenGate(fd));
}

OpenGate::~OpenGate() {
    // Closing the group lets every held open() go on.
    for (int f : held_) ::close(f);
    ::close(fd_);
}

// Returns the pid of the process opening the file, or -1 on timeout. The event's fd goes into
// held_ and no answer is written, so that open() stays blocked until the destructor closes the
// group.
int OpenGate::wait_for_open(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) != 1) return -1;
    alignas(fanotify_event_metadata) char buf[4096];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    // A read shorter than one metadata record holds no complete event.
    if (n < static_cast<ssize_t>(sizeof(fanotify_event_metadata))) return -1;
    const auto* event = reinterpret_cast<const fanotify_event_metadata*>(buf);
    if (event->fd >= 0) held_.push_back(event->fd);
    return event->pid;
}

void set_modified_time(const std::filesystem::path& path, long long seconds, long nanoseconds) {
    timespec times[2];
    times[0].tv_sec = static_cast<time_t>(seconds);
    times[0].tv_nsec = nanoseconds;
    // Access and modification times both get the same value; flags 0 follows a symbolic link to
    // its target.
    times[1] = times[0];
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        throw std::runtime_error("cannot set the time of " + path.string());
}

void write_test_file(const std::filesystem::path& path, std::string_view content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_test_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Returns the marker text instead of throwing, so a missing file shows up readably in an
    // assertion message.
    if (!in) return "<missing>";
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> list_tree(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // lexically_relative: relative() would resolve a link in the listing to its target.
        std::string rel = it->path().lexically_relative(folder).generic_string();
        // is_directory follows links, so the symlink check keeps the trailing '/' for real folders
        // only.
        if (it->is_directory() && !it->is_symlink()) rel += '/';
        out.push_back(rel);
    }
    // Sorting makes the listing independent of the order the directory iterator returns.
    std::sort(out.begin(), out.end());
    return out;
}

namespace {

std::string describe_entry(const std::filesystem::path& path, const std::string& name) {
    struct stat st {};
    // lstat describes a link itself rather than its target.
    if (::lstat(path.c_str(), &st) != 0) return name + " <missing>";
    std::ostringstream line;
    // Masking with 07777 drops the file type bits, so a 0755 file prints "mode=755".
    line << name << " mode=" << std::oct << (st.st_mode & 07777) << std::dec
         << " size=" << st.st_size << " mtime=" << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec;
    if (S_ISLNK(st.st_mode)) {
        line << " link->" << std::filesystem::read_symlink(path).string();
    } else if (S_ISDIR(st.st_mode)) {
        line << " folder";
    } else if (S_ISREG(st.st_mode)) {
        // A regular file's whole content goes into the line, so a change to it changes the
        // snapshot.
        line << " file:" << read_test_file(path);
    } else {
        line << " other";
    }
    return line.str();
}

}  // namespace

std::vector<std::string> snapshot_tree(const std::filesystem::path& folder) {
    // The folder itself comes first as ".", and its mode and time are compared too.
    std::vector<std::string> out{describe_entry(folder, ".")};
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        out.push_back(
            describe_entry(it->path(), it->path().lexically_relative(folder).generic_string()));
    }
    // Sorting from the second entry on keeps "." first.
    std::sort(out.begin() + 1, out.end());
    return out;
}

}  // namespace quarn::test

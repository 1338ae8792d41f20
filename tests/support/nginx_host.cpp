#include "support/nginx_host.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/loopback_server.h"

extern char** environ;

namespace quarn::test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string find_nginx() {
    for (const char* candidate : {"/usr/sbin/nginx", "/usr/bin/nginx", "/usr/local/sbin/nginx"}) {
        if (access(candidate, X_OK) == 0) return candidate;
    }
    return {};
}

// A port that nothing listens on right now. nginx cannot report an ephemeral port it chose, so
// the port is taken from the kernel and handed over; a rare race with another program is met
// by trying again with a new port.
std::uint16_t free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(fd);
        throw std::runtime_error("cannot find a free port");
    }
    close(fd);
    return ntohs(addr.sin_port);
}

int connect_to(std::uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    timeval limit{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    return fd;
}

bool accepts_connections(std::uint16_t port) {
    const int fd = connect_to(port);
    if (fd >= 0) close(fd);
    return fd >= 0;
}

// The body of a GET of `target`, over TLS when asked (the certificate is not checked: this
// only asks our own nginx which configuration it serves), or nothing when there is no answer.
std::optional<std::string> fetch(std::uint16_t port, bool tls, const std::string& target) {
    const int fd = connect_to(port);
    if (fd < 0) return std::nullopt;
    const std::string request =
        "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    std::string answer;
    char buf[4096];
    if (tls) {
        SSL_CTX* context = SSL_CTX_new(TLS_client_method());
        SSL* ssl = context ? SSL_new(context) : nullptr;
        if (ssl && SSL_set_fd(ssl, fd) == 1 && SSL_connect(ssl) == 1 &&
            SSL_write(ssl, request.data(), static_cast<int>(request.size())) > 0) {
            for (int n; (n = SSL_read(ssl, buf, sizeof buf)) > 0;) answer.append(buf, n);
        }
        if (ssl) SSL_free(ssl);
        if (context) SSL_CTX_free(context);
    } else if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(request.size())) {
        for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, n);
    }
    close(fd);
    const std::size_t body = answer.find("\r\n\r\n");
    if (!answer.starts_with("HTTP/1.1 200") || body == std::string::npos) return std::nullopt;
    return answer.substr(body + 4);
}

// The worker processes of an nginx master: its children.
std::vector<int> children_of(int parent) {
    std::vector<int> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        if (!std::getline(in, stat)) continue;
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        int ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent) out.push_back(std::stoi(name));
    }
    return out;
}

// Whether a worker has stopped taking requests on its idle connections: it has ended, or it has
// begun its graceful shutdown, which it shows in its process title right before it closes them.
bool worker_let_go(int pid) {
    // getline, which a worker that ends during the read (ESRCH) leaves empty, not a stream
    // iterator, which would throw.
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string title;
    if (!std::getline(in, title, '\0')) return true;
    return title.empty() || title.find("shutting down") != std::string::npos;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

std::string NginxHost::why_not() {
    return find_nginx().empty() ? "nginx is not installed (scripts/deps.sh test installs it)" : "";
}

std::unique_ptr<NginxHost> NginxHost::start(const Options& options) {
    if (find_nginx().empty()) return nullptr;
    std::unique_ptr<NginxHost> host(new NginxHost);
    host->folder_ = fs::temp_directory_path() / ("quarn-nginx-" + std::to_string(getpid()) + "-" +
                                                 std::to_string(std::random_device{}()));
    fs::create_directories(host->folder_ / "logs");
    host->options_ = options;
    if (options.port != 0) {
        host->port_ = options.port;
        host->restart();
        return host;
    }
    for (int attempt = 0; attempt < 5; ++attempt) {
        host->port_ = free_port();
        if (host->launch()) return host;
    }
    throw std::runtime_error("nginx did not start: " + slurp(host->folder_ / "logs/error.log"));
}

void NginxHost::write_config() const {
    world::NginxSite site;
    site.folder = folder_;
    site.root = options_.root;
    site.port = port_;
    site.tls = options_.tls;
    site.certificate = test_cert_path("server.pem");
    site.certificate_key = test_cert_path("server-key.pem");
    // The worker would otherwise run as nobody, who cannot read a test's private folder.
    if (geteuid() == 0) site.user = "root";
    site.locations = options_.locations;
    site.generation = generation_;
    const fs::path conf = folder_ / "nginx.conf";
    const fs::path temp = folder_ / "nginx.conf.new";
    std::ofstream(temp, std::ios::trunc) << world::nginx_config(site);
    fs::rename(temp, conf);
}

bool NginxHost::launch() {
    write_config();
    const std::string nginx = find_nginx();
    const std::string prefix = folder_.string() + "/";
    const std::string conf_text = (folder_ / "nginx.conf").string();
    std::vector<char*> argv = {const_cast<char*>(nginx.c_str()),     const_cast<char*>("-p"),
                               const_cast<char*>(prefix.c_str()),    const_cast<char*>("-c"),
                               const_cast<char*>(conf_text.c_str()), nullptr};
    // nginx gets a process group of its own, so that a master that does not end on SIGTERM can
    // be killed together with its worker.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, nginx.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) throw std::runtime_error("cannot start " + nginx);
    pid_ = pid;

    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        if (accepts_connections(port_)) return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {  // it ended: most likely the port
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return false;
}

void NginxHost::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (waitpid(pid_, nullptr, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
}

void NginxHost::restart() {
    if (running()) return;
    // The port was free a moment ago; another program that took it meanwhile usually lets it go
    // again soon.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    do {
        if (launch()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (Clock::now() < deadline);
    throw std::runtime_error("nginx did not start again on port " + std::to_string(port_) + ": " +
                             slurp(folder_ / "logs/error.log"));
}

void NginxHost::reload(std::vector<NginxLocation> locations) {
    Options options = options_;
    options.locations = std::move(locations);
    reload(options);
}

void NginxHost::reload(const Options& options) {
    options_.root = options.root;
    options_.locations = options.locations;
    if (!running()) return;
    ++generation_;
    write_config();
    // A client's idle keep-alive connection to an old worker would still be answered under the
    // old configuration, so the reload is done only when new connections get the new one and
    // every old worker has let its idle connections go. Responses under way finish as they
    // began.
    const std::vector<int> old_workers = children_of(pid_);
    kill(pid_, SIGHUP);
    const std::string want = std::to_string(generation_);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    bool loaded = false;
    while (Clock::now() < deadline) {
        loaded = loaded || fetch(port_, options_.tls, "/.nginx-generation") == want;
        if (loaded && std::all_of(old_workers.begin(), old_workers.end(), worker_let_go)) {
            // The title comes a moment before the idle connections are closed.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("nginx did not load its new configuration: " +
                             slurp(folder_ / "logs/error.log"));
}

NginxHost::~NginxHost() {
    stop();
    std::error_code ec;
    fs::remove_all(folder_, ec);
}

std::vector<std::string> NginxHost::requested() const {
    std::vector<std::string> out;
    std::ifstream in(folder_ / "logs" / "access.log");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::vector<ServedRequest> NginxHost::served() const {
    std::vector<ServedRequest> out;
    std::ifstream in(folder_ / "logs" / "served.log");
    for (std::string line; std::getline(in, line);) {
        // <status> <bytes> "<range>" <target>; nginx writes "-" for a missing header and
        // escapes a quotation mark inside one, so the range ends at the next '"'.
        ServedRequest r;
        std::istringstream fields(line);
        fields >> r.status >> r.body_bytes;
        const std::size_t open = line.find('"');
        const std::size_t close = line.find('"', open + 1);
        if (!fields || open == std::string::npos || close == std::string::npos) continue;
        r.range = line.substr(open + 1, close - open - 1);
        if (r.range == "-") r.range.clear();
        r.target = line.substr(std::min(close + 2, line.size()));
        out.push_back(std::move(r));
    }
    return out;
}

std::string NginxHost::url(std::string_view path) const {
    return std::string(options_.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
           "/" + std::string(path);
}

}  // namespace quarn::test

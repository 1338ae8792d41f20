#include "support/nginx_host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/loopback_server.h"

extern char** environ;

namespace quarn::test {

namespace fs = std::filesystem;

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

bool accepts_connections(std::uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

std::string NginxHost::why_not() {
    return find_nginx().empty() ? "nginx is not installed (scripts/deps.sh test installs it)"
                                : "";
}

std::unique_ptr<NginxHost> NginxHost::start(const Options& options) {
    if (find_nginx().empty()) return nullptr;
    std::unique_ptr<NginxHost> host(new NginxHost);
    host->folder_ = fs::temp_directory_path() /
                    ("quarn-nginx-" + std::to_string(getpid()) + "-" +
                     std::to_string(std::random_device{}()));
    fs::create_directories(host->folder_ / "logs");
    host->tls_ = options.tls;
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (host->launch(options)) return host;
    }
    const std::string log = slurp(host->folder_ / "logs" / "error.log");
    throw std::runtime_error("nginx did not start: " + log);
}

bool NginxHost::launch(const Options& options) {
    port_ = free_port();
    const fs::path conf = folder_ / "nginx.conf";
    {
        std::ofstream out(conf, std::ios::trunc);
        const std::string f = folder_.string();
        out << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
            << "pid " << f << "/nginx.pid;\n"
            << "error_log " << f << "/logs/error.log warn;\n"
            << "events { worker_connections 64; }\n"
            << "http {\n"
            << "  log_format targets '$request_uri';\n"
            << "  access_log " << f << "/logs/access.log targets;\n"
            << "  client_body_temp_path " << f << "/body;\n"
            << "  proxy_temp_path " << f << "/proxy;\n"
            << "  fastcgi_temp_path " << f << "/fastcgi;\n"
            << "  uwsgi_temp_path " << f << "/uwsgi;\n"
            << "  scgi_temp_path " << f << "/scgi;\n"
            << "  default_type application/octet-stream;\n"
            << "  server {\n"
            << "    listen 127.0.0.1:" << port_ << (options.tls ? " ssl" : "") << ";\n";
        if (options.tls) {
            out << "    ssl_certificate " << test_cert_path("server.pem") << ";\n"
                << "    ssl_certificate_key " << test_cert_path("server-key.pem") << ";\n";
        }
        out << "    root " << fs::absolute(options.root).string() << ";\n"
            << "    location / { }\n"
            << "  }\n}\n";
    }

    const std::string nginx = find_nginx();
    const std::string prefix = folder_.string() + "/";
    const std::string conf_text = conf.string();
    std::vector<char*> argv = {const_cast<char*>(nginx.c_str()),   const_cast<char*>("-p"),
                               const_cast<char*>(prefix.c_str()),  const_cast<char*>("-c"),
                               const_cast<char*>(conf_text.c_str()), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, nginx.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        throw std::runtime_error("cannot start " + nginx);
    }
    pid_ = pid;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (accepts_connections(port_)) return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {  // it ended: most likely the port
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return false;
}

NginxHost::~NginxHost() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(folder_, ec);
}

std::vector<std::string> NginxHost::requested() const {
    std::vector<std::string> out;
    std::ifstream in(folder_ / "logs" / "access.log");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::string NginxHost::url(std::string_view path) const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + "/" +
           std::string(path);
}

}  // namespace quarn::test

// Times requests of the HTTP client to the loopback test server over HTTPS, in processor time
// of the whole process (client and server): each request on a new connection ("Connection:
// close"), as the session's status requests are, and each on a reused connection. The server's
// share is the same in both, so the difference is what a new connection costs, handshake and
// verification included. Prints the median of several runs of each. It links the test form of
// the built-in values, whose roots hold the test authority of the loopback server.
//
//   https_connect_bench [requests per run]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "net/http_client.h"
#include "support/loopback_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using quarn::test::LoopbackServer;
using quarn::test::Reply;

constexpr int kRuns = 7;

struct Figures {
    double cpu_ms = 0;   // per request
    double wall_ms = 0;  // per request
};

bool fetch(const quarn::HttpClient& client, const quarn::Url& url) {
    auto response = client.send({url, {}}, {});
    if (!response) return false;
    for (;;) {
        auto piece = response->next_piece({});
        if (!piece) return false;
        if (piece->empty()) return true;
    }
}

bool run(const quarn::HttpClient& client, const quarn::Url& url, int requests, Figures& out) {
    const std::clock_t cpu0 = std::clock();
    const auto wall0 = Clock::now();
    for (int i = 0; i < requests; ++i) {
        if (!fetch(client, url)) return false;
    }
    const double cpu = 1000.0 * static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC;
    const double wall = std::chrono::duration<double, std::milli>(Clock::now() - wall0).count();
    out = {cpu / requests, wall / requests};
    return true;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int requests = argc > 1 ? std::atoi(argv[1]) : 50;
    if (requests <= 0) {
        std::fprintf(stderr, "usage: https_connect_bench [requests per run]\n");
        return 2;
    }
    LoopbackServer server(LoopbackServer::Options{LoopbackServer::Tls::trusted});
    auto closing = Reply::text("ok");
    closing.close_connection = true;
    server.route("/new", closing);
    server.route("/reused", Reply::text("ok"));
    auto client = quarn::HttpClient::create({});
    if (!client) {
        std::fprintf(stderr, "no client\n");
        return 1;
    }
    struct Case {
        const char* name;
        const char* target;
    };
    for (const Case c : {Case{"new connection", "/new"}, Case{"reused connection", "/reused"}}) {
        auto url = quarn::parse_url(server.url(c.target));
        if (!url || !fetch(*client, *url)) {  // warm-up: the client's first connection
            std::fprintf(stderr, "request to %s failed\n", c.target);
            return 1;
        }
        std::vector<double> cpu, wall;
        for (int r = 0; r < kRuns; ++r) {
            Figures f;
            if (!run(*client, *url, requests, f)) {
                std::fprintf(stderr, "request to %s failed\n", c.target);
                return 1;
            }
            cpu.push_back(f.cpu_ms);
            wall.push_back(f.wall_ms);
        }
        std::printf(
            "%-18s  cpu %7.3f ms/request  wall %7.3f ms/request  (median of %d runs of %d)\n",
            c.name, median(cpu), median(wall), kRuns, requests);
    }
    std::printf("connections accepted by the server: %zu\n", server.connections());
    return 0;
}

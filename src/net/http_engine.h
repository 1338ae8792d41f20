#pragma once

// The machinery behind HttpClient (internal to src/net): one curl multi handle per client,
// driven by one thread of its own, and the state of each transfer shared between that thread
// and the consumer that pulls the transfer's head and body.
//
// Why one thread per client, and not a multi handle on each calling thread with a shared
// connection cache: the download job pulls several files of one client from several threads at
// once, and libcurl does not support sharing connections (CURLSH with CURL_LOCK_DATA_CONNECT)
// between concurrent threads. Easy handles of one multi handle share its connection cache by
// design, so consecutive and parallel requests reuse idle connections, and every curl call
// happens on the engine's thread.
//
// The consumer never calls curl. It waits on its transfer's condition variable, with its stop
// token and its deadline, for curl's callbacks (run on the engine thread) to hand over the head
// or the next piece. The callbacks only note that there is news; the engine wakes each consumer
// with news once, when its round of curl calls is over, so that a small answer whose head, body
// and end come in one round costs its consumer one wake-up rather than three. A stop therefore wakes that wait at once; the consumer then posts the
// transfer's end to the engine and wakes the engine's curl_multi_poll with curl_multi_wakeup, so
// the connection is dropped within milliseconds as well.
//
// Hand-off: curl reads up to kReadSize bytes of a body at a time, and the body callback appends
// them to one buffer of the transfer. The consumer takes everything gathered so far in one go,
// swapping the buffer for its own emptied one, so that no piece is allocated or copied twice and
// a consumer that keeps up is woken once for each read rather than for every 16 KiB (curl's
// default read size). The callback wakes the consumer only when it waits.
//
// Back-pressure: the body callback keeps at most kQueueLimit bytes waiting for the consumer and
// answers CURL_WRITEFUNC_PAUSE beyond that; curl then reads nothing more of that transfer. When
// the consumer takes the bytes of a paused transfer it posts a resume, and the engine calls
// curl_easy_pause(CURLPAUSE_CONT) on its own thread, as curl requires.
//
// Trust: the built-in roots are parsed once per process into one OpenSSL certificate store, and
// every new TLS connection is handed that store (CURLOPT_SSL_CTX_FUNCTION). Handing curl the
// PEM text instead (CURLOPT_CAINFO_BLOB) would make it parse the whole bundle again for every
// new connection, since curl keeps a built store only for a bundle file, never for a blob: tens
// of milliseconds of processor time for each request that opens a connection.

#include <curl/curl.h>
#include <openssl/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "net/http_client.h"

namespace quarn::http_detail {

using Clock = std::chrono::steady_clock;

// One request on its way: set up by the consumer, then driven by the engine thread.
struct Transfer {
    Transfer() = default;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer();

    // The curl side. Only the engine thread touches these once the transfer has been posted;
    // it releases them when the transfer ends. The destructor frees them for a transfer that
    // never reached the engine.
    CURL* easy = nullptr;
    curl_slist* header_list = nullptr;

    std::mutex mutex;  // guards every member below
    std::condition_variable_any changed;
    // When the connection became ready for the request (TLS agreed), new or reused.
    std::optional<Clock::time_point> connected_at;
    bool head_complete = false;
    int status = 0;
    std::vector<HttpHeader> headers;
    std::size_t read_ahead = 0;     // at most this many body bytes wait (one read more if none)
    std::string body;               // body bytes delivered and not yet taken by the consumer
    bool consumer_waiting = false;  // the consumer waits for body bytes or the end
    // The head or body bytes the consumer waits for came in this round of the engine, which
    // wakes the consumer once when the round is over.
    bool news = false;
    bool paused = false;            // the body callback answered CURL_WRITEFUNC_PAUSE
    bool resume_asked = false;      // a resume is posted and not yet carried out
    bool finished = false;          // curl is done with it (or it was dropped)
    CURLcode result = CURLE_OK;
};

enum class WaitEnd { ready, cancelled, timedOut };

// Waits, with the transfer's mutex held by `lock`, until ready() holds, the stop token fires or
// the deadline (if any) passes; ready wins a tie.
template <class Ready>
WaitEnd wait_for(Transfer& t, std::unique_lock<std::mutex>& lock, std::stop_token stop,
                 std::optional<Clock::time_point> deadline, Ready ready) {
    bool ok = deadline ? t.changed.wait_until(lock, stop, *deadline, ready)
                       : t.changed.wait(lock, stop, ready);
    if (ok) return WaitEnd::ready;
    return stop.stop_requested() ? WaitEnd::cancelled : WaitEnd::timedOut;
}

struct StoreFree {
    void operator()(X509_STORE* store) const;
};
using StorePtr = std::unique_ptr<X509_STORE, StoreFree>;

// Makes a certificate store of every certificate in `pem`, with the chain building that curl
// sets up on a store it fills itself. Null when the text cannot be read, holds anything but
// certificates, or holds none: the roots are built in, so any of these is a fault of the
// build, and a store that trusts less than the text says must not pass for the built-in roots.
StorePtr make_root_store(std::string_view pem);

// The error of a transfer that curl ended with `code`, before or after its head.
HttpError classify(CURLcode code, bool after_head);

// Runs the body of a curl callback and answers `on_error` when it throws. libcurl is C: an
// exception that unwound through it would skip its clean-up and end the program, so every
// callback's body runs through this (in practice only bad_alloc can be thrown).
template <class R, class Body>
R catch_for_curl(R on_error, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return on_error;
    }
}

class Engine {
public:
    // The most body bytes curl reads from a connection at a time (CURLOPT_BUFFERSIZE), unless a
    // request asks for less to wait.
    static constexpr std::size_t kReadSize = 256 * 1024;
    // The least a request's read-ahead is taken as: curl refuses a smaller read buffer than 1 KiB.
    static constexpr std::size_t kMinReadAhead = 16 * 1024;
    // At most this many body bytes wait for the consumer before curl is paused (one read more
    // is let in when nothing waits, whatever its size).
    static constexpr std::size_t kQueueLimit = 1024 * 1024;
    // How many emptied body buffers the engine keeps for later transfers.
    static constexpr std::size_t kSpareBuffers = 8;

    // Null when curl cannot be set up, the built-in roots cannot be made into a certificate
    // store, or the engine's thread cannot be started.
    static std::shared_ptr<Engine> create(HttpClientOptions options);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    const HttpClientOptions& options() const { return options_; }

    // Sets up a GET of `url` with the extra headers and hands it to the engine thread; at most
    // `read_ahead` body bytes (kQueueLimit when 0) wait for the consumer. Null when curl refuses
    // the setup.
    std::shared_ptr<Transfer> start(const std::string& url, const std::vector<HttpHeader>& headers,
                                    std::size_t read_ahead);
    // Asks the engine thread to let a paused transfer read again.
    void resume(std::shared_ptr<Transfer> transfer);
    // Asks the engine thread to end a transfer that nobody reads any more.
    void abandon(std::shared_ptr<Transfer> transfer);
    // Keeps the emptied body buffer of a transfer that curl has finished with, for the body of
    // a later one; small buffers, very large ones and those beyond the few kept are dropped.
    void give_back(std::string buffer);

private:
    enum class Op { add, resume, abandon };
    struct Command {
        Op op;
        std::shared_ptr<Transfer> transfer;
    };

    Engine(HttpClientOptions options, CURLM* multi, X509_STORE* roots);
    void post(Op op, std::shared_ptr<Transfer> transfer);
    void run();
    void apply(Command& command);
    void collect_finished();
    // Wakes the consumers of the transfers with news from this round.
    void wake_consumers();
    void release(Transfer* transfer, CURLcode result);

    const HttpClientOptions options_;
    CURLM* const multi_;
    // The store of the built-in roots, shared by every engine; it lives as long as the process.
    X509_STORE* const roots_;

    std::mutex mutex_;  // guards commands_, stopping_ and spare_
    std::vector<Command> commands_;
    bool stopping_ = false;
    // Body buffers of ended transfers. A new transfer starts with one of them, so that its bytes
    // land in memory that is already mapped: growing a fresh buffer for every file cost the
    // engine thread a page fault per 4 KiB and a copy at each doubling.
    std::vector<std::string> spare_;

    // Transfers in the multi handle, by the address kept in CURLOPT_PRIVATE. Engine thread only.
    std::unordered_map<Transfer*, std::shared_ptr<Transfer>> active_;

    std::jthread thread_;  // started by create(); joined by the destructor
};

}  // namespace quarn::http_detail

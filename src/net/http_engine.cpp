#include "net/http_engine.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <climits>
#include <string_view>
#include <utility>

#include "core/thread.h"
#include "net/built_in_roots.h"

namespace quarn::http_detail {
namespace {

// How long the engine thread sleeps in curl_multi_poll when nothing happens; curl shortens it
// for its own timers and curl_multi_wakeup ends it early, so this only bounds idle wake-ups.
constexpr int kIdlePollMs = 1000;

void init_curl_once() {
    // curl_global_init is not safe to race with other curl calls; a function-local static
    // runs it exactly once, before the first client exists.
    static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)result;
}

// Whether curl does its TLS with OpenSSL: only then is the context that
// CURLOPT_SSL_CTX_FUNCTION hands over an SSL_CTX.
bool curl_uses_openssl() {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    return info && info->ssl_version && std::string_view(info->ssl_version).starts_with("OpenSSL/");
}

// The store of the built-in roots, built on first use and kept for the process; null when it
// cannot be built (and then for good, since the text it comes from does not change).
X509_STORE* built_in_root_store() {
    static const StorePtr store = curl_uses_openssl() ? make_root_store(built_in_roots()) : nullptr;
    return store.get();
}

// Hands the store of the built-in roots to the TLS context of a new connection, in place of
// the empty one curl made for it (no bundle, file or folder is named). The context takes a
// reference of its own, so the connection never depends on when the store is released.
CURLcode use_root_store(CURL*, void* ssl_ctx, void* roots) noexcept {
    return catch_for_curl(CURLE_SSL_CACERT_BADFILE, [&] {
        if (!ssl_ctx || !roots) return CURLE_SSL_CACERT_BADFILE;
        SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(roots));
        return CURLE_OK;
    });
}

std::string_view trim_field(std::string_view s) {
    while (!s.empty() &&
           (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

// Notes when the connection is ready for the request: new and through its TLS handshake, or
// reused. The wait for the head's read timeout starts there; it looks at this time by itself.
int on_connected(void* user, char*, char*, int, int) noexcept {
    return catch_for_curl(CURL_PREREQFUNC_ABORT, [&] {
        auto* t = static_cast<Transfer*>(user);
        std::lock_guard lock(t->mutex);
        t->connected_at = Clock::now();
        return CURL_PREREQFUNC_OK;
    });
}

// Receives the head line by line. The head is complete at the empty line that ends a final
// (non-1xx) status; lines after that are trailers of a chunked body and are not kept.
std::size_t take_header_line(Transfer* t, std::string_view line) {
    std::lock_guard lock(t->mutex);
    if (t->head_complete) return line.size();
    if (line.substr(0, 5) == "HTTP/") {
        t->headers.clear();
    } else if (line == "\r\n" || line == "\n") {
        long code = 0;
        curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
        if (code >= 200) {
            t->status = static_cast<int>(code);
            t->head_complete = true;
            t->news = true;
        } else {
            t->headers.clear();  // an interim 1xx head
        }
    } else if ((line.front() == ' ' || line.front() == '\t') && !t->headers.empty()) {
        // An obsolete folded line continues the previous field.
        t->headers.back().value += ' ';
        t->headers.back().value += trim_field(line);
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        t->headers.push_back({std::string(trim_field(line.substr(0, colon))),
                              std::string(trim_field(line.substr(colon + 1)))});
    }
    return line.size();
}

std::size_t on_header(char* data, std::size_t, std::size_t size, void* user) noexcept {
    // Any answer but `size` makes curl end the transfer with a write error.
    return catch_for_curl(std::size_t{0}, [&] {
        return take_header_line(static_cast<Transfer*>(user), std::string_view(data, size));
    });
}

std::size_t take_body_piece(Transfer* t, const char* data, std::size_t size) {
    std::lock_guard lock(t->mutex);
    if (!t->body.empty() && t->body.size() + size > t->read_ahead) {
        // curl keeps this data and hands it over again once the transfer is resumed.
        t->paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    if (size > 0) {
        t->body.append(data, size);
        if (t->consumer_waiting) t->news = true;
    }
    return size;
}

std::size_t on_body(char* data, std::size_t, std::size_t size, void* user) noexcept {
    return catch_for_curl(std::size_t{CURL_WRITEFUNC_ERROR}, [&] {
        return take_body_piece(static_cast<Transfer*>(user), data, size);
    });
}

}  // namespace

void StoreFree::operator()(X509_STORE* store) const {
    X509_STORE_free(store);
}

StorePtr make_root_store(std::string_view pem) {
    if (pem.empty() || pem.size() > static_cast<std::size_t>(INT_MAX)) return nullptr;
    StorePtr store(X509_STORE_new());
    if (!store) return nullptr;
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) return nullptr;
    STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    bool ok = infos != nullptr && sk_X509_INFO_num(infos) > 0;
    for (int i = 0; ok && i < sk_X509_INFO_num(infos); ++i) {
        // A key or a revocation list comes in the entry of the certificate before it.
        const X509_INFO* info = sk_X509_INFO_value(infos, i);
        ok = info->x509 != nullptr && info->x_pkey == nullptr && info->crl == nullptr &&
             X509_STORE_add_cert(store.get(), info->x509) == 1;
    }
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
    // Reading to the end of the text leaves a "no start line" error behind; it must not be
    // taken for the cause of a later failure on this thread.
    ERR_clear_error();
    if (!ok) return nullptr;
    // The chain building that curl sets up on a store it fills itself (trusted certificates
    // first, and a chain may end at any certificate of the store, which curl allows unless told
    // otherwise), so that handing this store over changes nothing in what is trusted.
    if (X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN) !=
        1) {
        return nullptr;
    }
    return store;
}

Transfer::~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (header_list) curl_slist_free_all(header_list);
}

HttpError classify(CURLcode code, bool after_head) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return HttpError::timeout;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
            return after_head ? HttpError::brokenBody : HttpError::connectFailed;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_USE_SSL_FAILED:
            return after_head ? HttpError::brokenBody : HttpError::tls;
        default:
            return after_head ? HttpError::brokenBody : HttpError::failed;
    }
}

std::shared_ptr<Engine> Engine::create(HttpClientOptions options) {
    init_curl_once();
    X509_STORE* roots = built_in_root_store();
    if (!roots) return nullptr;
    CURLM* multi = curl_multi_init();
    if (!multi) return nullptr;
    std::shared_ptr<Engine> engine(new Engine(std::move(options), multi, roots));
    // The thread only ever uses the engine, which outlives it: the destructor joins it.
    auto thread = start_thread([raw = engine.get()] { raw->run(); });
    if (!thread) return nullptr;
    engine->thread_ = std::move(*thread);
    return engine;
}

Engine::Engine(HttpClientOptions options, CURLM* multi, X509_STORE* roots)
    : options_(std::move(options)), multi_(multi), roots_(roots) {}

Engine::~Engine() {
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        curl_multi_wakeup(multi_);
        thread_.join();
    }
    curl_multi_cleanup(multi_);
}

std::shared_ptr<Transfer> Engine::start(const std::string& url,
                                        const std::vector<HttpHeader>& headers,
                                        std::size_t read_ahead) {
    auto t = std::make_shared<Transfer>();
    t->read_ahead =
        read_ahead == 0 ? kQueueLimit : std::clamp(read_ahead, kMinReadAhead, kQueueLimit);
    const std::size_t read_size = std::min(kReadSize, t->read_ahead);
    t->easy = curl_easy_init();
    if (!t->easy) return nullptr;
    {
        std::lock_guard lock(mutex_);
        if (!spare_.empty()) {
            t->body = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    for (const auto& h : headers) {
        // "Name;" is curl's way to send a field with an empty value; "Name:" would remove it.
        std::string line = h.name + (h.value.empty() ? ";" : ": " + h.value);
        curl_slist* grown = curl_slist_append(t->header_list, line.c_str());
        if (!grown) return nullptr;
        t->header_list = grown;
    }

    CURL* e = t->easy;
    bool ok = curl_easy_setopt(e, CURLOPT_URL, url.c_str()) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              // One transfer per connection: pausing a transfer that the consumer does not read
              // then never holds back another one, as it could on a shared HTTP/2 connection.
              curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_1_1}) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_BUFFERSIZE, static_cast<long>(read_size)) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                               static_cast<long>(options_.connect_timeout.count())) == CURLE_OK &&
              // Trust the built-in roots and nothing else: no bundle file, no certificate folder;
              // each new connection gets the store of the roots, parsed once.
              curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, use_root_store) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, roots_) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_CAINFO, nullptr) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_CAPATH, nullptr) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, on_connected) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_PREREQDATA, t.get()) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get()) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get()) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_PRIVATE, t.get()) == CURLE_OK &&
              (options_.user_agent.empty() ||
               curl_easy_setopt(e, CURLOPT_USERAGENT, options_.user_agent.c_str()) == CURLE_OK);
    if (!ok) return nullptr;
    post(Op::add, t);
    return t;
}

void Engine::resume(std::shared_ptr<Transfer> transfer) {
    post(Op::resume, std::move(transfer));
}

void Engine::abandon(std::shared_ptr<Transfer> transfer) {
    post(Op::abandon, std::move(transfer));
}

void Engine::give_back(std::string buffer) {
    // A buffer smaller than one read is not worth keeping, and one that grew past the queue's
    // bound (a read that came while nothing waited) is not kept either.
    if (buffer.capacity() < kReadSize || buffer.capacity() > 2 * kQueueLimit) return;
    buffer.clear();
    std::lock_guard lock(mutex_);
    if (spare_.size() < kSpareBuffers) spare_.push_back(std::move(buffer));
}

void Engine::post(Op op, std::shared_ptr<Transfer> transfer) {
    {
        std::lock_guard lock(mutex_);
        commands_.push_back({op, std::move(transfer)});
    }
    curl_multi_wakeup(multi_);
}

void Engine::run() {
    std::vector<Command> commands;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
            commands.swap(commands_);
        }
        for (auto& c : commands) apply(c);
        commands.clear();
        int running = 0;
        curl_multi_perform(multi_, &running);
        collect_finished();
        wake_consumers();
        curl_multi_poll(multi_, nullptr, 0, kIdlePollMs, nullptr);
    }
    // The client is gone, and with it every response: nobody waits for these any more.
    while (!active_.empty()) release(active_.begin()->first, CURLE_ABORTED_BY_CALLBACK);
}

void Engine::apply(Command& c) {
    Transfer* t = c.transfer.get();
    switch (c.op) {
        case Op::add:
            if (curl_multi_add_handle(multi_, t->easy) == CURLM_OK) {
                active_.emplace(t, std::move(c.transfer));
            } else {
                std::lock_guard lock(t->mutex);
                t->finished = true;
                t->result = CURLE_FAILED_INIT;
                t->changed.notify_all();
            }
            break;
        case Op::resume:
            if (active_.count(t)) {
                {
                    std::lock_guard lock(t->mutex);
                    t->paused = false;
                    t->resume_asked = false;
                }
                // Hands the data curl kept back to on_body at once, which may pause again.
                curl_easy_pause(t->easy, CURLPAUSE_CONT);
            }
            break;
        case Op::abandon:
            if (active_.count(t)) release(t, CURLE_ABORTED_BY_CALLBACK);
            break;
    }
}

void Engine::collect_finished() {
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
        if (m->msg != CURLMSG_DONE) continue;
        // The message lives in curl's memory until the handle is removed: copy it out first.
        CURL* easy = m->easy_handle;
        CURLcode result = m->data.result;
        char* priv = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &priv);
        release(reinterpret_cast<Transfer*>(priv), result);
    }
}

void Engine::wake_consumers() {
    for (auto& [t, kept] : active_) {
        std::lock_guard lock(t->mutex);
        if (!t->news) continue;
        t->news = false;
        t->changed.notify_all();
    }
}

void Engine::release(Transfer* t, CURLcode result) {
    auto it = active_.find(t);
    if (it == active_.end()) return;
    auto keep = std::move(it->second);
    active_.erase(it);
    // A transfer that ran to its end leaves its connection in the multi handle's cache for
    // the next request; one that is cut short takes its connection with it.
    curl_multi_remove_handle(multi_, t->easy);
    curl_easy_cleanup(t->easy);
    curl_slist_free_all(t->header_list);
    std::lock_guard lock(t->mutex);
    t->easy = nullptr;
    t->header_list = nullptr;
    t->finished = true;
    t->result = result;
    t->changed.notify_all();
}

}  // namespace quarn::http_detail

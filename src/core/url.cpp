/*
 * Parses URL text into a Url in the manner of the URL Standard's basic parser. parse_url decodes
 * the UTF-8 input to code points and trims it. UrlParser then walks those code points with a
 * position that states may move back, so a later state rereads the same code point, or forward, to
 * skip one. One buffer collects the scheme, user information, host, port or path segment in turn.
 * The Url accessors at the end turn the parsed fields back into text.
 */
#include "core/url.h"

#include <string>

#include "core/url_encoding.h"
#include "core/url_host.h"

namespace quarn {

using url_detail::append_percent_encoded;
using url_detail::append_utf8;
using url_detail::ascii_lower;
using url_detail::EncodeSet;
using url_detail::is_ascii_alpha;
using url_detail::is_ascii_digit;

namespace {

// A scheme that the parser treats specially, with the port that is dropped when given explicitly;
// file has none.
struct SpecialScheme {
    std::string_view name;
    std::optional<std::uint16_t> default_port;
};

// Membership in this table is all that makes a URL special, through is_special.
constexpr SpecialScheme kSpecialSchemes[] = {
    {"ftp", 21}, {"file", std::nullopt}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443},
};

const SpecialScheme* find_special(std::string_view scheme) {
    for (const SpecialScheme& s : kSpecialSchemes)
        if (s.name == scheme) return &s;
    return nullptr;
}

// Two characters, an ASCII letter then ':' or '|', as in "C|".
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) &&
           (s[1] == ':' || s[1] == '|');
}

// Only the ':' form counts as normalised; path_state rewrites '|' to ':' for the first file
// segment.
bool is_normalized_windows_drive_letter(std::string_view s) {
    return is_windows_drive_letter(s) && s[1] == ':';
}

bool is_single_dot_segment(std::string_view s) {
    // Percent-encoded dots count as dots, in either case: "%2E" is a single-dot segment.
    return s == "." || equals_ascii_ignoring_case(s, "%2e");
}

bool is_double_dot_segment(std::string_view s) {
    // Every mix of '.' and "%2e" in two characters counts, such as ".%2E".
    return s == ".." || equals_ascii_ignoring_case(s, ".%2e") || equals_ascii_ignoring_case(s, "%2e.") ||
           equals_ascii_ignoring_case(s, "%2e%2e");
}

// Covers the C0 controls U+0000 to U+001F and the space U+0020.
bool is_c0_control_or_space(char32_t c) { return c <= 0x20; }

UrlHost empty_host() { return UrlHost{HostKind::empty, {}, 0, {}}; }

}  // namespace

// The basic URL parser of the URL Standard, run without a state override: one pass over the
// input's code points through the standard's states, with a pointer that some states move back
// so that the next state sees the same code point again.
class UrlParser {
public:
    // A null base means only absolute URLs can be parsed; relative input then fails in
    // no_scheme_state.
    UrlParser(std::u32string input, const Url* base) : in_(std::move(input)), base_(base) {}

    std::optional<Url> run();

private:
    enum class State {
        scheme_start, scheme, no_scheme, special_relative_or_authority, path_or_authority,
        relative, relative_slash, special_authority_slashes, special_authority_ignore_slashes,
        authority, host, port, file, file_slash, file_host, path_start, path, opaque_path,
        query, fragment,
    };
    // Above every code point, so it never equals a real input character; at() returns it for any
    // position outside the input.
    static constexpr char32_t kEof = 0xFFFFFFFF;

    char32_t at(std::ptrdiff_t i) const {
        const auto index = static_cast<std::size_t>(i);
        // A negative position, left by reconsume_in at the start, also reads as kEof.
        return i >= 0 && index < in_.size() ? in_[index] : kEof;
    }
    // Whether the code points after the current one start with prefix.
    bool remaining_starts_with(std::u32string_view prefix) const {
        const auto next = static_cast<std::size_t>(p_ + 1);
        // When p_ is at the end, next is past the size and the result is false, so substr is never
        // given an out-of-range start.
        return next <= in_.size() && std::u32string_view(in_).substr(next).starts_with(prefix);
    }
    // Whether the input from position i on starts with a Windows drive letter followed by the
    // end or a delimiter ("C:", "c|/x"), the form that a file URL keeps at the root.
    bool starts_with_windows_drive_letter(std::ptrdiff_t i) const {
        const char32_t a = at(i);
        const char32_t b = at(i + 1);
        // "C:x" is not a drive letter here, because the third character must be the end or a
        // delimiter.
        if (a == kEof || !is_ascii_alpha(a) || (b != ':' && b != '|')) return false;
        const char32_t c = at(i + 2);
        return c == kEof || c == '/' || c == '\\' || c == '?' || c == '#';
    }
    // Depends on url_.scheme_, so it only means something once a scheme has been set.
    bool special() const { return url_.is_special(); }
    void shorten_path();
    void copy_authority_from_base() {
        // Only called where base_ is non-null: relative states are reached only after
        // no_scheme_state has checked the base.
        url_.username_ = base_->username_;
        url_.password_ = base_->password_;
        url_.host_ = base_->host_;
        url_.port_ = base_->port_;
    }
    // Moves to state without consuming c: the next step sees the same code point again.
    void reconsume_in(State state) {
        state_ = state;
        // run() then increments p_ back to the same position, so the new state sees c again.
        --p_;
    }
    void start_query() {
        // emplace leaves an empty but present query, so href writes "?" even though search()
        // returns an empty string.
        url_.query_.emplace();
        state_ = State::query;
    }
    void start_fragment() {
        url_.fragment_.emplace();
        state_ = State::fragment;
    }

    // Each state handles the code point c at p_; false means the input is not a URL.
    bool step(char32_t c);
    bool scheme_state(char32_t c);
    bool no_scheme_state(char32_t c);
    void relative_state(char32_t c);
    bool authority_state(char32_t c);
    bool host_state(char32_t c);
    bool port_state(char32_t c);
    void file_state(char32_t c);
    bool file_host_state(char32_t c);
    void path_start_state(char32_t c);
    void path_state(char32_t c);
    void opaque_path_state(char32_t c);

    std::u32string in_;
    const Url* base_;
    Url url_;
    State state_ = State::scheme_start;
    std::ptrdiff_t p_ = 0;
    // Holds UTF-8 bytes, while buffer_code_points_ counts code points, so authority_state can move
    // p_ back over the buffer in code points.
    std::string buffer_;
    std::size_t buffer_code_points_ = 0;
    bool at_sign_seen_ = false;
    // While this is set, a ':' belongs to a bracketed IPv6 host rather than starting the port.
    bool inside_brackets_ = false;
    // Set at the first ':' of the user information, which is where the username ends and the
    // password begins.
    bool password_token_seen_ = false;

    void buffer_append(char32_t c) {
        append_utf8(buffer_, c);
        ++buffer_code_points_;
    }
    void buffer_clear() {
        buffer_.clear();
        buffer_code_points_ = 0;
    }
};

void UrlParser::shorten_path() {
    auto& path = url_.path_;
    if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0]))
        return;
    if (!path.empty()) path.pop_back();
}

std::optional<Url> UrlParser::run() {
    for (;;) {
        if (!step(at(p_))) return std::nullopt;
        // One step runs with kEof at the end. A state that reconsumes at the end moves p_ back,
        // and the kEof step then repeats in the new state.
        if (p_ >= 0 && static_cast<std::size_t>(p_) >= in_.size()) break;
        ++p_;
    }
    return std::move(url_);
}

bool UrlParser::step(char32_t c) {
    switch (state_) {
    case State::scheme_start:
        // The first letter starts the scheme, lower-cased; any other first character means there
        // is no scheme.
        if (is_ascii_alpha(c)) {
            buffer_append(ascii_lower(c));
            state_ = State::scheme;
        } else {
            reconsume_in(State::no_scheme);
        }
        return true;
    case State::scheme:
        return scheme_state(c);
    case State::no_scheme:
        return no_scheme_state(c);
    case State::special_relative_or_authority:
        // After a special scheme equal to the base's, "//" starts an authority and both slashes
        // are consumed; anything else, as in "http:x", is relative to the base.
        if (c == '/' && remaining_starts_with(U"/")) {
            state_ = State::special_authority_ignore_slashes;
            ++p_;
        } else {
            reconsume_in(State::relative);
        }
        return true;
    case State::path_or_authority:
        // scheme_state has already consumed the first slash, so c is the character after it.
        if (c == '/') {
            state_ = State::authority;
        } else {
            reconsume_in(State::path);
        }
        return true;
    case State::relative:
        relative_state(c);
        return true;
    case State::relative_slash:
        if (special() && (c == '/' || c == '\\')) {
            state_ = State::special_authority_ignore_slashes;
        } else if (c == '/') {
            state_ = State::authority;
        } else {
            copy_authority_from_base();
            reconsume_in(State::path);
        }
        return true;
    case State::special_authority_slashes:
        state_ = State::special_authority_ignore_slashes;
        // Both slashes are consumed when present; otherwise c is reread, so a missing slash is
        // tolerated.
        if (c == '/' && remaining_starts_with(U"/"))
            ++p_;
        else
            --p_;
        return true;
    case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
            reconsume_in(State::authority);
        }
        return true;
    case State::authority:
        return authority_state(c);
    case State::host:
        return host_state(c);
    case State::port:
        return port_state(c);
    case State::file:
        file_state(c);
        return true;
    case State::file_slash:
        if (c == '/' || c == '\\') {
            state_ = State::file_host;
        } else {
            // A host-less file path such as "/x" keeps the base's host, and the base's drive
            // letter unless the input names its own drive.
            if (base_ != nullptr && base_->scheme_ == "file") {
                url_.host_ = base_->host_;
                if (!starts_with_windows_drive_letter(p_) && !base_->path_.empty() &&
                    is_normalized_windows_drive_letter(base_->path_[0]))
                    url_.path_.push_back(base_->path_[0]);
            }
            reconsume_in(State::path);
        }
        return true;
    case State::file_host:
        return file_host_state(c);
    case State::path_start:
        path_start_state(c);
        return true;
    case State::path:
        path_state(c);
        return true;
    case State::opaque_path:
        opaque_path_state(c);
        return true;
    case State::query:
        if (c == '#') {
            start_fragment();
        } else if (c != kEof) {
            // Special schemes percent-encode a different set in the query than other schemes do.
            append_percent_encoded(*url_.query_, c,
                                   special() ? EncodeSet::special_query : EncodeSet::query);
        }
        return true;
    case State::fragment:
        if (c != kEof) append_percent_encoded(*url_.fragment_, c, EncodeSet::fragment);
        return true;
    }
    return false;
}

bool UrlParser::scheme_state(char32_t c) {
    // Scheme characters are collected lower-cased, so "HTTP" becomes "http".
    if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
        buffer_append(ascii_lower(c));
        return true;
    }
    if (c != ':') {
        // Not a scheme after all: read the input again from its start as a relative reference.
        buffer_clear();
        state_ = State::no_scheme;
        // p_ is set to -1 because run() increments it before the next step, so that step sees the
        // first code point; "a/b" is reparsed this way.
        p_ = -1;
        return true;
    }
    // The scheme is stored before special() is asked, since special() reads it.
    url_.scheme_ = buffer_;
    buffer_clear();
    if (url_.scheme_ == "file") {
        state_ = State::file;
    } else if (special() && base_ != nullptr && base_->scheme_ == url_.scheme_) {
        state_ = State::special_relative_or_authority;
    } else if (special()) {
        state_ = State::special_authority_slashes;
    } else if (remaining_starts_with(U"/")) {
        state_ = State::path_or_authority;
        ++p_;
    } else {
        // A non-special scheme without a slash gets an opaque path, a single segment that
        // opaque_path_state fills.
        url_.opaque_path_ = true;
        url_.path_.assign(1, std::string());
        state_ = State::opaque_path;
    }
    return true;
}

bool UrlParser::no_scheme_state(char32_t c) {
    // Without a base nothing relative can resolve. Against a base with an opaque path only a
    // fragment is allowed, as in "#y" against "mailto:x".
    if (base_ == nullptr || (base_->opaque_path_ && c != '#')) return false;
    if (base_->opaque_path_) {
        url_.scheme_ = base_->scheme_;
        url_.opaque_path_ = true;
        url_.path_ = base_->path_;
        url_.query_ = base_->query_;
        start_fragment();
    } else {
        reconsume_in(base_->scheme_ == "file" ? State::file : State::relative);
    }
    return true;
}

void UrlParser::relative_state(char32_t c) {
    // A relative reference always takes the base's scheme.
    url_.scheme_ = base_->scheme_;
    if (c == '/' || (special() && c == '\\')) {
        state_ = State::relative_slash;
        return;
    }
    copy_authority_from_base();
    url_.path_ = base_->path_;
    url_.query_ = base_->query_;
    // '?' replaces the base query with a new empty one; '#' keeps the base query; kEof keeps the
    // base path and query, so empty input gives the base without its fragment.
    if (c == '?') {
        start_query();
    } else if (c == '#') {
        start_fragment();
    } else if (c != kEof) {
        url_.query_.reset();
        shorten_path();
        reconsume_in(State::path);
    }
}

bool UrlParser::authority_state(char32_t c) {
    if (c == '@') {
        // Everything before the last '@' is user information; an earlier '@' belongs to it.
        if (at_sign_seen_) buffer_.insert(0, "%40");
        at_sign_seen_ = true;
        for (char b : buffer_) {
            if (b == ':' && !password_token_seen_) {
                password_token_seen_ = true;
                continue;
            }
            // Bytes are encoded one at a time, so each byte of a multi-byte character is encoded
            // on its own.
            append_percent_encoded(password_token_seen_ ? url_.password_ : url_.username_,
                                   std::string_view(&b, 1), EncodeSet::userinfo);
        }
        buffer_clear();
    } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
        if (at_sign_seen_ && buffer_.empty()) return false;
        p_ -= static_cast<std::ptrdiff_t>(buffer_code_points_ + 1);
        buffer_clear();
        state_ = State::host;
    } else {
        buffer_append(c);
    }
    return true;
}

bool UrlParser::host_state(char32_t c) {
    if (c == ':' && !inside_brackets_) {
        if (buffer_.empty()) return false;
        std::optional<UrlHost> host = url_detail::parse_host(buffer_, !special());
        if (!host) return false;
        url_.host_ = std::move(*host);
        buffer_clear();
        state_ = State::port;
    } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
        --p_;
        // An empty host fails for a special scheme; any other scheme records an empty host.
        if (buffer_.empty()) {
            if (special()) return false;
            url_.host_ = empty_host();
        } else {
            std::optional<UrlHost> host = url_detail::parse_host(buffer_, !special());
            if (!host) return false;
            url_.host_ = std::move(*host);
        }
        buffer_clear();
        state_ = State::path_start;
    } else {
        // The brackets stay in the buffer; they only switch whether ':' ends the host.
        if (c == '[') inside_brackets_ = true;
        if (c == ']') inside_brackets_ = false;
        buffer_append(c);
    }
    return true;
}

bool UrlParser::port_state(char32_t c) {
    if (is_ascii_digit(c)) {
        buffer_append(c);
        // Leading zeros are allowed, so only the value can be too large.
        if (buffer_.size() > 5) {
            const std::size_t first = buffer_.find_first_not_of('0');
            if (first != std::string::npos && buffer_.size() - first > 5) return false;
        }
        return true;
    }
    if (c != kEof && c != '/' && c != '?' && c != '#' && !(special() && c == '\\')) return false;
    if (!buffer_.empty()) {
        unsigned long value = 0;
        for (char d : buffer_) value = value * 10 + static_cast<unsigned long>(d - '0');
        // The check above leaves at most five significant digits, so value stays small, but it may
        // still exceed 65535.
        if (value > 65535) return false;
        const SpecialScheme* s = find_special(url_.scheme_);
        if (s != nullptr && s->default_port == value)
            url_.port_.reset();
        else
            url_.port_ = static_cast<std::uint16_t>(value);
        buffer_clear();
    }
    reconsume_in(State::path_start);
    return true;
}

void UrlParser::file_state(char32_t c) {
    url_.scheme_ = "file";
    // The host starts empty; the branches below replace it with the base's host or leave it as it
    // is.
    url_.host_ = empty_host();
    if (c == '/' || c == '\\') {
        state_ = State::file_slash;
    } else if (base_ != nullptr && base_->scheme_ == "file") {
        url_.host_ = base_->host_;
        url_.path_ = base_->path_;
        url_.query_ = base_->query_;
        if (c == '?') {
            start_query();
        } else if (c == '#') {
            start_fragment();
        } else if (c != kEof) {
            url_.query_.reset();
            // A drive letter at this point, as in "D|/x" against a file base, replaces the whole
            // base path instead of only its last segment.
            if (!starts_with_windows_drive_letter(p_))
                shorten_path();
            else
                url_.path_.clear();
            reconsume_in(State::path);
        }
    } else {
        reconsume_in(State::path);
    }
}

bool UrlParser::file_host_state(char32_t c) {
    if (c != kEof && c != '/' && c != '\\' && c != '?' && c != '#') {
        buffer_append(c);
        return true;
    }
    --p_;
    if (is_windows_drive_letter(buffer_)) {
        // "file://C:/x" names a drive, not a host: the buffer goes on into the path state.
        state_ = State::path;
    } else if (buffer_.empty()) {
        url_.host_ = empty_host();
        state_ = State::path_start;
    } else {
        std::optional<UrlHost> host = url_detail::parse_host(buffer_, !special());
        if (!host) return false;
        if (host->kind == HostKind::domain && host->text == "localhost")
            host = empty_host();
        url_.host_ = std::move(*host);
        buffer_clear();
        state_ = State::path_start;
    }
    return true;
}

void UrlParser::path_start_state(char32_t c) {
    // For special schemes the path always starts: a leading slash or backslash is consumed, and
    // any other character is reread.
    if (special()) {
        state_ = State::path;
        if (c != '/' && c != '\\') --p_;
    } else if (c == '?') {
        start_query();
    } else if (c == '#') {
        start_fragment();
    } else if (c != kEof) {
        state_ = State::path;
        if (c != '/') --p_;
    }
}

void UrlParser::path_state(char32_t c) {
    const bool slash = c == '/' || (special() && c == '\\');
    // Every other character extends the current segment, percent-encoded.
    if (!(c == kEof || slash || c == '?' || c == '#')) {
        append_percent_encoded(buffer_, c, EncodeSet::path);
        return;
    }
    if (is_double_dot_segment(buffer_)) {
        shorten_path();
        // A dot segment at the end of the path leaves an empty last segment: "/a/b/.." gives "/a/"
        // and "/a/." also gives "/a/", while "/a/./b" gives "/a/b".
        if (!slash) url_.path_.emplace_back();
    } else if (is_single_dot_segment(buffer_)) {
        if (!slash) url_.path_.emplace_back();
    } else {
        if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer_))
            buffer_[1] = ':';
        url_.path_.push_back(buffer_);
    }
    buffer_clear();
    if (c == '?') start_query();
    if (c == '#') start_fragment();
}

void UrlParser::opaque_path_state(char32_t c) {
    if (c == '?') {
        start_query();
    } else if (c == '#') {
        start_fragment();
    } else if (c == ' ') {
        // A space right before the query or fragment is encoded, so that the serialisation does
        // not end the path in a space that a later parse would keep but a reader would miss.
        url_.path_[0] += remaining_starts_with(U"?") || remaining_starts_with(U"#") ? "%20" : " ";
    } else if (c != kEof) {
        // Everything else is appended to the single path segment, with only C0 controls and the
        // like encoded.
        append_percent_encoded(url_.path_[0], c, EncodeSet::c0_control);
    }
}

std::optional<Url> parse_url(std::string_view input, const Url* base) {
    // Leading and trailing characters up to U+0020 are cut, and tabs and newlines are removed
    // everywhere: "ht<tab>tp:" still reads as "http:".
    std::u32string in = url_detail::decode_utf8(input);
    // Leading and trailing C0 controls and spaces are dropped, and tabs and newlines anywhere.
    std::size_t begin = 0;
    std::size_t end = in.size();
    while (begin < end && is_c0_control_or_space(in[begin])) ++begin;
    while (end > begin && is_c0_control_or_space(in[end - 1])) --end;
    std::u32string cleaned;
    cleaned.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i)
        if (in[i] != '\t' && in[i] != '\n' && in[i] != '\r') cleaned.push_back(in[i]);
    return UrlParser(std::move(cleaned), base).run();
}

bool Url::is_special() const { return find_special(scheme_) != nullptr; }

std::string Url::host() const { return url_detail::serialize_host(host_); }

std::string Url::pathname() const {
    // An opaque path is its single segment as it stands.
    if (opaque_path_) return path_.empty() ? std::string() : path_[0];
    std::string out;
    // Each segment is prefixed with '/', so an empty list gives "", one empty segment gives "/",
    // and ["a","b"] gives "/a/b".
    for (const std::string& segment : path_) {
        out.push_back('/');
        out += segment;
    }
    return out;
}

std::string Url::search() const {
    // A present but empty query gives "", unlike href, which still writes "?".
    return query_ && !query_->empty() ? "?" + *query_ : std::string();
}

std::string Url::hash() const {
    return fragment_ && !fragment_->empty() ? "#" + *fragment_ : std::string();
}

std::string Url::href() const {
    std::string out = scheme_ + ":";
    if (host_.kind != HostKind::none) {
        out += "//";
        // User information appears only when a username or a password is set, and the password
        // only after ':'.
        if (!username_.empty() || !password_.empty()) {
            out += username_;
            if (!password_.empty()) out += ":" + password_;
            out += "@";
        }
        out += host();
        if (port_) out += ":" + std::to_string(*port_);
    } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
        // Without this, the path "//x" of a host-less URL would read back as the host "x".
        out += "/.";
    }
    out += pathname();
    // Query and fragment are written whenever present, even when empty.
    if (query_) out += "?" + *query_;
    if (fragment_) out += "#" + *fragment_;
    return out;
}

std::string Url::origin() const {
    if (scheme_ == "blob") {
        // A blob URL's origin is that of the URL in its path, for http and https only.
        std::optional<Url> inner = parse_url(pathname());
        if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https"))
            return inner->origin();
        return "null";
    }
    if (scheme_ == "ftp" || scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" ||
        scheme_ == "wss") {
        // The port is printed only when it is not the scheme's default, because the parser drops a
        // default port.
        std::string out = scheme_ + "://" + host();
        if (port_) out += ":" + std::to_string(*port_);
        return out;
    }
    return "null";
}

std::optional<std::uint32_t> Url::ipv4_address() const {
    // Only an IPv4 host yields an address; every other host kind gives nullopt.
    if (host_.kind != HostKind::ipv4) return std::nullopt;
    return host_.ipv4;
}

std::optional<std::array<std::uint16_t, 8>> Url::ipv6_address() const {
    // The eight 16-bit pieces of an IPv6 host, as the host parser stored them.
    if (host_.kind != HostKind::ipv6) return std::nullopt;
    return host_.ipv6;
}

}  // namespace quarn

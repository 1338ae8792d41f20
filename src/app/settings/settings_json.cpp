#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/settings/settings.h"
#include "core/json_writer.h"
#include "platform/paths.h"

namespace quarn {
namespace {

// Writes JSON laid out over lines: one entry a line, indented by two spaces for each level, a
// closing bracket on a line of its own at the indentation of the line that opened it. The file
// is meant to be read by people as well, and its exact bytes depend on nothing but the record.
class Layout {
public:
    explicit Layout(std::string& out) : out_(out) {}

    void open(char bracket) {
        out_.push_back(bracket);
        ++depth_;
        first_ = true;
    }
    void close(char bracket) {
        --depth_;
        out_.push_back('\n');
        indent();
        out_.push_back(bracket);
        first_ = false;
    }
    // Starts an entry of the object that is open: the line break, the indentation and the key.
    void key(std::string_view key) {
        element();
        json::append_string(out_, key);
        out_ += ": ";
    }
    // Starts an element of the array that is open.
    void element() {
        if (!first_) out_.push_back(',');
        out_.push_back('\n');
        indent();
        first_ = false;
    }

    void string(std::string_view text) { json::append_string(out_, text); }
    void optional_string(const std::optional<std::string>& text) {
        if (text) {
            string(*text);
        } else {
            null();
        }
    }
    template <class I>
    void optional_number(const std::optional<I>& number) {
        if (number) {
            json::append_number(out_, *number);
        } else {
            null();
        }
    }
    void number(std::uint64_t number) { json::append_number(out_, number); }
    void boolean(bool value) { out_ += value ? "true" : "false"; }
    void null() { out_ += "null"; }
    void empty_array() { out_ += "[]"; }

private:
    void indent() { out_.append(2 * depth_, ' '); }

    std::string& out_;
    std::size_t depth_ = 0;
    bool first_ = true;
};

void write_post(Layout& json, const Post& post) {
    json.open('{');
    json.key("id");
    json.string(post.id);
    json.key("title");
    json.string(post.title);
    json.key("body");
    json.string(post.body);
    json.key("tag");
    json.optional_string(post.tag);
    json.key("publishedAt");
    json.string(post.publishedAt);
    json.key("imageUrl");
    json.optional_string(post.imageUrl);
    json.close('}');
}

}  // namespace

Result<std::string, SettingsWriteError> write_settings_json(const Settings& settings) {
    const std::optional<std::string> game_folder = path_unicode_text(settings.gameFolder);
    if (!game_folder) return Err{SettingsWriteError::gameFolderNotUnicode};

    std::string out;
    Layout json(out);
    json.open('{');
    json.key("gameFolder");
    json.string(*game_folder);
    json.key("limitBytesPerS");
    json.optional_number(settings.limitBytesPerS);
    json.key("closeOnPlay");
    json.boolean(settings.closeOnPlay);
    json.key("startWithWindows");
    json.boolean(settings.startWithWindows);
    json.key("highestSequence");
    json.number(settings.highestSequence);
    json.key("lastOnlineMs");
    json.optional_number(settings.lastOnlineMs);
    json.key("cachedNews");
    if (settings.cachedNews.empty()) {
        json.empty_array();
    } else {
        json.open('[');
        for (const Post& post : settings.cachedNews) {
            json.element();
            write_post(json, post);
        }
        json.close(']');
    }
    json.key("config");
    if (settings.config) {
        json.open('{');
        json.key("backendUrl");
        json.string(settings.config->backendUrl);
        json.key("server");
        json.string(settings.config->server);
        json.close('}');
    } else {
        json.null();
    }
    json.close('}');
    return out;
}

}  // namespace quarn

#include "app/shell/folder_picker.h"

#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/unicode.h"

namespace quarn {

std::optional<std::string> chosen_folder_text(std::optional<std::string_view> local_path) {
    if (!local_path || !is_valid_utf8(*local_path)) return std::nullopt;
    return std::string(*local_path);
}

void choose_folder(ShellWindow& window, CommandReply reply) {
    // The picker's answer is a copyable function; the reply that it answers is not.
    auto shared = std::make_shared<CommandReply>(std::move(reply));
    window.choose_folder([shared](std::optional<std::string> folder) {
        try {
            shared->answer(folder ? nlohmann::json(std::move(*folder)).dump() : "null");
        } catch (const std::exception&) {
            shared->answer("null");
        }
    });
}

}  // namespace quarn

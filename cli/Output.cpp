#include "cli/Output.h"

#include <cstdio>

#include "base/Text.h"

namespace vkr::cli {

std::string plainField(std::string_view applianceText) {
    return base::escapeForTerminal(applianceText, false);
}

std::string plainLines(std::string_view applianceText) {
    return base::escapeForTerminal(applianceText, true);
}

nlohmann::json jsonText(std::string_view applianceText) {
    return base::decodeApplianceText(applianceText);
}

std::string dumpJson(const nlohmann::json& value, int indent) {
    // Every string in the document is valid UTF-8; nothing is replaced.
    const std::string text =
        value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        // U+0080..U+009F is C2 80..C2 9F in UTF-8; raw, it can only stand inside a string.
        if (b == 0xC2 && next >= 0x80 && next <= 0x9F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", next);
            out += escaped;
            ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace vkr::cli

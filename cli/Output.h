// What vkrctl prints of an appliance's text. An appliance may send any bytes:
// they are decoded one way (UTF-8 where valid, else Latin-1) and never reach
// the terminal as control sequences.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vkr::cli {

// One field for plain output: controls escaped, line ends too.
std::string plainField(std::string_view applianceText);
// A multi-line text for plain output: controls escaped, CR LF as the platform's line end.
std::string plainLines(std::string_view applianceText);
// Appliance text as a JSON string value.
nlohmann::json jsonText(std::string_view applianceText);
// The document as JSON text; besides what JSON escapes itself, C1 control
// characters are escaped (\u009b), as C0 ones are.
std::string dumpJson(const nlohmann::json& value, int indent = -1);

}  // namespace vkr::cli

// Text that comes from an appliance: bytes of no declared encoding, shown
// one way everywhere, and made harmless before it reaches a terminal.
#pragma once

#include <string>
#include <string_view>

namespace vkr::base {

// True when bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// The appliance's bytes as UTF-8: taken as they are when they are valid
// UTF-8, else read as Latin-1 (every byte one character).
std::string decodeApplianceText(std::string_view bytes);

// Makes UTF-8 text safe to print on a terminal: every C0 control character,
// DEL and C1 control is shown escaped (\x1b, \x7f, \u009b), and so are the
// bidirectional overrides and isolates (\u202e, \u2066). With keepLineEnds a
// line feed stays, and a CR that ends a line before it (CR LF) is dropped, so
// the line ends are the platform's; without, they are escaped too (\n, \r).
// Text that is not valid UTF-8 is decoded as appliance text first.
std::string escapeForTerminal(std::string_view text, bool keepLineEnds = false);

// The number of characters (code points) in UTF-8 text, for lining up columns.
std::size_t characterCount(std::string_view utf8);

}  // namespace vkr::base

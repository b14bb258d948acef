/*
 * Checks, decodes and escapes text for display. The private `sequence` decodes one code point at a
 * time, and both the validator and the terminal escaper use it. `decodeApplianceText` keeps valid
 * UTF-8 as it is; otherwise it re-encodes each byte as the code point of the same value through
 * `appendUtf8`. `escapeForTerminal` relies on that decoding, so its loop always walks valid UTF-8.
 * `characterCount` counts lead bytes without decoding them.
 */
#include "base/Text.h"

#include <cstdint>
#include <cstdio>

namespace vkr::base {

namespace {

// Decodes one UTF-8 sequence at text[i]; its length, or 0 when it is not
// well-formed there.
std::size_t sequence(std::string_view text, std::size_t i, char32_t& c) {
    // Bytes are read as unsigned char so the mask tests work on values 0x80 to 0xFF. Callers must
    // keep i below text.size(), because the lead byte is read before any length check.
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char lead = b(0);
    std::size_t n;
    char32_t min;
    if (lead < 0x80) {
        c = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        // min is the smallest code point that needs n bytes, which is how overlong forms are
        // rejected: C0 80 decodes to 0, which is below 0x80, so it fails.
        n = 2, c = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        n = 3, c = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        n = 4, c = lead & 0x07, min = 0x10000;
    } else {
        // Continuation bytes 80 to BF and the bytes F8 to FF cannot start a sequence.
        return 0;
    }
    // This is checked before any continuation byte is read, so a sequence cut off at the end of
    // the text fails instead of reading past it.
    if (text.size() - i < n) {
        return 0;
    }
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(k) & 0xC0) != 0x80) {
            return 0;
        }
        c = (c << 6) | (b(k) & 0x3F);
    }
    // Example: ED A0 80 decodes to U+D800, a surrogate, and fails; F4 90 80 80 decodes to 0x110000
    // and fails.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return 0;
    }
    return n;
}

// Encodes one code point. In this file it is only given byte values 0 to 255, so only the one- and
// two-byte forms are reached. Example: 0xE9 gives 0xC0|3 = C3, then 0x80|0x29 = A9.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// U+202A to U+202E are the embeddings and overrides, and U+2066 to U+2069 are the isolates.
bool isBidiControl(char32_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t c;
        const std::size_t n = sequence(bytes, i, c);
        if (n == 0) {
            return false;
        }
        i += n;
    }
    return true;
}

std::string decodeApplianceText(std::string_view bytes) {
    if (isValidUtf8(bytes)) {
        return std::string(bytes);
    }
    std::string out;
    // Each input byte becomes at most two UTF-8 bytes, so doubling the size is enough.
    out.reserve(bytes.size() * 2);
    for (char b : bytes) {
        appendUtf8(out, static_cast<unsigned char>(b));
    }
    return out;
}

std::string escapeForTerminal(std::string_view input, bool keepLineEnds) {
    // decoded stays empty when the input is already valid. Invalid input is never empty, and
    // neither is its decoding, so an empty decoded string marks which text to walk.
    const std::string decoded = isValidUtf8(input) ? std::string() : decodeApplianceText(input);
    const std::string_view text = decoded.empty() ? input : std::string_view(decoded);
    std::string out;
    out.reserve(text.size());
    // The walked text is valid UTF-8 either way, so sequence returns n of at least 1 and the loop
    // always advances.
    for (std::size_t i = 0; i < text.size();) {
        char32_t c;
        const std::size_t n = sequence(text, i, c);
        // A CR counts as a line end only when an LF follows it. With keepLineEnds, "a\r\nb"
        // becomes "a\nb", while a lone CR is still escaped as \r.
        const bool lineEnd = c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n');
        if (keepLineEnds && lineEnd) {
            if (c == '\n') {
                out.push_back('\n');
            }
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[12];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned>(c));
            out += escaped;
        } else if ((c >= 0x80 && c <= 0x9F) || isBidiControl(c)) {
            char escaped[12];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        } else {
            // Any other character is copied as its original bytes.
            out.append(text.substr(i, n));
        }
        i += n;
    }
    return out;
}

// Counts every byte that is not a continuation byte (10xxxxxx). For "é" (C3 A9) that is 1; for
// valid UTF-8 the count equals the number of code points.
std::size_t characterCount(std::string_view utf8) {
    std::size_t count = 0;
    for (char b : utf8) {
        count += (static_cast<unsigned char>(b) & 0xC0) != 0x80 ? 1 : 0;
    }
    return count;
}

}  // namespace vkr::base

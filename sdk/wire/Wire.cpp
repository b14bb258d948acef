/*
 * Encodes and decodes protocol messages from one table that gives, for each type and direction,
 * the count of 32-bit values and the sizes of the text and blob fields. A message is a 16-byte
 * header (magic 0–3, version 4, type byte with the answer bit 5, total length 6–7, id 8–11,
 * session 12–15). Then come, for answers, a status, followed by the MAC, two zero bytes, the
 * values, the text and the blob, all little-endian. Sizes follow from the table alone, so encode
 * and decode agree on every length.
 */
#include "sdk/wire/Wire.h"

#include <algorithm>
#include <cstring>

#include "sdk/wire/LittleEndian.h"

namespace vkr::sdk::wire {

namespace {

// Bytes before the type's own fields: requests carry the target MAC and two
// spare bytes, answers a status, the answering appliance's MAC and two spare bytes.
constexpr std::size_t kRequestPrefix = 8;
constexpr std::size_t kAnswerPrefix = 12;

// One row of the table: a type and its field counts as request and as answer.
struct Entry {
    Type type;
    Layout request;
    Layout answer;
};

// The one table of message sizes.
constexpr Entry kTable[] = {
    {Type::Search, {0, 0, 0}, {6, kNameChars, 0}},
    {Type::GetIfConfig, {1, 0, 0}, {5, 0, 0}},
    {Type::GetIPConfig, {1, 0, 0}, {1, 0, 0}},
    {Type::GetName, {0, 0, 0}, {0, kNameChars, 0}},
    {Type::GetEnvironmentMode, {0, 0, 0}, {1, 0, 0}},
    {Type::GetKernelInfo, {0, 0, 0}, {0, 0, kKernelInfoSize}},
    {Type::Login, {0, kPasswordChars + 1, 0}, {1, 0, 0}},
    {Type::Logout, {0, 0, 0}, {0, 0, 0}},
    {Type::SetIPConfig, {2, 0, 0}, {0, 0, 0}},
    {Type::SetIP, {2, 0, 0}, {0, 0, 0}},
    {Type::SetNetmask, {2, 0, 0}, {0, 0, 0}},
    {Type::SetGateway, {2, 0, 0}, {0, 0, 0}},
    {Type::SetName, {0, kNameChars, 0}, {0, 0, 0}},
    {Type::UpgradeOpen, {2, 0, 0}, {2, 0, 0}},
    {Type::Upload, {2, 0, 0}, {1, 0, 0}},
};

// Examples: a Search answer is 16 + 12 + 6·4 + 40 = 92 bytes; a Login request is 16 + 8 + 16 = 40
// bytes.
std::size_t sizeOf(const Layout& l, bool answer) {
    return kHeaderSize + (answer ? kAnswerPrefix : kRequestPrefix) + 4u * l.values + l.textSize +
           l.blobSize;
}

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

}  // namespace

// Linear search of the table by the type byte with the answer bit already removed; the first
// matching row wins.
std::optional<Layout> layoutOf(std::uint8_t type, bool answer) {
    for (const auto& e : kTable) {
        if (static_cast<std::uint8_t>(e.type) == type) {
            return answer ? e.answer : e.request;
        }
    }
    return std::nullopt;
}

std::size_t messageSize(Type type, bool answer) {
    auto l = layoutOf(static_cast<std::uint8_t>(type), answer);
    // A type missing from the table gives size 0.
    return l ? sizeOf(*l, answer) : 0;
}

const char* toString(DecodeError e) {
    switch (e) {
        case DecodeError::None:
            return "none";
        case DecodeError::TooShort:
            return "too short";
        case DecodeError::BadMagic:
            return "bad magic";
        case DecodeError::BadVersion:
            return "bad version";
        case DecodeError::LengthMismatch:
            return "length mismatch";
        case DecodeError::UnknownType:
            return "unknown type";
        case DecodeError::BadText:
            return "bad text";
    }
    return "?";
}

bool isZero(const Mac& mac) {
    return std::all_of(mac.begin(), mac.end(), [](std::uint8_t b) { return b == 0; });
}

// An unknown type encodes to an empty vector. Only the layout's first values entries are written,
// text is zero-padded to its field, and only the first blobSize bytes of the blob are written.
std::vector<std::uint8_t> encode(const Message& m) {
    const auto layout = layoutOf(static_cast<std::uint8_t>(m.type), m.answer);
    if (!layout) {
        return {};
    }
    const std::size_t size = sizeOf(*layout, m.answer);
    std::vector<std::uint8_t> out;
    out.reserve(size);
    out.insert(out.end(), kMagic.begin(), kMagic.end());
    out.push_back(kVersion);
    out.push_back(
        static_cast<std::uint8_t>(static_cast<std::uint8_t>(m.type) | (m.answer ? kAnswerBit : 0)));
    // The length field holds the whole message size; the largest layout is far below 65535, so the
    // 16-bit cast keeps it.
    put16(out, static_cast<std::uint16_t>(size));
    put32(out, m.id);
    put32(out, m.session);
    if (m.answer) {
        put32(out, static_cast<std::uint32_t>(m.status));
    }
    out.insert(out.end(), m.mac.begin(), m.mac.end());
    // The two spare bytes after the MAC are always zero.
    put16(out, 0);
    for (std::size_t i = 0; i < layout->values; ++i) {
        put32(out, m.values[i]);
    }
    if (layout->textSize != 0) {
        const std::size_t n = std::min<std::size_t>(m.text.size(), layout->textSize);
        out.insert(out.end(), m.text.begin(), m.text.begin() + static_cast<std::ptrdiff_t>(n));
        out.insert(out.end(), layout->textSize - n, 0);
    }
    out.insert(out.end(), m.blob.begin(), m.blob.begin() + layout->blobSize);
    return out;
}

DecodeError decode(std::span<const std::uint8_t> bytes, Message& out) {
    if (bytes.size() < kHeaderSize) {
        return DecodeError::TooShort;
    }
    const std::uint8_t* p = bytes.data();
    if (!std::equal(kMagic.begin(), kMagic.end(), p)) {
        return DecodeError::BadMagic;
    }
    if (p[4] != kVersion) {
        return DecodeError::BadVersion;
    }
    // The length field must equal the bytes given, so a datagram holding extra or missing bytes is
    // rejected.
    if (get16(p + 6) != bytes.size()) {
        return DecodeError::LengthMismatch;
    }
    const bool answer = (p[5] & kAnswerBit) != 0;
    // The type is the byte with the answer bit cleared; for example, 0xB1 is an Upload answer.
    const std::uint8_t type = p[5] & static_cast<std::uint8_t>(~kAnswerBit);
    const auto layout = layoutOf(type, answer);
    if (!layout) {
        return DecodeError::UnknownType;
    }
    // The length field matched the datagram; it must also be the type's size.
    if (sizeOf(*layout, answer) != bytes.size()) {
        return DecodeError::LengthMismatch;
    }
    Message m;
    m.type = static_cast<Type>(type);
    m.answer = answer;
    m.id = get32(p + 8);
    m.session = get32(p + 12);
    p += kHeaderSize;
    if (answer) {
        m.status = static_cast<std::int32_t>(get32(p));
        p += 4;
    }
    std::copy(p, p + 6, m.mac.begin());
    // Skips the 6 MAC bytes and the 2 spare bytes; the spare bytes are not checked.
    p += 8;
    for (std::size_t i = 0; i < layout->values; ++i, p += 4) {
        m.values[i] = get32(p);
    }
    if (layout->textSize != 0) {
        const auto* end = p + layout->textSize;
        const auto* nul = std::find(p, end, 0);
        // Text ends at the first NUL; everything after it is padding and must be zero,
        // and the text itself has no control characters.
        if (std::any_of(nul, end, [](std::uint8_t b) { return b != 0; }) ||
            std::any_of(p, nul, [](std::uint8_t b) { return b < 0x20 || b == 0x7F; })) {
            return DecodeError::BadText;
        }
        // If the field has no NUL, find returns end and the whole field becomes the text.
        m.text.assign(reinterpret_cast<const char*>(p), static_cast<std::size_t>(nul - p));
        p = end;
    }
    std::copy(p, p + layout->blobSize, m.blob.begin());
    out = std::move(m);
    return DecodeError::None;
}

// Session and status are not compared; only direction, type, id and MAC decide.
bool answers(const Message& request, const Message& answer) {
    return answer.answer && !request.answer && answer.type == request.type &&
           answer.id == request.id && (isZero(request.mac) || answer.mac == request.mac);
}

}  // namespace vkr::sdk::wire

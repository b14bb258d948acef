/*
 * Writes and reads the 64-byte firmware image header, little-endian: magic at 0, format at 4,
 * header size at 6, product code at 8, software version at 12, payload length at 16 and the
 * payload SHA-256 at 32 to 63. Bytes 10–11 and 20–31 stay zero on encode and are ignored on
 * decode. Both directions use the same offsets, so a header with a payload of at most kMaxPayload
 * decodes back to what was encoded.
 */
#include "sdk/wire/FirmwareHeader.h"

#include <algorithm>

#include "sdk/wire/LittleEndian.h"

namespace vkr::sdk::wire {

namespace {

void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

}  // namespace

// Values outside the enum give "?".
const char* toString(ImageError e) {
    switch (e) {
        case ImageError::None:
            return "none";
        case ImageError::TooShort:
            return "too short";
        case ImageError::BadMagic:
            return "not a firmware image";
        case ImageError::BadFormat:
            return "unknown image format";
        case ImageError::TooLarge:
            return "payload too large";
    }
    return "?";
}

std::array<std::uint8_t, kImageHeaderSize> encodeHeader(const FirmwareHeader& h) {
    std::array<std::uint8_t, kImageHeaderSize> out{};
    std::copy(kImageMagic.begin(), kImageMagic.end(), out.begin());
    put16(&out[4], kImageFormat);
    put16(&out[6], static_cast<std::uint16_t>(kImageHeaderSize));
    put16(&out[8], h.productCode);
    put32(&out[12], h.softwareVersion);
    put32(&out[16], h.payloadLength);
    std::copy(h.payloadSha256.begin(), h.payloadSha256.end(), out.begin() + 32);
    return out;
}

// Checks run in order and the first failure is returned. out is assigned only on success, so it
// stays unchanged after any error. Input longer than 64 bytes is accepted and only its first 64
// bytes are read.
ImageError decodeHeader(std::span<const std::uint8_t> bytes, FirmwareHeader& out) {
    if (bytes.size() < kImageHeaderSize) {
        return ImageError::TooShort;
    }
    const std::uint8_t* p = bytes.data();
    if (!std::equal(kImageMagic.begin(), kImageMagic.end(), p)) {
        return ImageError::BadMagic;
    }
    if (get16(p + 4) != kImageFormat || get16(p + 6) != kImageHeaderSize) {
        return ImageError::BadFormat;
    }
    FirmwareHeader h;
    h.productCode = get16(p + 8);
    h.softwareVersion = get32(p + 12);
    h.payloadLength = get32(p + 16);
    if (h.payloadLength > kMaxPayload) {
        return ImageError::TooLarge;
    }
    std::copy(p + 32, p + 64, h.payloadSha256.begin());
    out = h;
    return ImageError::None;
}

}  // namespace vkr::sdk::wire

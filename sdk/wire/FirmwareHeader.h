// The 64-byte header at the start of a firmware image (.frm); the payload
// follows it. Layout in docs/discovery-protocol.md.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vkr::sdk::wire {

inline constexpr std::array<std::uint8_t, 4> kImageMagic{'V', 'K', 'F', 'W'};
inline constexpr std::uint16_t kImageFormat = 1;
inline constexpr std::size_t kImageHeaderSize = 64;
inline constexpr std::uint16_t kImageProduct = 0xC119;
// The appliance's flash holds at most this much payload.
inline constexpr std::uint32_t kMaxPayload = 64u * 1024 * 1024;

struct FirmwareHeader {
    std::uint16_t productCode = kImageProduct;
    std::uint32_t softwareVersion = 0;
    std::uint32_t payloadLength = 0;
    std::array<std::uint8_t, 32> payloadSha256{};
};

enum class ImageError {
    None,
    TooShort,
    BadMagic,
    BadFormat,
    TooLarge,
};

const char* toString(ImageError e);

std::array<std::uint8_t, kImageHeaderSize> encodeHeader(const FirmwareHeader& h);
// Checks the header's own structure (magic, format, size bounds); the product
// code and the payload are the receiver's to check.
ImageError decodeHeader(std::span<const std::uint8_t> bytes, FirmwareHeader& out);

}  // namespace vkr::sdk::wire

// Firmware images (.frm): writing test images and checking uploaded ones.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include <nettle/sha2.h>

#include "sdk/wire/FirmwareHeader.h"

namespace vkr::sim {

// Ways to damage an image on purpose, for tests.
enum class Corruption {
    None,
    Payload,    // one payload byte flipped after hashing: the checksum no longer matches
    Magic,      // not a firmware image at all
    Truncated,  // the last payload byte missing
    Product,    // an image for another model
};

struct ImageParameters {
    std::uint32_t softwareVersion = 0;
    std::uint32_t payloadSize = 0;
    Corruption corruption = Corruption::None;
};

// Writes an image with a deterministic payload, streaming it; false with a
// reason when the file cannot be written.
bool writeImage(const std::string& path, const ImageParameters& params, std::string& error);

enum class Verdict {
    Ok,
    NotAnImage,
    WrongProduct,
    WrongLength,
    BadChecksum,
};

const char* toString(Verdict v);

// Checks an image as its bytes arrive, without keeping the payload.
class ImageVerifier {
public:
    explicit ImageVerifier(std::uint16_t productCode);

    void feed(std::span<const std::uint8_t> bytes);
    // The verdict on everything fed so far; header() is valid when it is Ok.
    Verdict finish();
    const sdk::wire::FirmwareHeader& header() const { return header_; }

private:
    std::uint16_t productCode_;
    std::array<std::uint8_t, sdk::wire::kImageHeaderSize> head_{};
    std::size_t headBytes_ = 0;
    std::uint64_t payloadBytes_ = 0;
    sha256_ctx sha_{};
    sdk::wire::FirmwareHeader header_;
};

}  // namespace vkr::sim

/*
 * Writes test firmware images and checks received ones. writeImage streams a deterministic payload
 * after the header's space, hashes each chunk with SHA-256 before any deliberate damage, then
 * writes the header at offset 0 with that digest, and may finally cut the file short.
 * ImageVerifier works the other way round: feed() fills the fixed-size header buffer first and
 * hashes every later byte as payload, and finish() decodes the header, then checks product code,
 * length and digest in that order.
 */
#include "simulator/FirmwareImage.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/Io.h"

namespace vkr::sim {

namespace wire = sdk::wire;

namespace {

// The payload is a pseudo-random stream seeded by the version, so two images
// of one version are the same bytes. It is hashed as made, before any damage.
bool writePayload(int fd, const ImageParameters& params, sha256_ctx& sha) {
    // A xorshift32 generator. Version 0 seeds 1, not 0; a zero state would only ever give zeros.
    std::uint32_t x = params.softwareVersion * 2654435761u + 1;
    std::vector<std::uint8_t> chunk(64 * 1024);
    // The payload goes in first, after the header's space, because the header needs the finished
    // digest.
    off_t offset = wire::kImageHeaderSize;
    for (std::uint32_t left = params.payloadSize; left > 0;) {
        const std::size_t n = std::min<std::size_t>(left, chunk.size());
        for (std::size_t i = 0; i < n; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            chunk[i] = static_cast<std::uint8_t>(x);
        }
        sha256_update(&sha, n, chunk.data());
        // Only the first chunk is damaged, after it was hashed, so the header's digest describes
        // the undamaged bytes. An empty payload is never damaged.
        if (params.corruption == Corruption::Payload &&
            offset == static_cast<off_t>(wire::kImageHeaderSize)) {
            chunk[n / 2] ^= 0x01;
        }
        if (!base::writeAllAt(fd, {chunk.data(), n}, offset)) {
            return false;
        }
        offset += static_cast<off_t>(n);
        left -= static_cast<std::uint32_t>(n);
    }
    return true;
}

bool writeHeader(int fd, const ImageParameters& params, sha256_ctx& sha) {
    wire::FirmwareHeader h;
    h.softwareVersion = params.softwareVersion;
    h.payloadLength = params.payloadSize;
    h.productCode = params.corruption == Corruption::Product ? 0xC11A : wire::kImageProduct;
    // Finishes the hash, so this can only follow all payload updates.
    sha256_digest(&sha, h.payloadSha256.size(), h.payloadSha256.data());
    auto head = wire::encodeHeader(h);
    if (params.corruption == Corruption::Magic) {
        head[0] = 'X';
    }
    return base::writeAllAt(fd, head, 0);
}

}  // namespace

bool writeImage(const std::string& path, const ImageParameters& params, std::string& error) {
    // The size is checked before the file is created or truncated.
    if (params.payloadSize > wire::kMaxPayload) {
        error = "the payload is larger than " + std::to_string(wire::kMaxPayload) + " bytes";
        return false;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    sha256_ctx sha;
    sha256_init(&sha);
    bool ok = writePayload(fd, params, sha) && writeHeader(fd, params, sha);
    // Cutting the file by one byte leaves the payload one byte short of the header's length. An
    // empty payload has no byte to drop, so nothing is cut.
    if (ok && params.corruption == Corruption::Truncated && params.payloadSize > 0) {
        const off_t end = static_cast<off_t>(wire::kImageHeaderSize) + params.payloadSize;
        ok = ::ftruncate(fd, end - 1) == 0;
    }
    if (!ok) {
        error = path + ": " + std::strerror(errno);
    }
    // The last chance to hear of a failed write.
    if (::close(fd) != 0 && ok) {
        error = path + ": " + std::strerror(errno);
        ok = false;
    }
    return ok;
}

const char* toString(Verdict v) {
    switch (v) {
        case Verdict::Ok:
            return "ok";
        case Verdict::NotAnImage:
            return "not a firmware image";
        case Verdict::WrongProduct:
            return "image for another model";
        case Verdict::WrongLength:
            return "length does not match the header";
        case Verdict::BadChecksum:
            return "payload checksum mismatch";
    }
    return "?";
}

ImageVerifier::ImageVerifier(std::uint16_t productCode) : productCode_(productCode) {
    sha256_init(&sha_);
}

void ImageVerifier::feed(std::span<const std::uint8_t> bytes) {
    // The first kImageHeaderSize bytes fed go to the header, across as many calls as needed. A
    // first feed of header size plus 10 bytes fills the header and hashes 10 payload bytes.
    const std::size_t toHead = std::min(bytes.size(), head_.size() - headBytes_);
    std::copy_n(bytes.begin(), toHead, head_.begin() + static_cast<std::ptrdiff_t>(headBytes_));
    headBytes_ += toHead;
    const auto rest = bytes.subspan(toHead);
    if (!rest.empty()) {
        sha256_update(&sha_, rest.size(), rest.data());
        payloadBytes_ += rest.size();
    }
}

Verdict ImageVerifier::finish() {
    // Only the bytes received are decoded, so a file shorter than a header gets whatever verdict
    // decodeHeader's error gives, here NotAnImage.
    if (wire::decodeHeader({head_.data(), headBytes_}, header_) != wire::ImageError::None) {
        return Verdict::NotAnImage;
    }
    if (header_.productCode != productCode_) {
        return Verdict::WrongProduct;
    }
    // The length is checked before the digest, so a truncated image reports WrongLength, not
    // BadChecksum.
    if (payloadBytes_ != header_.payloadLength) {
        return Verdict::WrongLength;
    }
    std::array<std::uint8_t, SHA256_DIGEST_SIZE> digest{};
    sha256_digest(&sha_, digest.size(), digest.data());
    return digest == header_.payloadSha256 ? Verdict::Ok : Verdict::BadChecksum;
}

}  // namespace vkr::sim

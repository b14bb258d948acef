// Firmware image verification as the appliance does it while an upload
// streams in: the verdict must not depend on how the stream is cut, and an
// image whose header matches its payload must pass. The first input byte
// chooses whether the harness makes the header consistent (the fuzzer cannot
// compute a SHA-256); the next bytes pick the cuts, the rest is the image.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <vector>

#include <nettle/sha2.h>

#include "sdk/wire/FirmwareHeader.h"
#include "simulator/FirmwareImage.h"

namespace wire = vkr::sdk::wire;
using vkr::sim::ImageVerifier;
using vkr::sim::Verdict;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const bool consistent = in.ConsumeBool();
    std::vector<std::size_t> cuts(in.ConsumeIntegralInRange<std::size_t>(0, 8));
    for (auto& c : cuts) {
        c = in.ConsumeIntegralInRange<std::size_t>(0, 200);
    }
    std::vector<std::uint8_t> image = in.ConsumeRemainingBytes<std::uint8_t>();
    if (consistent) {
        image.resize(std::max(image.size(), wire::kImageHeaderSize));
        wire::FirmwareHeader h;
        h.softwareVersion = 301;
        h.payloadLength = static_cast<std::uint32_t>(image.size() - wire::kImageHeaderSize);
        sha256_ctx sha;
        sha256_init(&sha);
        sha256_update(&sha, h.payloadLength, image.data() + wire::kImageHeaderSize);
        sha256_digest(&sha, h.payloadSha256.size(), h.payloadSha256.data());
        const auto head = wire::encodeHeader(h);
        std::copy(head.begin(), head.end(), image.begin());
    }

    ImageVerifier whole(wire::kImageProduct);
    whole.feed(image);
    const Verdict expected = whole.finish();

    ImageVerifier pieces(wire::kImageProduct);
    std::span<const std::uint8_t> rest(image);
    for (std::size_t c : cuts) {
        const auto n = std::min(c, rest.size());
        pieces.feed(rest.first(n));
        rest = rest.subspan(n);
    }
    pieces.feed(rest);
    const Verdict got = pieces.finish();

    if (got != expected || (consistent && got != Verdict::Ok)) {
        std::abort();
    }
    if (got == Verdict::Ok &&
        (pieces.header().softwareVersion != whole.header().softwareVersion ||
         pieces.header().payloadLength + wire::kImageHeaderSize != image.size())) {
        std::abort();
    }
    return 0;
}

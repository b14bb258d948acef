// Firmware image headers and the check an appliance makes of an upload.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "simulator/FirmwareImage.h"
#include "tests/support/SimProcess.h"

namespace vkr::sim {
namespace {

namespace wire = sdk::wire;

// Encodes a header and decodes it back, then spoils one byte at a time and checks that each
// spoiled field is refused with its own error.
TEST(FirmwareHeader, RoundTripsAndRejectsWhatIsNotAHeader) {
    wire::FirmwareHeader h;
    h.softwareVersion = 412;
    h.payloadLength = 1234567;
    h.payloadSha256.fill(0xAB);
    const auto bytes = wire::encodeHeader(h);
    wire::FirmwareHeader back;
    ASSERT_EQ(wire::decodeHeader(bytes, back), wire::ImageError::None);
    // h leaves productCode at its default, so this checks that the decoded header carries
    // kImageProduct.
    EXPECT_EQ(back.productCode, wire::kImageProduct);
    EXPECT_EQ(back.softwareVersion, 412u);
    EXPECT_EQ(back.payloadLength, 1234567u);
    EXPECT_EQ(back.payloadSha256, h.payloadSha256);

    struct Case {
        const char* what;
        std::size_t offset;
        std::uint8_t value;
        wire::ImageError expected;
    };
    // Each case overwrites one byte of the encoded header with a value that breaks the named
    // field.
    const Case cases[] = {
        {"magic", 0, 'X', wire::ImageError::BadMagic},
        {"format", 4, 2, wire::ImageError::BadFormat},
        {"header size", 6, 65, wire::ImageError::BadFormat},
        {"payload over the limit", 19, 0x10, wire::ImageError::TooLarge},
    };
    for (const auto& c : cases) {
        // A fresh copy per case, so each error comes from exactly one changed byte.
        auto damaged = bytes;
        damaged[c.offset] = c.value;
        EXPECT_EQ(wire::decodeHeader(damaged, back), c.expected) << c.what;
    }
    // Dropping only the last byte must be reported as TooShort, not as a bad field.
    const std::vector<std::uint8_t> shortCopy(bytes.begin(), bytes.end() - 1);
    EXPECT_EQ(wire::decodeHeader(shortCopy, back), wire::ImageError::TooShort);
}

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty vector, because
// the iterator over a failed stream starts at its end.
std::vector<std::uint8_t> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Feeds each written image to ImageVerifier in pieces of several sizes, so the verdict must not
// depend on where the piece borders fall.
TEST(ImageVerifier, WrittenImagesGetTheirVerdictWhateverTheChunking) {
    test::TempDir dir;
    const struct {
        Corruption corruption;
        std::uint32_t size;
        Verdict expected;
    } cases[] = {
        {Corruption::None, 100000, Verdict::Ok},
        {Corruption::None, 0, Verdict::Ok},
        {Corruption::Payload, 100000, Verdict::BadChecksum},
        {Corruption::Magic, 1000, Verdict::NotAnImage},
        {Corruption::Truncated, 1000, Verdict::WrongLength},
        {Corruption::Product, 1000, Verdict::WrongProduct},
    };
    for (const auto& c : cases) {
        // Every case writes to the same path and replaces the previous image.
        const auto path = dir.file("image.frm");
        std::string error;
        ASSERT_TRUE(writeImage(path, {777, c.size, c.corruption}, error)) << error;
        const auto bytes = readAll(path);
        // The last size is one more than the file, so the whole image arrives in a single feed.
        for (std::size_t chunk :
             {std::size_t{1}, std::size_t{63}, std::size_t{4096}, bytes.size() + 1}) {
            // Byte-by-byte feeding is skipped for the 100000-byte images; the 1000-byte and
            // empty-payload images still get it.
            if (chunk == 1 && bytes.size() > 5000) {
                continue;  // byte by byte only for the small ones
            }
            // A new verifier for each chunking, since feed keeps its state until finish.
            ImageVerifier v(wire::kImageProduct);
            for (std::size_t at = 0; at < bytes.size(); at += chunk) {
                // The last piece is cut to what remains: a 130-byte file in chunks of 63 is fed as
                // 63, 63 and 4 bytes.
                v.feed(std::span(bytes).subspan(at, std::min(chunk, bytes.size() - at)));
            }
            EXPECT_EQ(v.finish(), c.expected) << "size " << c.size << " chunk " << chunk;
            if (c.expected == Verdict::Ok) {
                EXPECT_EQ(v.header().softwareVersion, 777u);
            }
        }
    }
    // Two images of one version are the same bytes.
    std::string error;
    // The same version and size with the default corruption must give identical files.
    ASSERT_TRUE(writeImage(dir.file("a.frm"), {5, 5000}, error));
    ASSERT_TRUE(writeImage(dir.file("b.frm"), {5, 5000}, error));
    EXPECT_EQ(readAll(dir.file("a.frm")), readAll(dir.file("b.frm")));
    // A directory that does not exist makes writeImage return false and fill error.
    EXPECT_FALSE(writeImage(dir.file("no/such/dir.frm"), {5, 10}, error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace vkr::sim

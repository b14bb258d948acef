// libFuzzer target for the discovery protocol's datagrams: the decoder that
// both the library (answers) and the simulator (requests) run on every
// datagram they receive, and the firmware image header check.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "sdk/wire/FirmwareHeader.h"
#include "sdk/wire/Wire.h"

namespace wire = vkr::sdk::wire;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    wire::Message m;
    if (wire::decode({data, size}, m) == wire::DecodeError::None) {
        // What decodes must survive a round trip unchanged.
        const auto bytes = wire::encode(m);
        if (bytes.size() != size) {
            std::abort();
        }
        wire::Message again;
        if (wire::decode(bytes, again) != wire::DecodeError::None || again.id != m.id ||
            again.type != m.type || again.answer != m.answer || again.text != m.text ||
            again.values != m.values || again.mac != m.mac || again.status != m.status) {
            std::abort();
        }
        wire::Message request;
        request.type = m.type;
        request.id = m.id;
        (void)wire::answers(request, m);
    }
    wire::FirmwareHeader h;
    (void)wire::decodeHeader({data, size}, h);
    return 0;
}

#include "cli/DeviceSearch.h"

#include <arpa/inet.h>

#include <cstdio>

namespace vkr::cli {

void StderrMessageSink::showMessage(const std::string& text, const std::string& caption) {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
}

std::optional<std::uint32_t> parseUnicastAddress(const std::string& text) {
    in_addr address{};
    if (inet_pton(AF_INET, text.c_str(), &address) != 1) {
        return std::nullopt;
    }
    const std::uint32_t host = ntohl(address.s_addr);
    const bool multicast = (host >> 28) == 0xE;
    if (host == 0 || host == 0xFFFFFFFFu || multicast) {
        return std::nullopt;
    }
    return address.s_addr;
}

SearchOutcome searchDevices(devices::DeviceTable& table, std::uint32_t target,
                            devices::MessageSink& sink) {
    SearchOutcome outcome;
    table.clear();
    outcome.status = table.enumerate(target);
    for (std::size_t row : table.fetchAllDetails(sink)) {
        outcome.records.push_back(table.lookup(static_cast<long long>(row)));
    }
    return outcome;
}

}  // namespace vkr::cli

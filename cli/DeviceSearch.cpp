/*
 * Runs a device-table search and returns the records whose details were fetched, in row order.
 * StderrMessageSink prints each failure message to standard error with its caption.
 */
#include "cli/DeviceSearch.h"

#include <cstdio>

#include "base/Ipv4.h"

namespace vkr::cli {

void StderrMessageSink::showMessage(const std::string& text, const std::string& caption) {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
}

std::optional<std::uint32_t> parseUnicastAddress(const std::string& text) {
    const auto address = base::parseIpv4(text);
    if (!address || !base::isUnicastHost(*address)) {
        return std::nullopt;
    }
    return address;
}

SearchOutcome searchDevices(devices::DeviceTable& table, std::uint32_t target,
                            devices::MessageSink& sink) {
    SearchOutcome outcome;
    // Cleared first so rows from an earlier search are not returned again.
    table.clear();
    outcome.status = table.enumerate(target);
    // Only rows returned by fetchAllDetails become records, and they keep that order.
    for (std::size_t row : table.fetchAllDetails(sink)) {
        outcome.records.push_back(table.lookup(static_cast<long long>(row)));
    }
    return outcome;
}

}  // namespace vkr::cli

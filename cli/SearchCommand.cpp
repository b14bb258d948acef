/*
 * Adds vkrctl's search subcommand, which searches by broadcast or at one unicast address. It
 * prints the records found as an aligned table or a JSON array. Options are parsed into shared
 * values that the callback reads. runSearch builds the vendor library and device table, runs
 * searchDevices, prints the results and maps the search status to an exit code.
 */
#include <algorithm>
#include <array>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/Ipv4.h"
#include "base/Text.h"
#include "cli/Commands.h"
#include "cli/DeviceSearch.h"
#include "cli/Output.h"
#include "devices/StatusText.h"

namespace vkr::cli {

namespace {

constexpr const char* kModel = "VKR-7200";
constexpr std::size_t kColumns = 6;
using Row = std::array<std::string, kColumns>;

// The order matches the header in printTable. The hostname is the only appliance text, so only it
// goes through plainField.
Row rowOf(const devices::DeviceRecord& record) {
    return {kModel,
            plainField(record.hostname()),
            base::formatIpv4(record.address()),
            devices::formatMacAddress(record.macAddress()),
            std::to_string(record.softwareVersion()),
            devices::operationModeText(record.environmentMode())};
}

void printTable(const std::vector<Row>& rows) {
    const Row header{"Model Name",  "Hostname",         "IP Address",
                     "MAC Address", "Software Version", "Operation Mode"};
    // Widths count characters rather than bytes, so hostnames with multi-byte characters still
    // line up.
    std::array<std::size_t, kColumns> width{};
    for (std::size_t c = 0; c < kColumns; ++c) {
        width[c] = header[c].size();
        for (const Row& row : rows) {
            width[c] = std::max(width[c], base::characterCount(row[c]));
        }
    }
    auto print = [&](const Row& row) {
        std::string line;
        for (std::size_t c = 0; c < kColumns; ++c) {
            line += row[c];
            if (c + 1 < kColumns) {
                // Pads to the column width plus two spaces: a width of 12 and a 5-character cell
                // give 9 spaces. The last column gets no padding.
                line.append(width[c] - base::characterCount(row[c]) + 2, ' ');
            }
        }
        std::cout << line << '\n';
    };
    print(header);
    for (const Row& row : rows) {
        print(row);
    }
}

void printJson(const std::vector<devices::DeviceRecord*>& records) {
    auto list = nlohmann::json::array();
    for (const devices::DeviceRecord* record : records) {
        list.push_back({
            {"model", kModel},
            {"hostname", jsonText(record->hostname())},
            {"ipAddress", base::formatIpv4(record->address())},
            {"macAddress", devices::formatMacAddress(record->macAddress())},
            {"softwareVersion", record->softwareVersion()},
            {"operationMode", devices::operationModeText(record->environmentMode())},
        });
    }
    std::cout << dumpJson(list, 2) << '\n';
}

int runSearch(bool json, bool atAddress, const std::string& addressText) {
    std::uint32_t target = devices::kBroadcastTarget;
    if (atAddress) {
        const auto address = parseUnicastAddress(addressText);
        if (!address) {
            std::cerr << "Not an IPv4 unicast address: " << addressText << '\n';
            // Returns before any library is made, so a bad address never reaches the network.
            return ExitUsage;
        }
        target = *address;
    }

    auto library = devices::makeSdkVendorLibrary();
    devices::DeviceTable table{*library};
    StderrMessageSink sink;
    const SearchOutcome outcome = searchDevices(table, target, sink);

    if (json) {
        // JSON is printed whatever the status, so finding no appliance prints an empty array.
        printJson(outcome.records);
    } else if (table.noneFound(outcome.status)) {
        std::cout << "No VKR-7200 servers found\n";
    } else if (!outcome.records.empty()) {
        std::vector<Row> rows;
        for (const devices::DeviceRecord* record : outcome.records) {
            rows.push_back(rowOf(*record));
        }
        printTable(rows);
    }
    // Flushed so the results are written before the failure message on standard error.
    std::cout.flush();

    // A failed status gives ExitFailure even after the rows that were found have been printed.
    if (outcome.status != DSC_OK) {
        std::cerr << "Search failed. (" << devices::statusText(outcome.status) << ")\n";
        return ExitFailure;
    }
    return ExitOk;
}

}  // namespace

void addSearchCommand(CLI::App& app, int& exitCode) {
    auto* cmd =
        app.add_subcommand("search", "Find VKR-7200 appliances, by broadcast or at one address");
    // Shared pointers keep the option targets alive after this function returns, since the
    // callback holds copies of them.
    auto json = std::make_shared<bool>(false);
    auto address = std::make_shared<std::string>();
    cmd->add_flag("--json", *json, "Print the appliances as a JSON array");
    auto* addressOption = cmd->add_option("--address", *address,
                                          "Search at this IPv4 address instead of by broadcast");
    // exitCode is captured by reference, so the caller's int must outlive the parse.
    cmd->callback([&exitCode, json, address, addressOption] {
        // count() tells whether --address was given, because an empty text is still a possible
        // value.
        exitCode = runSearch(*json, addressOption->count() > 0, *address);
    });
}

}  // namespace vkr::cli

// Measures libvuza_sdk against a simulated fleet: broadcast discovery, a
// search at one address, the details of every appliance and a firmware
// upload. Run it through bench/sdk-bench.sh, which gives it a private network
// namespace with the fleet; it broadcasts, so never run it on its own.
#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "vuza_sdk.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

std::vector<dsc_SearchResult> results;
Clock::time_point searchStart;
Clock::time_point lastAnswer;

int32_t collect(const dsc_SearchResult* r) {
    results.push_back(*r);
    lastAnswer = Clock::now();
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: sdk_bench FIRST-ADDRESS FLEET-SIZE IMAGE.frm\n");
        return 2;
    }
    const std::uint32_t first = inet_addr(argv[1]);
    const int fleet = std::atoi(argv[2]);
    const char* image = argv[3];
    dsc_SetSearchOpt(500, 3);

    // 1. Broadcast discovery: the search always lasts its whole window
    // (3 x 500 ms); what counts is when the last appliance had answered.
    searchStart = Clock::now();
    const auto status = dsc_EnumSearch(DSC_BROADCAST, collect);
    const auto window = Clock::now() - searchStart;
    std::set<std::string> macs;
    for (const auto& r : results) {
        macs.insert(std::string(reinterpret_cast<const char*>(r.macAddress), 6));
    }
    std::printf(
        "broadcast search: status %d, %zu of %d appliances found (%zu distinct MACs), last answer "
        "after %.1f ms, search window %.1f ms\n",
        status, results.size(), fleet, macs.size(), ms(lastAnswer - searchStart), ms(window));

    // 2. Search at one address, repeated.
    std::vector<double> times;
    for (int i = 0; i < 200; ++i) {
        const auto before = results.size();
        const auto t0 = Clock::now();
        dsc_EnumSearch(first, collect);
        times.push_back(ms(Clock::now() - t0));
        if (results.size() != before + 1) {
            std::printf("search at one address: no answer on round %d\n", i);
            return 1;
        }
    }
    std::sort(times.begin(), times.end());
    std::printf("search at one address: median %.3f ms, 95th percentile %.3f ms (200 searches)\n",
                times[times.size() / 2], times[times.size() * 95 / 100]);

    // 3. Details of every appliance found by the broadcast.
    const auto fleetResults = std::vector<dsc_SearchResult>(
        results.begin(), results.begin() + static_cast<std::ptrdiff_t>(macs.size()));
    std::vector<int32_t> handles;
    const auto t0 = Clock::now();
    int failures = 0;
    for (const auto& r : fleetResults) {
        int32_t h = -1;
        if (dsc_Attach(&r, &h) != DSC_OK) {
            ++failures;
            continue;
        }
        handles.push_back(h);
        dsc_InterfaceConfig config;
        uint32_t link;
        int32_t dhcp, mode;
        char name[DSC_NAME_SIZE];
        dsc_KernelInfo kernel;
        failures += dsc_GetIfConfig(h, 1, &link, &config) != DSC_OK;
        failures += dsc_GetIPConfig(h, 255, &dhcp) != DSC_OK;
        failures += dsc_GetName(h, name) != DSC_OK;
        failures += dsc_GetEnvironmentMode(h, &mode) != DSC_OK;
        failures += dsc_GetKernelInfo(h, &kernel) != DSC_OK;
    }
    const auto details = Clock::now() - t0;
    std::printf(
        "details of %zu appliances (5 requests each): %.1f ms, %.3f ms per appliance, %d "
        "failures\n",
        handles.size(), ms(details), ms(details) / std::max<std::size_t>(handles.size(), 1),
        failures);

    // 4. Firmware upload to the first appliance.
    if (handles.empty() || dsc_Login(handles[0], "") != DSC_OK) {
        std::printf("upload: cannot log in\n");
        return 1;
    }
    FILE* f = std::fopen(image, "rb");
    if (f == nullptr) {
        std::printf("upload: cannot open %s\n", image);
        return 1;
    }
    std::fseek(f, 0, SEEK_END);
    const double mib = static_cast<double>(std::ftell(f)) / (1024.0 * 1024.0);
    std::fclose(f);
    for (int i = 0; i < 3; ++i) {
        const auto u0 = Clock::now();
        const auto s = dsc_UpgradeAPKernel(handles[0], image);
        const auto took = Clock::now() - u0;
        std::printf("upload of %.1f MiB: status %d, %.1f ms, %.1f MiB/s\n", mib, s, ms(took),
                    mib / (ms(took) / 1000.0));
    }
    dsc_Logout(handles[0]);
    for (auto h : handles) {
        dsc_Detach(h);
    }
    return failures == 0 && results.size() >= static_cast<std::size_t>(fleet) ? 0 : 1;
}

// What the libvuza_sdk integration tests share: a simulator on one loopback
// address and a search that collects what the callback was given.
#pragma once

#include <arpa/inet.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/SimProcess.h"
#include "vuza_sdk.h"

namespace vkr::test {

inline std::uint32_t ip(const char* text) {
    return inet_addr(text);
}

// Results handed to the callback of the running search.
inline std::vector<dsc_SearchResult>& found() {
    static std::vector<dsc_SearchResult> results;
    return results;
}

inline int32_t collect(const dsc_SearchResult* r) {
    found().push_back(*r);
    return 1;
}

struct SearchOutcome {
    int32_t status;
    std::vector<dsc_SearchResult> results;
    std::chrono::milliseconds elapsed;
};

inline SearchOutcome search(std::uint32_t target) {
    found().clear();
    const auto start = std::chrono::steady_clock::now();
    const auto status = dsc_EnumSearch(target, collect);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    return {status, found(), elapsed};
}

// Starts a simulator at address with extra arguments; the test fails when it does not start.
inline void startSim(SimProcess& sim, const std::string& address,
                     std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--address", address};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(sim.start(args)) << sim.error();
}

// The simulator ends cleanly when told to (under the sanitizers, a finding
// in it shows here as a nonzero exit).
inline void expectCleanStop(SimProcess& sim) {
    if (sim.running()) {
        EXPECT_EQ(sim.stop(), 0) << sim.stderrText();
    }
}

// Searches at address and attaches the one appliance found there.
inline int32_t attachAt(const std::string& address) {
    const auto outcome = search(ip(address.c_str()));
    EXPECT_EQ(outcome.status, DSC_OK);
    if (outcome.results.size() != 1) {
        ADD_FAILURE() << "expected one appliance at " << address << ", found "
                      << outcome.results.size();
        return -1;
    }
    int32_t handle = -1;
    EXPECT_EQ(dsc_Attach(&outcome.results[0], &handle), DSC_OK);
    return handle;
}

}  // namespace vkr::test

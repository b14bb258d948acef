// The simulator's parts in-process: the configuration server follows an
// address change from the management side, and the state file follows every
// change.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/Ipv4.h"
#include "simulator/Appliance.h"
#include "simulator/ConfigServer.h"
#include "tests/support/RawClient.h"
#include "tests/support/SimProcess.h"

namespace vkr::test {
namespace {

namespace proto = vkr::protocol;
using vkr::sim::Appliance;
using vkr::sim::ApplianceState;

TEST(SimulatorRebind, ConfigServerMovesWithTheAddressAndKeepsOpenConnections) {
    TempDir dir;
    ApplianceState initial;
    initial.address = base::parseIpv4("127.0.10.50").value();
    initial.hostname = "mover";
    Appliance appliance(initial, {});
    sim::StateFile stateFile(dir.file("state.json"));
    stateFile.setAppliances({&appliance});
    appliance.setStateFile(&stateFile);
    sim::ConfigServer server({&appliance});
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;

    RawClient before;
    ASSERT_TRUE(before.connect("127.0.10.50"));
    ASSERT_EQ(before.login(""), std::optional<bool>(true));

    // What the management side does on a SetIP.
    appliance.setAddress(base::parseIpv4("127.0.10.51").value());
    appliance.changed();
    auto entry = SimProcess::applianceState(stateFile.path(), "127.0.10.51");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->at("hostname"), "mover");

    RawClient after;
    ASSERT_TRUE(after.connect("127.0.10.51"));
    EXPECT_EQ(after.login(""), std::optional<bool>(true));
    EXPECT_FALSE(RawClient().connect("127.0.10.50"));
    // The connection made before the move still answers.
    ASSERT_TRUE(before.send(proto::encodeSettingsRequest()));
    EXPECT_TRUE(before.waitFor<proto::SettingsReport>());
    server.stop();
    EXPECT_FALSE(RawClient().connect("127.0.10.51"));
}

TEST(SimulatorRebind, AFailedStateFileWriteLeavesTheOldFileWhole) {
    TempDir dir;
    ApplianceState initial;
    initial.address = base::parseIpv4("127.0.10.52").value();
    initial.hostname = "first";
    Appliance appliance(initial, {});
    sim::StateFile file(dir.file("state.json"));
    file.setAppliances({&appliance});
    std::string error;
    ASSERT_TRUE(file.write(error)) << error;

    // The temporary file cannot be made: the write fails and says why.
    ASSERT_TRUE(std::filesystem::create_directory(dir.file("state.json.tmp")));
    appliance.withState([](ApplianceState& s) { s.hostname = "second"; });
    EXPECT_FALSE(file.write(error));
    EXPECT_NE(error.find("state.json.tmp"), std::string::npos) << error;
    auto entry = SimProcess::applianceState(file.path(), "127.0.10.52");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->at("hostname"), "first");
}

}  // namespace
}  // namespace vkr::test

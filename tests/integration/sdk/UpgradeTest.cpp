// Firmware upload through the real library to the simulator.
#include <sys/stat.h>

#include <fstream>

#include "simulator/FirmwareImage.h"
#include "tests/integration/sdk/SdkTestSupport.h"

namespace vkr::test {
namespace {

class SdkUpgrade : public ::testing::Test {
protected:
    // Sets the library's search options to 500 and 3 before every test, and the assertion stops
    // the test at once if the library refuses them.
    void SetUp() override { ASSERT_EQ(dsc_SetSearchOpt(500, 3), DSC_OK); }
    // Every test ends by checking that its simulator stops cleanly, even after a failed assertion
    // has cut the test short.
    void TearDown() override { expectCleanStop(sim); }

    // Writes an image with the given version, size and corruption into the temporary directory and
    // returns its path. A failed write is an EXPECT failure showing the error text, so the path is
    // still returned and the test carries on.
    std::string image(const char* name, std::uint32_t version, std::uint32_t size,
                      sim::Corruption corruption = sim::Corruption::None) {
        const auto path = dir.file(name);
        std::string error;
        EXPECT_TRUE(sim::writeImage(path, {version, size, corruption}, error)) << error;
        return path;
    }

    // Reads the version back by searching one address. It returns 0 unless exactly one appliance
    // answers, so a missing answer or two answers never match an expected version.
    std::uint32_t versionAt(const char* address) {
        const auto outcome = search(ip(address));
        return outcome.results.size() == 1 ? outcome.results[0].softwareVersion : 0;
    }

    SimProcess sim;
    TempDir dir;
};

// A valid image is refused with DSC_E_NOT_LOGGED_IN until the login. After login, and with a
// longer upgrade timeout, the same file goes through and a search reports 412 instead of 300.
TEST_F(SdkUpgrade, VerifiedImageBecomesTheNewVersion) {
    startSim(sim, "127.0.30.40", {"--version", "300", "--password", "pw"});
    const int32_t h = attachAt("127.0.30.40");
    ASSERT_GE(h, 0);
    // 3 MiB plus 17 bytes is 3,145,745 bytes, an odd size.
    const auto path = image("new.frm", 412, 3 * 1024 * 1024 + 17);
    EXPECT_EQ(dsc_UpgradeAPKernel(h, path.c_str()), DSC_E_NOT_LOGGED_IN);
    ASSERT_EQ(dsc_Login(h, "pw"), DSC_OK);
    ASSERT_EQ(dsc_LibSetUpgTimeout(h, 85000), DSC_OK);
    EXPECT_EQ(dsc_UpgradeAPKernel(h, path.c_str()), DSC_OK);
    EXPECT_EQ(dsc_Logout(h), DSC_OK);
    // The version is read by a fresh search after logout, not through the upgraded session.
    EXPECT_EQ(versionAt("127.0.30.40"), 412u);
}

TEST_F(SdkUpgrade, FilesThatAreNotFirmwareImagesAreRefusedBeforeAnyTraffic) {
    startSim(sim, "127.0.30.41");
    const int32_t h = attachAt("127.0.30.41");
    ASSERT_GE(h, 0);
    ASSERT_EQ(dsc_Login(h, ""), DSC_OK);
    std::ofstream(dir.file("notes.frm")) << "release notes, not an image\n";
    std::ofstream(dir.file("empty.frm"));
    ::mkdir(dir.file("folder.frm").c_str(), 0755);
    const std::string cases[] = {
        dir.file("missing.frm"),
        dir.file("notes.frm"),
        dir.file("empty.frm"),
        dir.file("folder.frm"),
        image("magic.frm", 500, 1000, sim::Corruption::Magic),
        image("short.frm", 500, 1000, sim::Corruption::Truncated),
    };
    for (const auto& path : cases) {
        EXPECT_EQ(dsc_UpgradeAPKernel(h, path.c_str()), DSC_E_BAD_PARAM) << path;
    }
    // A null path, the never-attached handle h + 1, and an upgrade timeout of 0 are all refused as
    // bad parameters.
    EXPECT_EQ(dsc_UpgradeAPKernel(h, nullptr), DSC_E_BAD_PARAM);
    EXPECT_EQ(dsc_UpgradeAPKernel(h + 1, cases[0].c_str()), DSC_E_BAD_PARAM);
    EXPECT_EQ(dsc_LibSetUpgTimeout(h + 1, 1000), DSC_E_BAD_PARAM);
    EXPECT_EQ(dsc_LibSetUpgTimeout(h, 0), DSC_E_BAD_PARAM);
}

// Both images get past the local file checks, but each upgrade ends in DSC_E_FAIL and a search
// still reports 300.
TEST_F(SdkUpgrade, ImagesTheApplianceRejectsLeaveTheVersionAlone) {
    startSim(sim, "127.0.30.42", {"--version", "300"});
    const int32_t h = attachAt("127.0.30.42");
    ASSERT_GE(h, 0);
    ASSERT_EQ(dsc_Login(h, ""), DSC_OK);
    const auto badSum = image("sum.frm", 501, 200000, sim::Corruption::Payload);
    const auto otherModel = image("model.frm", 502, 1000, sim::Corruption::Product);
    EXPECT_EQ(dsc_UpgradeAPKernel(h, badSum.c_str()), DSC_E_FAIL);
    EXPECT_EQ(dsc_UpgradeAPKernel(h, otherModel.c_str()), DSC_E_FAIL);
    EXPECT_EQ(versionAt("127.0.30.42"), 300u);
    // The session survives a refused image: a good one goes through next.
    EXPECT_EQ(dsc_UpgradeAPKernel(h, image("good.frm", 503, 1000).c_str()), DSC_OK);
    EXPECT_EQ(versionAt("127.0.30.42"), 503u);
}

// Under the upgrade-breaks fault, the simulator cuts the 4 MiB upload. The library reports
// DSC_E_SOCKET and nothing of the partial image is applied.
TEST_F(SdkUpgrade, UploadBrokenOffMidwayIsASocketError) {
    startSim(sim, "127.0.30.43", {"--version", "300", "--fault", "upgrade-breaks"});
    const int32_t h = attachAt("127.0.30.43");
    ASSERT_GE(h, 0);
    ASSERT_EQ(dsc_Login(h, ""), DSC_OK);
    EXPECT_EQ(dsc_UpgradeAPKernel(h, image("big.frm", 600, 4 * 1024 * 1024).c_str()), DSC_E_SOCKET);
    EXPECT_EQ(versionAt("127.0.30.43"), 300u);
}

// With the upgrade timeout set to 1, a 16 MiB upload cannot finish, so the call returns
// DSC_E_TIMEOUT and the version stays 300.
TEST_F(SdkUpgrade, WholeUploadIsBoundedByTheUpgradeTimeOut) {
    startSim(sim, "127.0.30.44", {"--version", "300"});
    const int32_t h = attachAt("127.0.30.44");
    ASSERT_GE(h, 0);
    ASSERT_EQ(dsc_Login(h, ""), DSC_OK);
    ASSERT_EQ(dsc_LibSetUpgTimeout(h, 1), DSC_OK);
    EXPECT_EQ(dsc_UpgradeAPKernel(h, image("slow.frm", 601, 16 * 1024 * 1024).c_str()),
              DSC_E_TIMEOUT);
    EXPECT_EQ(versionAt("127.0.30.44"), 300u);
}

}  // namespace
}  // namespace vkr::test

/*
 * Tests turn a DebugReport into XML text with renderDebugReport and save it as debug.xml through
 * DebugReportWriter. Each test gets a fresh directory from mkdtemp, and the fixture removes it
 * again afterwards. The tests check the exact layout and the escaping of reserved characters. They
 * also check that a second export replaces the first and that directory entries are not left
 * behind. Each failure must return false, keep the old file and set lastError to "Unable to write
 * debug.xml: " followed by the system's error text.
 */
#include "config/DebugReport.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace vkr::config {
namespace {

// Reads in binary so the "\r\n" line ends are compared byte for byte; a file that cannot be opened
// gives an empty string.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class DebugReportTest : public ::testing::Test {
protected:
    DebugReportTest() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "report-test-XXXXXX").string();
        // mkdtemp rewrites the XXXXXX suffix inside the buffer it is given, which is why the
        // string's own mutable data is passed.
        dir = mkdtemp(pattern.data());
    }
    ~DebugReportTest() override {
        // Write permission is given back first, because one test leaves the directory read and
        // execute only, and remove_all could not delete its entries otherwise.
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path dir;
};

TEST_F(DebugReportTest, InitialStateReportIsTheElevenLinesExactly) {
    // The fields map in order to SoftwareVersion, Hostname, SerialNumber, CurrentTime and the
    // debug text; an empty debug text produces no DebugInfo element.
    DebugReport report{300, "ab", 0, "---", ""};
    DebugReportWriter writer(dir);
    ASSERT_TRUE(writer.write(report)) << writer.lastError();
    EXPECT_EQ(readFile(dir / "debug.xml"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<Debug>\n"
              "    <MachineInfo>\n"
              "        <SoftwareVersion>300</SoftwareVersion>\n"
              "        <Hostname>ab</Hostname>\n"
              "        <SerialNumber>0</SerialNumber>\n"
              "    </MachineInfo>\n"
              "    <Information>\n"
              "        <CurrentTime>---</CurrentTime>\n"
              "    </Information>\n"
              "</Debug>\n");
    // Nothing but the report is left in the directory.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
}

TEST_F(DebugReportTest, DebugTextKeepsEveryLineEndAndReservedCharactersAreEscaped) {
    // 4294967295 is the largest 32-bit unsigned value, so the version must print in full; the
    // debug text's "\r\n" pairs must survive escaping unchanged.
    DebugReport report{4294967295u, "a<b>&c", 513, "1 < 2", "x & y\r\n<tag>\r\n"};
    const std::string text = renderDebugReport(report);
    EXPECT_NE(text.find("<SoftwareVersion>4294967295</SoftwareVersion>"), std::string::npos);
    EXPECT_NE(text.find("<Hostname>a&lt;b&gt;&amp;c</Hostname>"), std::string::npos);
    EXPECT_NE(text.find("<CurrentTime>1 &lt; 2</CurrentTime>"), std::string::npos);
    EXPECT_NE(text.find("<DebugInfo>x &amp; y\r\n&lt;tag&gt;\r\n</DebugInfo>"), std::string::npos);
    EXPECT_LT(text.find("<CurrentTime>"), text.find("<DebugInfo>"));
}

TEST_F(DebugReportTest, SecondExportReplacesTheFirst) {
    DebugReportWriter writer(dir);
    ASSERT_TRUE(writer.write({300, "first", 0, "---", "a long debug text\r\n"}));
    // The second report is shorter and has no debug text, so any tail of the first file left
    // behind would show up as "first" or "DebugInfo".
    ASSERT_TRUE(writer.write({300, "second", 0, "---", ""}));
    const std::string text = readFile(dir / "debug.xml");
    EXPECT_EQ(text.find("first"), std::string::npos);
    EXPECT_EQ(text.find("DebugInfo"), std::string::npos);
    EXPECT_NE(text.find("<Hostname>second</Hostname>"), std::string::npos);
}

TEST_F(DebugReportTest, UnwritableDirectoryKeepsTheOldReportAndSaysWhy) {
    DebugReportWriter writer(dir);
    ASSERT_TRUE(writer.write({300, "old", 0, "---", ""}));
    if (geteuid() == 0) {
        // Permission bits do not stop root; sysfs refuses to create any file.
        writer = DebugReportWriter("/sys");
    } else {
        // Without write permission no file can be created in the directory, but the existing
        // debug.xml can still be read.
        std::filesystem::permissions(
            dir, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    }
    EXPECT_FALSE(writer.write({300, "new", 0, "---", ""}));
    EXPECT_EQ(writer.lastError(), "Unable to write debug.xml: Permission denied");
    EXPECT_NE(readFile(dir / "debug.xml").find("<Hostname>old</Hostname>"), std::string::npos);
}

TEST_F(DebugReportTest, FailedRenameLeavesNoTemporaryFileBehind) {
    // The non-empty directory named debug.xml cannot be replaced by renaming a file onto it.
    std::filesystem::create_directory(dir / "debug.xml");  // cannot be replaced by a file
    std::filesystem::create_directory(dir / "debug.xml" / "keep");
    DebugReportWriter writer(dir);
    EXPECT_FALSE(writer.write({300, "x", 0, "---", ""}));
    EXPECT_EQ(writer.lastError(), "Unable to write debug.xml: Is a directory");
    // The one entry is the debug.xml directory itself, so no half-written file remained after the
    // failure.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
}

TEST_F(DebugReportTest, MissingDirectoryFails) {
    DebugReportWriter writer(dir / "missing");
    EXPECT_FALSE(writer.write({300, "x", 0, "---", ""}));
    EXPECT_EQ(writer.lastError(), "Unable to write debug.xml: No such file or directory");
}

}  // namespace
}  // namespace vkr::config

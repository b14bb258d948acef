// The debug report, debug.xml: the appliance's identity, the time shown and
// the debug text, as an XML document.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace vkr::config {

struct DebugReport {
    std::uint32_t softwareVersion = 0;
    std::string hostname;
    std::uint32_t serialNumber = 0;
    std::string currentTime;
    // Written only when not empty.
    std::string debugInfo;
};

inline constexpr const char* kDebugReportName = "debug.xml";

// The document as printed (declaration, elements, escaped texts).
std::string renderDebugReport(const DebugReport& report);

// Writes debug.xml into a directory, replacing any earlier one. The file is
// written beside the target under a temporary name and renamed over it, so
// a reader never sees half a report and a failed write leaves the old one.
class DebugReportWriter {
public:
    explicit DebugReportWriter(std::filesystem::path directory = ".")
        : directory_(std::move(directory)) {}

    bool write(const DebugReport& report);
    // "Unable to write debug.xml: <reason>" after a failed write.
    const std::string& lastError() const { return lastError_; }
    std::filesystem::path path() const { return directory_ / kDebugReportName; }

private:
    std::filesystem::path directory_;
    std::string lastError_;
};

}  // namespace vkr::config

#include "config/DebugReport.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string_view>

#include <tinyxml2.h>

namespace vkr::config {

namespace {

tinyxml2::XMLElement* textElement(tinyxml2::XMLDocument& doc, const char* name,
                                  const std::string& text) {
    auto* element = doc.NewElement(name);
    element->InsertEndChild(doc.NewText(text.c_str()));
    return element;
}

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

std::string renderDebugReport(const DebugReport& report) {
    tinyxml2::XMLDocument doc;
    auto* declaration = doc.NewDeclaration();
    auto* debug = doc.NewElement("Debug");

    auto* machine = doc.NewElement("MachineInfo");
    machine->InsertEndChild(
        textElement(doc, "SoftwareVersion", std::to_string(report.softwareVersion)));
    machine->InsertEndChild(textElement(doc, "Hostname", report.hostname));
    machine->InsertEndChild(textElement(doc, "SerialNumber", std::to_string(report.serialNumber)));

    auto* information = doc.NewElement("Information");
    information->InsertEndChild(textElement(doc, "CurrentTime", report.currentTime));
    if (!report.debugInfo.empty()) {
        information->InsertEndChild(textElement(doc, "DebugInfo", report.debugInfo));
    }

    debug->InsertEndChild(machine);
    debug->InsertEndChild(information);
    doc.InsertEndChild(declaration);
    doc.InsertEndChild(debug);

    tinyxml2::XMLPrinter printer;
    doc.Print(&printer);
    return std::string(printer.CStr(), static_cast<std::size_t>(printer.CStrSize() - 1));
}

bool DebugReportWriter::write(const DebugReport& report) {
    lastError_.clear();
    const std::string text = renderDebugReport(report);
    const std::filesystem::path target = path();

    static std::atomic<unsigned> serial{0};
    const std::filesystem::path temp =
        directory_ / ("." + std::string(kDebugReportName) + "." + std::to_string(::getpid()) + "." +
                      std::to_string(serial++) + ".tmp");

    auto fail = [this](int error) {
        lastError_ =
            std::string("Unable to write ") + kDebugReportName + ": " + std::strerror(error);
        return false;
    };

    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        return fail(errno);
    }
    if (!writeAll(fd, text) || ::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return fail(error);
    }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return fail(error);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return fail(error);
    }
    return true;
}

}  // namespace vkr::config

/*
 * Prints the debug report as XML with tinyxml2 and stores it through an atomic file write.
 * renderDebugReport builds a Debug root holding MachineInfo (version, hostname, and serial as
 * decimal text) and Information (the time, plus the debug text only when there is any).
 * DebugReportWriter::write renders and writes in one step and records a readable error on failure.
 */
#include "config/DebugReport.h"

#include <cstring>

#include <tinyxml2.h>

#include "base/AtomicFile.h"

namespace vkr::config {

namespace {

tinyxml2::XMLElement* textElement(tinyxml2::XMLDocument& doc, const char* name,
                                  const std::string& text) {
    auto* element = doc.NewElement(name);
    element->InsertEndChild(doc.NewText(text.c_str()));
    return element;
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
    // The declaration is inserted before the root so that it prints first.
    doc.InsertEndChild(declaration);
    doc.InsertEndChild(debug);

    tinyxml2::XMLPrinter printer;
    doc.Print(&printer);
    // CStrSize counts the terminating null, which the returned string leaves out.
    return std::string(printer.CStr(), static_cast<std::size_t>(printer.CStrSize() - 1));
}

bool DebugReportWriter::write(const DebugReport& report) {
    // Cleared first so a successful write leaves no stale error; a non-zero result is taken as an
    // errno value for strerror.
    lastError_.clear();
    if (const int error = base::writeFileAtomically(path(), renderDebugReport(report))) {
        lastError_ =
            std::string("Unable to write ") + kDebugReportName + ": " + std::strerror(error);
        return false;
    }
    return true;
}

}  // namespace vkr::config

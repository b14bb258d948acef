// vkr7200-mkfrm: writes a firmware image for tests and demonstrations,
// valid or damaged on purpose.
#include <iostream>
#include <map>
#include <string>

#include <CLI/CLI.hpp>

#include "simulator/FirmwareImage.h"

// Fills ImageParameters from the command line and hands them to writeImage, which writes the image
// to OUT.
int main(int argc, char** argv) {
    CLI::App app{"Writes a VKR-7200 firmware image (.frm) with a generated payload."};
    vkr::sim::ImageParameters params;
    std::string out;
    std::string corrupt = "none";
    // Maps each --corrupt name to its Corruption value. IsMember checks against these keys, so
    // kinds.at further down always finds its name.
    const std::map<std::string, vkr::sim::Corruption> kinds{
        {"none", vkr::sim::Corruption::None},       {"payload", vkr::sim::Corruption::Payload},
        {"magic", vkr::sim::Corruption::Magic},     {"truncated", vkr::sim::Corruption::Truncated},
        {"product", vkr::sim::Corruption::Product},
    };
    app.add_option("--version", params.softwareVersion, "software version the image installs")
        ->required();
    // Both --version and --size are required, so parsing fails when either is missing.
    app.add_option("--size", params.payloadSize, "payload size in bytes")->required();
    app.add_option("--corrupt", corrupt,
                   "damage: payload (checksum mismatch), magic (not an image), truncated (last "
                   "byte missing), product (another model)")
        ->check(CLI::IsMember(kinds))
        ->capture_default_str();
    // OUT is positional: the one argument not attached to an option.
    app.add_option("OUT", out, "image file to write")->required();
    CLI11_PARSE(app, argc, argv);
    params.corruption = kinds.at(corrupt);
    std::string error;
    // On failure writeImage fills error, which is printed after the program name, and the exit
    // code is 1.
    if (!vkr::sim::writeImage(out, params, error)) {
        std::cerr << "vkr7200-mkfrm: " << error << '\n';
        return 1;
    }
    return 0;
}

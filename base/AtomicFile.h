// Replaces a file as a whole: the text goes to a new file beside it, is
// flushed to disk, and then takes the target's name. Readers see the old
// file or the new one, never a part; a failure leaves the old one in place
// and no temporary file behind.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace vkr::base {

// 0 on success, else the errno of the step that failed. The new file is
// created with mode (before the umask).
int writeFileAtomically(const std::filesystem::path& target, std::string_view text,
                        mode_t mode = 0666);

}  // namespace vkr::base

/*
 * Creates a uniquely named hidden temporary beside the target, writes and fsyncs it, closes it and
 * renames it over the target; the first errno met is kept, and any failure removes the temporary.
 */
#include "base/AtomicFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "base/Io.h"
#include "base/UniqueFd.h"

namespace vkr::base {

int writeFileAtomically(const std::filesystem::path& target, std::string_view text, mode_t mode) {
    // A name of its own per process and call: two writers never share one.
    static std::atomic<unsigned> serial{0};
    std::filesystem::path temp = target;
    // Example: target /data/a.conf in process 42, first call, gives /data/.a.conf.42.0.tmp, in the
    // same directory so the rename stays on one file system.
    temp.replace_filename("." + target.filename().string() + "." + std::to_string(::getpid()) +
                          "." + std::to_string(serial++) + ".tmp");

    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!fd) {
        return errno;
    }
    int error = 0;
    if (!writeAll(fd.get(), asBytes(text)) || ::fsync(fd.get()) != 0) {
        error = errno;
    }
    if (::close(fd.release()) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && ::rename(temp.c_str(), target.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(temp.c_str());
    }
    return error;
}

}  // namespace vkr::base

/*
 * Zeroes memory with explicit_bzero, skipping a null pointer or zero size.
 */
#include "base/Secret.h"

#include <string.h>

namespace vkr::base {

void wipe(void* data, std::size_t size) {
    if (data != nullptr && size > 0) {
        ::explicit_bzero(data, size);
    }
}

}  // namespace vkr::base

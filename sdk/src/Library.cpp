/*
 * Holds the library's single shared state: the retry options, a fixed table of DSC_MAX_HANDLES
 * device slots, a slot generation counter and the request-id generator. Every public method takes
 * the one mutex and returns quickly, so no lock is held across a network wait. Callers copy a
 * device out with view, run their request on that copy, then hand the copy back to setSession or
 * setAddress. Those two apply the change only when live finds the same attachment, matched by
 * generation, still in the slot.
 */
#include "sdk/src/Library.h"

namespace vkr::sdk {

Library& Library::instance() {
    static Library library;
    return library;
}

Library::Library() : rng_(std::random_device{}()) {}

void Library::setRetry(RetryOptions r) {
    std::lock_guard lock(mutex_);
    retry_ = r;
}

RetryOptions Library::retry() {
    std::lock_guard lock(mutex_);
    return retry_;
}

// Draws until the value is nonzero, so zero is never handed out as a request id.
std::uint32_t Library::newId() {
    std::lock_guard lock(mutex_);
    std::uint32_t id = 0;
    while (id == 0) {
        id = static_cast<std::uint32_t>(rng_());
    }
    return id;
}

std::optional<int32_t> Library::attach(const wire::Mac& mac, std::uint32_t address) {
    std::lock_guard lock(mutex_);
    for (int32_t i = 0; i < DSC_MAX_HANDLES; ++i) {
        auto& d = devices_[static_cast<std::size_t>(i)];
        if (!d.attached) {
            d = Device{};
            d.attached = true;
            // Each attach takes a new generation, so if handle 3 is detached and reattached, a
            // view of the old handle 3 no longer matches it in live.
            d.generation = nextGeneration_++;
            d.mac = mac;
            d.address = address;
            return i;
        }
    }
    return std::nullopt;
}

bool Library::detach(int32_t handle) {
    std::lock_guard lock(mutex_);
    if (handle < 0 || handle >= DSC_MAX_HANDLES ||
        !devices_[static_cast<std::size_t>(handle)].attached) {
        return false;
    }
    // Resetting the whole slot clears the session and puts the upgrade time-out back to
    // kDefaultUpgradeTimeoutMs for the next attach.
    devices_[static_cast<std::size_t>(handle)] = Device{};
    return true;
}

std::optional<DeviceView> Library::view(int32_t handle) {
    std::lock_guard lock(mutex_);
    if (handle < 0 || handle >= DSC_MAX_HANDLES) {
        return std::nullopt;
    }
    const auto& d = devices_[static_cast<std::size_t>(handle)];
    if (!d.attached) {
        return std::nullopt;
    }
    return DeviceView{handle,    d.generation,       d.mac, d.address,
                      d.session, d.upgradeTimeoutMs, retry_};
}

// Caller must hold mutex_. There is no range check here; the handle comes from a view, and view
// only builds one for an in-range handle.
Device* Library::live(const DeviceView& v) {
    auto& d = devices_[static_cast<std::size_t>(v.handle)];
    return d.attached && d.generation == v.generation ? &d : nullptr;
}

void Library::setSession(const DeviceView& v, std::uint32_t session) {
    std::lock_guard lock(mutex_);
    if (auto* d = live(v)) {
        d->session = session;
    }
}

void Library::setAddress(const DeviceView& v, std::uint32_t address) {
    std::lock_guard lock(mutex_);
    if (auto* d = live(v)) {
        d->address = address;
    }
}

// Takes a plain handle rather than a view, so the change applies to whatever is attached in that
// slot right now.
bool Library::setUpgradeTimeout(int32_t handle, std::uint32_t ms) {
    std::lock_guard lock(mutex_);
    if (handle < 0 || handle >= DSC_MAX_HANDLES ||
        !devices_[static_cast<std::size_t>(handle)].attached) {
        return false;
    }
    devices_[static_cast<std::size_t>(handle)].upgradeTimeoutMs = ms;
    return true;
}

}  // namespace vkr::sdk

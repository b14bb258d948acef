// The dsc_ functions: argument checks, then one request and its answer.
#include <cstring>
#include <string>
#include <vector>

#include "base/Secret.h"
#include "sdk/src/Library.h"
#include "sdk/src/Transport.h"
#include "sdk/src/Upload.h"
#include "vuza_sdk.h"

using vkr::sdk::DeviceView;
using vkr::sdk::Library;
namespace wire = vkr::sdk::wire;

namespace {

// Names and passwords travel as plain text: no C0 control character, no DEL.
bool hasControlCharacter(const std::string& text) {
    // The cast matters: with signed char, bytes of 0x80 and up would be negative and count as
    // control characters; after it, a UTF-8 byte such as 0xC3 passes and only 0x00 to 0x1F and
    // 0x7F are refused.
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return true;
        }
    }
    return false;
}

// Only the two wire interface selectors pass; any other number is refused before a request is
// built or sent.
bool validInterface(int32_t iface) {
    return iface == static_cast<int32_t>(wire::kInterfaceOne) ||
           iface == static_cast<int32_t>(wire::kInterfaceAll);
}

// One management request to an attached appliance. With needsSession, a
// caller that has not logged in gets DSC_E_NOT_LOGGED_IN without any traffic.
int32_t call(int32_t handle, wire::Message request, bool needsSession, wire::Message& answer,
             DeviceView* used = nullptr) {
    // Copies the slot out under the lock, then does the network wait on that copy, so other calls
    // are not held up by this one.
    auto& lib = Library::instance();
    // Empty for a handle out of range or a slot that is not attached.
    auto d = lib.view(handle);
    if (!d) {
        return DSC_E_BAD_PARAM;
    }
    if (needsSession && d->session == 0) {
        return DSC_E_NOT_LOGGED_IN;
    }
    // Every request gets a fresh nonzero id from the shared generator, also on each new call to
    // the same appliance.
    request.id = lib.newId();
    request.mac = d->mac;
    request.session = needsSession ? d->session : 0;
    // Uses the retry options copied into the view, that is, the values of the last
    // dsc_SetSearchOpt at the time of the view.
    const auto status = vkr::sdk::transact(d->address, lib.port(), request, d->retry, answer);
    if (status != DSC_OK) {
        return status;
    }
    // Clearing the local token makes the next setter fail early with DSC_E_NOT_LOGGED_IN instead
    // of sending a session the appliance rejects; the status itself still goes back to the caller.
    if (answer.status == wire::StatusNotLoggedIn && d->session != 0) {
        // The appliance no longer knows the session (restarted, logged out elsewhere).
        lib.setSession(*d, 0);
    }
    // The copy is only handed out when an answer arrived, so callers update the slot through the
    // view their request started with and not through a later attachment.
    if (used != nullptr) {
        *used = *d;
    }
    return vkr::sdk::statusFromWire(answer.status);
}

// Shared path of the setters that send one interface number and one 32-bit value; all of them need
// a session.
int32_t setValue(int32_t handle, int32_t iface, wire::Type type, std::uint32_t value) {
    if (!validInterface(iface)) {
        return DSC_E_BAD_PARAM;
    }
    wire::Message request;
    request.type = type;
    request.values[wire::field::Interface] = static_cast<std::uint32_t>(iface);
    request.values[wire::field::Value] = value;
    wire::Message answer;
    return call(handle, request, true, answer);
}

// A message with only its type set; every other field keeps its default.
wire::Message plain(wire::Type type) {
    wire::Message m;
    m.type = type;
    return m;
}

// Zeroing first keeps reserved at 0 and the hostname terminated: at most 40 bytes are copied into
// the 41-byte array, so a 50-character name becomes its first 40 characters and a NUL.
void toResult(const wire::Message& a, const vkr::sdk::Origin& origin, dsc_SearchResult& r) {
    std::memset(&r, 0, sizeof r);
    namespace f = wire::field;
    r.softwareVersion = a.values[f::SoftwareVersion];
    r.productCode = static_cast<std::uint16_t>(a.values[f::ProductCode]);
    r.flags = static_cast<std::uint16_t>(a.values[f::Flags]);
    r.address = a.values[f::Address];
    r.netmask = a.values[f::Netmask];
    r.gateway = a.values[f::Gateway];
    std::memcpy(r.macAddress, a.mac.data(), sizeof r.macAddress);
    r.responder = origin.source;
    r.interfaceAddress = origin.interfaceAddress;
    std::memcpy(r.hostname, a.text.data(), std::min(a.text.size(), sizeof r.hostname - 1));
}

}  // namespace

extern "C" {

// Both limits apply together: 500 ms and 3 tries pass, while 0 tries or 60001 ms give
// DSC_E_BAD_PARAM and leave the old options in place.
DSC_API int32_t dsc_SetSearchOpt(uint32_t timeoutMs, uint32_t tries) {
    // Beyond a minute per try or 100 tries a search would look like a hang.
    if (timeoutMs == 0 || timeoutMs > 60000 || tries == 0 || tries > 100) {
        return DSC_E_BAD_PARAM;
    }
    Library::instance().setRetry({timeoutMs, tries});
    return DSC_OK;
}

DSC_API int32_t dsc_EnumSearch(uint32_t target, dsc_SearchCallback callback) {
    if (callback == nullptr || target == 0) {
        return DSC_E_BAD_PARAM;
    }
    auto& lib = Library::instance();
    wire::Message request = plain(wire::Type::Search);
    request.id = lib.newId();
    const auto retry = lib.retry();
    // A single target goes through transact, which returns the first matching answer from that
    // address; at most one callback follows.
    if (target != DSC_BROADCAST) {
        wire::Message answer;
        vkr::sdk::Origin origin;
        const auto status = vkr::sdk::transact(target, lib.port(), request, retry, answer, &origin);
        if (status == DSC_E_TIMEOUT) {
            return DSC_OK;  // the search ran; nobody answered
        }
        if (status != DSC_OK) {
            return status;
        }
        dsc_SearchResult result;
        toResult(answer, origin, result);
        callback(&result);
        return DSC_OK;
    }
    // Broadcast resends the request on every try, and an appliance can be reached through more
    // than one interface, so answers repeat: with 3 tries and 2 appliances up to 6 answers come in
    // but the callback runs twice. The search is linear in the number of appliances seen so far.
    std::vector<wire::Mac> seen;
    return vkr::sdk::broadcast(lib.port(), request, retry,
                               [&](const wire::Message& answer, const vkr::sdk::Origin& origin) {
                                   for (const auto& mac : seen) {
                                       if (mac == answer.mac) {
                                           return;
                                       }
                                   }
                                   seen.push_back(answer.mac);
                                   dsc_SearchResult result;
                                   toResult(answer, origin, result);
                                   callback(&result);
                               });
}

DSC_API int32_t dsc_Attach(const dsc_SearchResult* result, int32_t* handle) {
    if (result == nullptr || handle == nullptr) {
        return DSC_E_BAD_PARAM;
    }
    // The answer's source is where the appliance really is; a result built by
    // hand may carry only the address it reported.
    const std::uint32_t address = result->responder != 0 ? result->responder : result->address;
    // Zero or the broadcast address cannot identify one appliance, so neither can become a
    // handle's target.
    if (address == 0 || address == DSC_BROADCAST) {
        return DSC_E_BAD_PARAM;
    }
    wire::Mac mac;
    std::memcpy(mac.data(), result->macAddress, mac.size());
    // Takes the lowest free slot; only the MAC and the address are kept from the result.
    const auto slot = Library::instance().attach(mac, address);
    if (!slot) {
        return DSC_E_NO_MEMORY;
    }
    *handle = *slot;
    return DSC_OK;
}

DSC_API int32_t dsc_Detach(int32_t handle) {
    return Library::instance().detach(handle) ? DSC_OK : DSC_E_BAD_PARAM;
}

// config is required and out is optional; the link state is written only when out is given.
DSC_API int32_t dsc_GetIfConfig(int32_t handle, int32_t iface, uint32_t* out,
                                dsc_InterfaceConfig* config) {
    if (config == nullptr || !validInterface(iface)) {
        return DSC_E_BAD_PARAM;
    }
    wire::Message request = plain(wire::Type::GetIfConfig);
    request.values[wire::field::Interface] = static_cast<std::uint32_t>(iface);
    wire::Message answer;
    const auto status = call(handle, request, false, answer);
    if (status != DSC_OK) {
        return status;
    }
    namespace f = wire::field;
    config->words[0] = answer.values[f::IfIndex];
    config->words[1] = answer.values[f::IfAddress];
    config->words[2] = answer.values[f::IfNetmask];
    config->words[3] = answer.values[f::IfGateway];
    if (out != nullptr) {
        *out = answer.values[f::Link];
    }
    return DSC_OK;
}

DSC_API int32_t dsc_GetIPConfig(int32_t handle, int32_t which, int32_t* dhcp) {
    if (dhcp == nullptr || !validInterface(which)) {
        return DSC_E_BAD_PARAM;
    }
    wire::Message request = plain(wire::Type::GetIPConfig);
    request.values[wire::field::Interface] = static_cast<std::uint32_t>(which);
    wire::Message answer;
    const auto status = call(handle, request, false, answer);
    if (status == DSC_OK) {
        *dhcp = static_cast<int32_t>(answer.values[0]);
    }
    return status;
}

DSC_API int32_t dsc_GetName(int32_t handle, char name[DSC_NAME_SIZE]) {
    if (name == nullptr) {
        return DSC_E_BAD_PARAM;
    }
    wire::Message answer;
    const auto status = call(handle, plain(wire::Type::GetName), false, answer);
    // The buffer is cleared before the copy, so the name is always terminated; at most 40
    // characters of the answer are kept.
    if (status == DSC_OK) {
        std::memset(name, 0, DSC_NAME_SIZE);
        std::memcpy(name, answer.text.data(),
                    std::min<std::size_t>(answer.text.size(), DSC_NAME_SIZE - 1));
    }
    return status;
}

DSC_API int32_t dsc_GetEnvironmentMode(int32_t handle, int32_t* mode) {
    if (mode == nullptr) {
        return DSC_E_BAD_PARAM;
    }
    wire::Message answer;
    const auto status = call(handle, plain(wire::Type::GetEnvironmentMode), false, answer);
    if (status == DSC_OK) {
        *mode = static_cast<int32_t>(answer.values[0]);
    }
    return status;
}

DSC_API int32_t dsc_GetKernelInfo(int32_t handle, dsc_KernelInfo* info) {
    if (info == nullptr) {
        return DSC_E_BAD_PARAM;
    }
    wire::Message answer;
    const auto status = call(handle, plain(wire::Type::GetKernelInfo), false, answer);
    // Copies exactly 16 bytes from the answer's blob into the caller's structure.
    if (status == DSC_OK) {
        std::memcpy(info->bytes, answer.blob.data(), sizeof info->bytes);
    }
    return status;
}

DSC_API int32_t dsc_SetIPConfig(int32_t handle, int32_t iface, int32_t dhcp) {
    // Only 0 and 1 are sent; the interface number is checked in setValue.
    if (dhcp != 0 && dhcp != 1) {
        return DSC_E_BAD_PARAM;
    }
    return setValue(handle, iface, wire::Type::SetIPConfig, static_cast<std::uint32_t>(dhcp));
}

// Not routed through setValue because it needs the view back to move the handle afterwards.
DSC_API int32_t dsc_SetIP(int32_t handle, int32_t iface, uint32_t address) {
    if (!validInterface(iface)) {
        return DSC_E_BAD_PARAM;
    }
    wire::Message request = plain(wire::Type::SetIP);
    request.values[wire::field::Interface] = static_cast<std::uint32_t>(iface);
    request.values[wire::field::Value] = address;
    wire::Message answer;
    DeviceView d{};
    const auto status = call(handle, request, true, answer, &d);
    // Only after the appliance confirmed it; if the slot was detached or reattached in the
    // meantime, setAddress changes nothing.
    if (status == DSC_OK) {
        // Later requests go to where the appliance now listens.
        Library::instance().setAddress(d, address);
    }
    return status;
}

DSC_API int32_t dsc_SetNetmask(int32_t handle, int32_t iface, uint32_t netmask) {
    return setValue(handle, iface, wire::Type::SetNetmask, netmask);
}

DSC_API int32_t dsc_SetGateway(int32_t handle, int32_t iface, uint32_t gateway) {
    return setValue(handle, iface, wire::Type::SetGateway, gateway);
}

DSC_API int32_t dsc_SetName(int32_t handle, const char* name) {
    // The length is checked on the C string before it is copied; the control-character test then
    // runs on the copy.
    if (name == nullptr || std::strlen(name) > wire::kNameChars) {
        return DSC_E_BAD_PARAM;
    }
    wire::Message request = plain(wire::Type::SetName);
    request.text = name;
    if (hasControlCharacter(request.text)) {
        return DSC_E_BAD_PARAM;
    }
    wire::Message answer;
    return call(handle, request, true, answer);
}

DSC_API int32_t dsc_Login(int32_t handle, const char* password) {
    // Sent without a session, since this is the request that creates one.
    if (password == nullptr || std::strlen(password) > wire::kPasswordChars) {
        return DSC_E_BAD_PARAM;
    }
    wire::Message request = plain(wire::Type::Login);
    request.text = password;
    // Fifteen characters at most: the text sits inside the message, on this
    // frame; it is wiped on every way out.
    const vkr::base::WipeOnExit wipe(request.text);
    // Runs after the wipe guard exists, so the copy of the password is cleared on this early
    // return too.
    if (hasControlCharacter(request.text)) {
        return DSC_E_BAD_PARAM;
    }
    wire::Message answer;
    DeviceView d{};
    const auto status = call(handle, request, false, answer, &d);
    if (status == DSC_OK) {
        // A zero token would read as "not logged in" in the slot, so such an answer cannot start a
        // session.
        if (answer.values[0] == 0) {
            return DSC_E_FAIL;  // a session needs a token
        }
        Library::instance().setSession(d, answer.values[0]);
    }
    return status;
}

DSC_API int32_t dsc_Logout(int32_t handle) {
    wire::Message answer;
    DeviceView d{};
    // Needs a session; the local token is cleared only when the appliance confirms the logout.
    const auto status = call(handle, plain(wire::Type::Logout), true, answer, &d);
    if (status == DSC_OK) {
        Library::instance().setSession(d, 0);
    }
    return status;
}

// Zero is refused; any other value is stored on the slot and used by later uploads on that handle.
DSC_API int32_t dsc_LibSetUpgTimeout(int32_t handle, uint32_t timeoutMs) {
    if (timeoutMs == 0) {
        return DSC_E_BAD_PARAM;
    }
    return Library::instance().setUpgradeTimeout(handle, timeoutMs) ? DSC_OK : DSC_E_BAD_PARAM;
}

DSC_API int32_t dsc_UpgradeAPKernel(int32_t handle, const char* path) {
    // The upload works on a copy of the slot, which includes the upgrade time-out set for this
    // handle.
    auto d = Library::instance().view(handle);
    if (!d || path == nullptr) {
        return DSC_E_BAD_PARAM;
    }
    return vkr::sdk::upgrade(*d, path);
}

}  // extern "C"

/*
 * libvuza_sdk: discovery and management of VKR-7200 appliances.
 *
 * Every function returns a status: DSC_OK (1) on success, a negative
 * DSC_E_* code otherwise. Addresses are 32-bit values in network byte order,
 * as inet_addr() gives them. The library is meant to be called from one
 * thread at a time; dsc_EnumSearch calls its callback only before it returns.
 *
 * The wire protocol behind these calls is described in docs/discovery-protocol.md.
 */
#ifndef VUZA_SDK_H
#define VUZA_SDK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define DSC_API __attribute__((visibility("default")))
#else
#define DSC_API
#endif

enum {
    DSC_OK = 1,
    DSC_E_FAIL = -1,
    DSC_E_TIMEOUT = -2,
    DSC_E_SOCKET = -3,
    DSC_E_BAD_PARAM = -5,
    DSC_E_NO_MEMORY = -11,
    DSC_E_NOT_LOGGED_IN = -12
};

/* Product code of a VKR-7200. */
#define DSC_PRODUCT_VKR7200 0xC119u
/* Target of a broadcast search. */
#define DSC_BROADCAST 0xFFFFFFFFu
/* Handles are slot indexes 0 .. DSC_MAX_HANDLES - 1. */
#define DSC_MAX_HANDLES 255
#define DSC_NAME_SIZE 41

/*
 * One appliance found by a search, as handed to the search callback.
 * The first 28 bytes are the stable part that callers may copy:
 * softwareVersion, productCode, ..., macAddress. Little-endian fields.
 */
typedef struct dsc_SearchResult {
    uint32_t softwareVersion; /*  0 */
    uint16_t productCode;     /*  4 */
    uint16_t flags;           /*  6: bit 0 DHCP on, bit 1 debug mode */
    uint32_t address;         /*  8: the appliance's IPv4 address, network order */
    uint32_t netmask;         /* 12: network order */
    uint32_t gateway;         /* 16: network order */
    uint8_t macAddress[6];    /* 20 */
    uint16_t reserved;        /* 26 */
    /* not part of the stable 28 bytes: */
    uint32_t responder;           /* 28: source address of the answer, network order */
    uint32_t interfaceAddress;    /* 32: local interface address the answer came in on */
    char hostname[DSC_NAME_SIZE]; /* 36: NUL-terminated */
} dsc_SearchResult;

/* Four 32-bit words: 0 interface index, 1 address, 2 netmask, 3 gateway. */
typedef struct dsc_InterfaceConfig {
    uint32_t words[4];
} dsc_InterfaceConfig;

/* Kernel identification, 16 bytes: major, minor, patch, build and a tag. */
typedef struct dsc_KernelInfo {
    uint8_t bytes[16];
} dsc_KernelInfo;

typedef int32_t (*dsc_SearchCallback)(const dsc_SearchResult* result);

/* timeoutMs: how long one try of a search waits for answers; tries: how many
 * times the request is sent (answers are collected over all tries). Also sets
 * the per-try time-out and the number of tries of every later request. */
DSC_API int32_t dsc_SetSearchOpt(uint32_t timeoutMs, uint32_t tries);
/* target: DSC_BROADCAST for every up IPv4 interface's broadcast address, or
 * one appliance's address. Calls callback once per distinct appliance (by MAC),
 * foreign product codes included; its return value is not used. DSC_OK when
 * the search ran, also without answers; DSC_E_SOCKET; DSC_E_BAD_PARAM for a
 * null callback or target 0. */
DSC_API int32_t dsc_EnumSearch(uint32_t target, dsc_SearchCallback callback);

/* The lowest free handle; DSC_E_NO_MEMORY when all DSC_MAX_HANDLES are taken.
 * Every call with a handle that is not attached gives DSC_E_BAD_PARAM. */
DSC_API int32_t dsc_Attach(const dsc_SearchResult* result, int32_t* handle);
DSC_API int32_t dsc_Detach(int32_t handle);

/* iface: 1 (the appliance's only interface). out: the interface's link state. */
DSC_API int32_t dsc_GetIfConfig(int32_t handle, int32_t iface, uint32_t* out,
                                dsc_InterfaceConfig* config);
/* which: 255 = the DHCP state of every interface; *dhcp nonzero when DHCP is on. */
DSC_API int32_t dsc_GetIPConfig(int32_t handle, int32_t which, int32_t* dhcp);
DSC_API int32_t dsc_GetName(int32_t handle, char name[DSC_NAME_SIZE]);
/* *mode: 0 running, anything else debug. */
DSC_API int32_t dsc_GetEnvironmentMode(int32_t handle, int32_t* mode);
DSC_API int32_t dsc_GetKernelInfo(int32_t handle, dsc_KernelInfo* info);

/* The setters need a session from dsc_Login (DSC_E_NOT_LOGGED_IN otherwise).
 * iface: 1 or 255 (the appliance's one interface). A name has at most 40
 * characters. After dsc_SetIP the handle follows the appliance to its new address. */
DSC_API int32_t dsc_SetIPConfig(int32_t handle, int32_t iface, int32_t dhcp);
DSC_API int32_t dsc_SetIP(int32_t handle, int32_t iface, uint32_t address);
DSC_API int32_t dsc_SetNetmask(int32_t handle, int32_t iface, uint32_t netmask);
DSC_API int32_t dsc_SetGateway(int32_t handle, int32_t iface, uint32_t gateway);
DSC_API int32_t dsc_SetName(int32_t handle, const char* name);

/* password: at most 15 characters. DSC_E_FAIL for a wrong password. */
DSC_API int32_t dsc_Login(int32_t handle, const char* password);
DSC_API int32_t dsc_Logout(int32_t handle);

/* Time-out of a whole firmware upload, in milliseconds (default 85000). */
DSC_API int32_t dsc_LibSetUpgTimeout(int32_t handle, uint32_t timeoutMs);
/* Uploads the firmware image at path; DSC_OK once the appliance verified and
 * took it. DSC_E_BAD_PARAM for a file that is not a firmware image, DSC_E_FAIL
 * when the appliance refuses it, DSC_E_SOCKET when the upload breaks off,
 * DSC_E_TIMEOUT past the upgrade time-out. Needs a session. */
DSC_API int32_t dsc_UpgradeAPKernel(int32_t handle, const char* path);

#ifdef __cplusplus
}
#endif

#endif /* VUZA_SDK_H */

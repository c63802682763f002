// The functions of the appliance's system libraries (libkepasdk, libkepanetsdk,
// libkepacore) that the plugin calls, as the plugin relies on them. Every text argument
// is a NUL-terminated address or path; nothing they return is freed by the plugin.
#pragma once

#include <sys/types.h>

extern "C" {

// libkepasdk: 1 for a valid IPv4 address text, 0 otherwise.
int BlTRUVIsIpAddr(const char *text);
// libkepasdk: 1 for a valid IPv6 address text, 0 otherwise.
int BlTRUVIsv6IpAddrValid(const char *text);

// libkepanetsdk: 1 when the IPv4 address is private; any other result means not.
int KEPANetIsPrivateIP(const char *text);
// libkepanetsdk: 1 when both IPv6 addresses share their first `prefix_length` bits.
int KEPANetIPv6IsSameSubnet(const char *first, const char *second, int prefix_length);

// libkepacore: creates the directory; the plugin passes (path, null, 1, 0, 0, mode).
// Not negative when the directory exists afterwards; negative with errno set otherwise,
// errno EEXIST meaning that it was there already.
int KEPAFSMkdirP(const char *path, const char *owner, int make_parents, int reserved1,
                 int reserved2, mode_t mode);
// libkepacore: 0 when the file exists afterwards with its content kept.
int TRUVCFileTouch(const char *path);

}  // extern "C"

/* Stand-in for the appliance's libkepasdk: validation of address texts.
 * Both functions take a NUL-terminated text (null is allowed and is not an address),
 * keep no state and are safe to call from any thread. */
#ifndef KEPASDK_H
#define KEPASDK_H

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when `text` is a dotted-quad IPv4 address that inet_pton(AF_INET) accepts
 * (four decimal parts, no leading signs, no octal or hex forms), else 0. */
int BlTRUVIsIpAddr(const char *text);

/* 1 when `text` is an IPv6 address that inet_pton(AF_INET6) accepts, else 0.
 * A zone suffix ("%eth0") or a prefix length ("/64") is not accepted. */
int BlTRUVIsv6IpAddrValid(const char *text);

#ifdef __cplusplus
}
#endif
#endif

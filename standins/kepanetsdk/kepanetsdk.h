/* Stand-in for the appliance's libkepanetsdk: classification of addresses.
 * The functions take NUL-terminated texts, keep no state and are safe from any thread. */
#ifndef KEPANETSDK_H
#define KEPANETSDK_H

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the IPv4 address `text` lies in a private or local block: 10.0.0.0/8,
 * 172.16.0.0/12, 192.168.0.0/16, 127.0.0.0/8 (loopback) or 169.254.0.0/16 (link-local);
 * 0 for any other IPv4 address; -1 when `text` is not a dotted-quad IPv4 address. */
int KEPANetIsPrivateIP(const char *text);

/* 1 when the IPv6 addresses `first` and `second` agree in their first `prefix_length`
 * bits (0 to 128), 0 when they do not, -1 when either text is not an IPv6 address or
 * the prefix length is out of range. */
int KEPANetIPv6IsSameSubnet(const char *first, const char *second, int prefix_length);

#ifdef __cplusplus
}
#endif
#endif

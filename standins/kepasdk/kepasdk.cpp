#include "kepasdk.h"

#include <arpa/inet.h>

#define KEPA_EXPORT __attribute__((visibility("default")))

extern "C" {

KEPA_EXPORT int BlTRUVIsIpAddr(const char *text) {
  in_addr address;
  return text != nullptr && inet_pton(AF_INET, text, &address) == 1 ? 1 : 0;
}

KEPA_EXPORT int BlTRUVIsv6IpAddrValid(const char *text) {
  in6_addr address;
  return text != nullptr && inet_pton(AF_INET6, text, &address) == 1 ? 1 : 0;
}

}  // extern "C"

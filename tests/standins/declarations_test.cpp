// The plugin declares the appliance functions it calls on its own; seeing both its
// declarations and the stand-ins' in one unit makes the compiler reject any mismatch of
// the signatures, and the assertions below pin each function's type as the plugin
// calls it.
#include <sys/types.h>

#include <cstdint>
#include <type_traits>

#include "kepacore.h"
#include "kepadb.h"
#include "kepanetsdk.h"
#include "kepasdk.h"
#include "platform/kepadb_client.h"
#include "platform/system_utilities.h"

static_assert(
    std::is_same_v<decltype(&::KEPADBConnect),
                   DBConnection_tag *(*)(const char *, const char *, const char *, const char *)>);
static_assert(std::is_same_v<decltype(&::KEPADBClose), int (*)(DBConnection_tag *)>);
static_assert(std::is_same_v<decltype(&::KEPADBDatabaseTypeGet), int (*)(DBConnection_tag *)>);
static_assert(
    std::is_same_v<decltype(&::KEPADBEscapeStringEX3), char *(*)(int, const char *, ...)>);
static_assert(std::is_same_v<decltype(&::KEPADBExecute),
                             int (*)(DBConnection_tag *, const char *, DBResult_tag **)>);
static_assert(std::is_same_v<decltype(&::KEPADBNumRows), int64_t (*)(DBResult_tag *)>);
static_assert(std::is_same_v<decltype(&::KEPADBFetchRow), int (*)(DBResult_tag *, int *)>);
static_assert(std::is_same_v<decltype(&::KEPADBFetchField),
                             const char *(*)(DBResult_tag *, int, const char *)>);
static_assert(std::is_same_v<decltype(&::KEPADBFreeResult), void (*)(DBResult_tag *)>);
static_assert(std::is_same_v<decltype(&::BlTRUVIsIpAddr), int (*)(const char *)>);
static_assert(std::is_same_v<decltype(&::BlTRUVIsv6IpAddrValid), int (*)(const char *)>);
static_assert(std::is_same_v<decltype(&::KEPANetIsPrivateIP), int (*)(const char *)>);
static_assert(
    std::is_same_v<decltype(&::KEPANetIPv6IsSameSubnet), int (*)(const char *, const char *, int)>);
static_assert(std::is_same_v<decltype(&::KEPAFSMkdirP),
                             int (*)(const char *, const char *, int, int, int, mode_t)>);
static_assert(std::is_same_v<decltype(&::TRUVCFileTouch), int (*)(const char *)>);

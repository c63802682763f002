// smbd's audit record of an authentication (smb.conf: "log level = 1 auth_json_audit:3"),
// one JSON object per entry after two blanks:
//   {"timestamp": ..., "type": "Authentication", "Authentication": {..., "status":
//    "NT_STATUS_OK", "remoteAddress": "ipv4:198.51.100.7:42336", ..., "becameAccount":
//    "alice", ...}}
#pragma once

#include <optional>
#include <string>

namespace login_watch {

struct SmbLogin {
  std::string user;     // becameAccount
  std::string address;  // remoteAddress without its "ipv4:"/"ipv6:" prefix and its port
};

// Takes an entry's MESSAGE; gives the login when it is an "Authentication" record with
// "status" "NT_STATUS_OK", a non-empty "becameAccount" and a "remoteAddress" of the form
// "ipv4:<IPv4>:<port>" or "ipv6:<IPv6>:<port>" (split at the last colon); nothing
// otherwise (a failed status, an "Authorization" record, any other text). Raises nothing.
std::optional<SmbLogin> ParseSmbAuthentication(const std::string &message);

}  // namespace login_watch

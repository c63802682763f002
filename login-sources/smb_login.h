// smbd's audit record of an authentication (smb.conf: "log level = 1 auth_json_audit:3"),
// one JSON object per entry after two blanks:
//   {"timestamp": ..., "type": "Authentication", "Authentication": {..., "status":
//    "NT_STATUS_OK", "remoteAddress": "ipv4:198.51.100.7:42336", ..., "becameAccount":
//    "alice", ...}}
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace login_watch {

// The largest record read: smbd's are about 1 kB; a longer text is not read at all.
inline constexpr size_t kSmbRecordMaxBytes = 64 * 1024;
// The deepest nesting of objects and arrays read: smbd's records nest 3 deep.
inline constexpr int kSmbRecordMaxDepth = 8;

struct SmbLogin {
  std::string user;     // becameAccount
  std::string address;  // remoteAddress without its "ipv4:"/"ipv6:" prefix and its port
};

// Whether `message` has the look of an authentication record (a JSON object that names
// "Authentication"): a cheap test of the text alone, made before the entry's trusted
// fields are looked at and before the record is parsed.
bool LooksLikeSmbAuthentication(const std::string &message);

// What a record that looks like an authentication holds.
struct SmbReading {
  enum class Kind {
    kLogin,       // a successful authentication: `login` is set
    kOther,       // a record of something else (a failure, another type)
    kUnreadable,  // not a record smbd writes: `problem` says why
  };
  Kind kind = Kind::kOther;
  SmbLogin login;
  std::string problem;
};

// Takes an entry's MESSAGE; reads it as an authentication record, within bounds: at most
// kSmbRecordMaxBytes, nested at most kSmbRecordMaxDepth deep, valid UTF-8 (smbd's JSON
// writer writes nothing else), strict JSON without duplicate keys. A login is an
// "Authentication" record with "status" "NT_STATUS_OK", a non-empty "becameAccount" and a
// "remoteAddress" of the form "ipv4:<IPv4>:<port>" or "ipv6:<IPv6>:<port>" (split at the
// last colon); a failed status or another "type" is kOther; a text outside the bounds, no
// JSON, or members of the wrong types is kUnreadable. Raises nothing but std::bad_alloc.
SmbReading ReadSmbAuthentication(const std::string &message);

// The login of ReadSmbAuthentication, or nothing for any other text. Raises nothing but
// std::bad_alloc.
std::optional<SmbLogin> ParseSmbAuthentication(const std::string &message);

}  // namespace login_watch

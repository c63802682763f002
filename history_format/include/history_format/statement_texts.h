// The texts of the statements the plugin runs on the history's rows. Each value is a
// "@KEPA:VAR" token between single quotes, filled in token order by the database client's
// escaping (the plugin's store/statement_templates.h gives each text its number of tokens). The
// schema statements are in schema.h.
#pragma once

namespace abnormal_login {

// The token a value takes the place of.
inline constexpr char kValueToken[] = "@KEPA:VAR";

// First-login tracking. Values: uid / uid, timestamp.
inline constexpr char kReadFirstLoginText[] =
    "SELECT timestamp FROM first_login WHERE uid = '@KEPA:VAR' limit 1;";
inline constexpr char kStoreFirstLoginText[] =
    "INSERT INTO first_login (uid, timestamp) VALUES ('@KEPA:VAR', '@KEPA:VAR');";

// The detection rules' queries; only whether a row comes back is used.
// Known source, values uid, ip, uid, token: two selects rather than one "ip = .. OR
// token = ..", so that each arm is a search of its own index, (uid, ip, token) and (uid,
// token), with or without statistics in the file, where the OR form is planned through
// the uid index and walks every row of the user. The limit applies to the whole: one row
// found or none, the same answer as the OR form.
inline constexpr char kKnownSourceQueryText[] =
    "SELECT * FROM login WHERE uid = '@KEPA:VAR' AND ip = '@KEPA:VAR' UNION ALL SELECT * "
    "FROM login WHERE uid = '@KEPA:VAR' AND token = '@KEPA:VAR' limit 1;";
// Known country, values uid, country_code.
inline constexpr char kKnownCountryQueryText[] =
    "SELECT * FROM login WHERE uid = '@KEPA:VAR' AND country = '@KEPA:VAR' limit 1;";

// Login recording. Values: uid, ip, token / timestamp, row id / uid, ip, country_code,
// token, timestamp.
inline constexpr char kFindSourceText[] =
    "SELECT id FROM login WHERE uid = '@KEPA:VAR' AND ip = '@KEPA:VAR' AND token = "
    "'@KEPA:VAR' limit 1;";
inline constexpr char kRefreshSourceText[] =
    "UPDATE login SET last_timestamp = '@KEPA:VAR' WHERE id = '@KEPA:VAR';";
inline constexpr char kAddSourceText[] =
    "INSERT INTO login (uid, ip, country, token, last_timestamp) VALUES ('@KEPA:VAR', "
    "'@KEPA:VAR', '@KEPA:VAR', '@KEPA:VAR', '@KEPA:VAR');";

}  // namespace abnormal_login

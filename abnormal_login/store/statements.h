// The statement templates of the login history, every one the plugin runs on its rows.
// The schema statements are in store/schema.h. Values fill the "@KEPA:VAR" tokens in
// token order, as Call (store/statement.h) takes them.
#pragma once

#include "store/statement.h"

namespace abnormal_login {

// First-login tracking. Values: uid / uid, timestamp.
inline constexpr StatementTemplate<1> kReadFirstLogin{
    "SELECT timestamp FROM first_login WHERE uid = '@KEPA:VAR' limit 1;"};
inline constexpr StatementTemplate<2> kStoreFirstLogin{
    "INSERT INTO first_login (uid, timestamp) VALUES ('@KEPA:VAR', '@KEPA:VAR');"};

// The detection rules' queries; only whether a row comes back is used.
// Known source, values uid, ip, uid, token: two selects rather than one "ip = .. OR
// token = ..", so that each arm is a search of its own index, (uid, ip, token) and (uid,
// token), with or without statistics in the file, where the OR form is planned through
// the uid index and walks every row of the user. The limit applies to the whole: one row
// found or none, the same answer as the OR form.
inline constexpr StatementTemplate<4> kKnownSourceQuery{
    "SELECT * FROM login WHERE uid = '@KEPA:VAR' AND ip = '@KEPA:VAR' UNION ALL SELECT * "
    "FROM login WHERE uid = '@KEPA:VAR' AND token = '@KEPA:VAR' limit 1;"};
// Known country, values uid, country_code.
inline constexpr StatementTemplate<2> kKnownCountryQuery{
    "SELECT * FROM login WHERE uid = '@KEPA:VAR' AND country = '@KEPA:VAR' limit 1;"};

// Login recording. Values: uid, ip, token / timestamp, row id / uid, ip, country_code,
// token, timestamp.
inline constexpr StatementTemplate<3> kFindSource{
    "SELECT id FROM login WHERE uid = '@KEPA:VAR' AND ip = '@KEPA:VAR' AND token = "
    "'@KEPA:VAR' limit 1;"};
inline constexpr StatementTemplate<2> kRefreshSource{
    "UPDATE login SET last_timestamp = '@KEPA:VAR' WHERE id = '@KEPA:VAR';"};
inline constexpr StatementTemplate<5> kAddSource{
    "INSERT INTO login (uid, ip, country, token, last_timestamp) VALUES ('@KEPA:VAR', "
    "'@KEPA:VAR', '@KEPA:VAR', '@KEPA:VAR', '@KEPA:VAR');"};

}  // namespace abnormal_login

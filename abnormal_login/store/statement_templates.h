// The statement templates of the login history, every one the plugin runs on its rows:
// the format's texts (history_format/statement_texts.h, which says what each is for),
// each with its number of values. The schema statements are in history_format/schema.h.
// Values fill the "@KEPA:VAR" tokens in token order, as Call (store/statement.h) takes them.
#pragma once

#include "history_format/statement_texts.h"
#include "store/statement.h"

namespace abnormal_login {

// First-login tracking. Values: uid / uid, timestamp.
inline constexpr StatementTemplate<1> kReadFirstLogin{kReadFirstLoginText};
inline constexpr StatementTemplate<2> kStoreFirstLogin{kStoreFirstLoginText};

// The detection rules' queries. Values: uid, ip, uid, token / uid, country_code.
inline constexpr StatementTemplate<4> kKnownSourceQuery{kKnownSourceQueryText};
inline constexpr StatementTemplate<2> kKnownCountryQuery{kKnownCountryQueryText};

// Login recording. Values: uid, ip, token / timestamp, row id / uid, ip, country_code,
// token, timestamp.
inline constexpr StatementTemplate<3> kFindSource{kFindSourceText};
inline constexpr StatementTemplate<2> kRefreshSource{kRefreshSourceText};
inline constexpr StatementTemplate<5> kAddSource{kAddSourceText};

}  // namespace abnormal_login

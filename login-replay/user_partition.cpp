#include "user_partition.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace login_replay {
namespace {

uint64_t Mixed(uint64_t x) {  // splitmix64's finaliser: neighbouring uids spread evenly
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ull;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

uint64_t HashOfBytes(const unsigned char *bytes, int size) {
  uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a
  for (int i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 0x100000001b3ull;
  return Mixed(hash);
}

// One hash for every value that the column compares equal: an integer, and a real of the
// same whole value, give the integer's hash.
uint64_t HashOfUid(sqlite3_value *uid) {
  switch (sqlite3_value_numeric_type(uid)) {
    case SQLITE_INTEGER: return Mixed(static_cast<uint64_t>(sqlite3_value_int64(uid)));
    case SQLITE_FLOAT: {
      const double real = sqlite3_value_double(uid);
      if (real >= -9223372036854775808.0 && real < 9223372036854775808.0 &&
          std::trunc(real) == real) {
        return Mixed(static_cast<uint64_t>(static_cast<int64_t>(real)));
      }
      uint64_t bits;
      std::memcpy(&bits, &real, sizeof bits);
      return Mixed(bits);
    }
    case SQLITE_NULL: return 0;
    default:
      return HashOfBytes(static_cast<const unsigned char *>(sqlite3_value_blob(uid)),
                         sqlite3_value_bytes(uid));
  }
}

void PartFunction(sqlite3_context *context, int /*count*/, sqlite3_value **values) {
  const int parts = sqlite3_value_int(values[1]);
  if (parts <= 0) {
    sqlite3_result_error(context, "backtest_part: parts must be positive", -1);
    return;
  }
  sqlite3_result_int(context,
                     static_cast<int>(HashOfUid(values[0]) % static_cast<unsigned>(parts)));
}

}  // namespace

int RegisterPartFunction(sqlite3 *db) {
  return sqlite3_create_function_v2(db, "backtest_part", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                    nullptr, PartFunction, nullptr, nullptr, nullptr);
}

UserPartition::UserPartition(unsigned parts) : parts_(parts) {
  if (sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
          SQLITE_OK ||
      RegisterPartFunction(db_) != SQLITE_OK ||
      sqlite3_prepare_v2(db_, "SELECT backtest_part(?1, ?2);", -1, &query_, nullptr) != SQLITE_OK ||
      // Inside a transaction, which reads nothing: a statement that ends in autocommit
      // mode takes SQLite's one lock of every connection (for its unlock notices), which
      // the parts' threads would otherwise take turns at on every event.
      sqlite3_exec(db_, "BEGIN;", nullptr, nullptr, nullptr) != SQLITE_OK) {
    const std::string why = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw std::runtime_error("cannot split the events by user: " + why);
  }
  sqlite3_bind_int(query_, 2, static_cast<int>(parts));
}

UserPartition::~UserPartition() {
  sqlite3_finalize(query_);
  sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
  sqlite3_close(db_);
}

unsigned UserPartition::PartOf(const Json::Value &event) {
  if (parts_ == 1 || !event.isObject()) return 0;
  const Json::Value *args = event.find("ARGS", "ARGS" + 4);
  if (args == nullptr || !args->isObject()) return 0;
  const Json::Value *uid = args->find("UID", "UID" + 3);
  if (uid == nullptr || !uid->isString()) return 0;
  const char *begin = nullptr;
  const char *end = nullptr;
  uid->getString(&begin, &end);
  const size_t size = strnlen(begin, static_cast<size_t>(end - begin));
  sqlite3_bind_text(query_, 1, begin, static_cast<int>(size), SQLITE_STATIC);
  const bool found = sqlite3_step(query_) == SQLITE_ROW;
  const unsigned part = found ? static_cast<unsigned>(sqlite3_column_int(query_, 0)) : parts_;
  sqlite3_reset(query_);
  if (part >= parts_) throw std::runtime_error("cannot split the events by user: no part");
  return part;
}

}  // namespace login_replay

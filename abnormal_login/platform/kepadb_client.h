// The functions of the appliance's database client library (libkepadb) that the plugin
// calls, as the plugin relies on them.
//
// Ownership: a connection belongs to its caller until KEPADBClose; a result set until
// KEPADBFreeResult (which also takes null); a text from KEPADBEscapeStringEX3 until it is
// released with free(3); a text from KEPADBFetchField belongs to the result set and must
// be copied before the result set is released.
#pragma once

#include <cstdint>

extern "C" {

struct DBConnection_tag;
struct DBResult_tag;

// Opens the database file `path`; the first three texts are passed empty. Null on failure.
DBConnection_tag *KEPADBConnect(const char *host, const char *user, const char *password,
                                const char *path);
// Closes a non-null connection. The result is not used.
int KEPADBClose(DBConnection_tag *connection);
// The type value that KEPADBEscapeStringEX3 takes for this connection.
int KEPADBDatabaseTypeGet(DBConnection_tag *connection);
// A new SQL text: each "@KEPA:VAR" of the template, in order, replaced by the next value
// (one `const char *` per token, nothing after the last), escaped as the content of a
// single-quoted string literal. Null on failure.
char *KEPADBEscapeStringEX3(int database_type, const char *format_text, ...);
// Runs one statement; negative on failure. On success *result holds the result set.
int KEPADBExecute(DBConnection_tag *connection, const char *sql, DBResult_tag **result);
// The number of rows of a result set.
int64_t KEPADBNumRows(DBResult_tag *result);
// Fetches the next (here: the first) row and stores its index; negative on failure.
int KEPADBFetchRow(DBResult_tag *result, int *row);
// The text of a field of a fetched row; null on failure.
const char *KEPADBFetchField(DBResult_tag *result, int row, const char *column);
// Releases a result set; null is allowed.
void KEPADBFreeResult(DBResult_tag *result);

}  // extern "C"

/* Stand-in for the appliance's libkepadb: a plain database client over an SQLite 3 file.
 *
 * Ownership: a connection from KEPADBConnect belongs to the caller until KEPADBClose; a
 * result set from KEPADBExecute belongs to the caller until KEPADBFreeResult; a statement
 * text from KEPADBEscapeStringEX3 belongs to the caller, who releases it with free(3).
 * Texts given by KEPADBFetchField belong to the result set and live as long as it does.
 * A connection is used by one thread at a time; different connections may be used from
 * different threads and processes at once. The library writes one log line, at LOG_ERR,
 * when the turns' side file (below) stands there and is refused:
 * "kepadb:140 Fail to use turns file [<file>-turns], errno=<why>". */
#ifndef KEPADB_H
#define KEPADB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DBConnection_tag DBConnection_tag;
typedef struct DBResult_tag DBResult_tag;

/* The database type that KEPADBDatabaseTypeGet gives for an SQLite connection. */
#define KEPADB_TYPE_SQLITE 1

/* Opens the existing database file `path` for reading and writing; a missing file is not
 * created. `host`, `user` and `password` are for server databases and are ignored here
 * (pass empty texts). A symbolic link at `path` is refused (null), never followed; links
 * of its directory are followed.
 * The connections of all threads and processes take turns, one connection at a time, in
 * the order in which they asked (a queue kept in the side file "<path>-turns", made with
 * mode 0600 beside the database): a connection takes its turn with its first statement
 * and keeps it until it is closed, so a connection is closed as soon as its work is done,
 * and a thread does not use two connections of one file at once: the turn belongs to the
 * connection, not to the thread, so a thread's second connection queues behind its first,
 * waits out its own 8 seconds for a turn that cannot come while the first is open, and
 * then goes on without one (failing at its deadline when the first holds SQLite's write
 * lock). Every wait of a
 * connection ends by one deadline, 10 seconds after its first statement: for its turn
 * (until 8 of them have passed; then it goes on without one) and for SQLite's locks held
 * by programs that take no turns (an administrator's sqlite3 shell) together; a statement
 * that meets such a lock after the deadline fails ("database is locked"). The side file is
 * kept like the database: a regular file with one link owned by the effective user, its
 * mode narrowed to 0600; anything else at its name (a link, a FIFO, another user's file)
 * is refused with the log line above and the connection runs without turns, as it does
 * when the side file cannot be made (a read-only directory). Every statement that returned
 * 0 is durable: the connection uses the rollback journal in TRUNCATE mode with
 * synchronous=FULL, so a committed change survives a power cut; an empty "-journal" file
 * stays beside the database. Gives the connection, or null on failure. */
DBConnection_tag *KEPADBConnect(const char *host, const char *user, const char *password,
                                const char *path);

/* Closes the connection and frees it. Gives 0, or -1 for a null connection. */
int KEPADBClose(DBConnection_tag *connection);

/* The database type of the connection, KEPADB_TYPE_SQLITE, or -1 for null. */
int KEPADBDatabaseTypeGet(DBConnection_tag *connection);

/* Builds an SQL text from `format_text`: each "@KEPA:VAR" token, from left to right, is
 * replaced by the next of the variable arguments (one `const char *` per token, nothing
 * after the last), with every single quote in it doubled, so that a token written between
 * single quotes becomes one string literal holding exactly the value. Values are copied
 * as they are, never scanned again for tokens. Gives a new text to release with free(3),
 * or null when the database type is not known, the template or a value is null, or memory
 * runs out. */
char *KEPADBEscapeStringEX3(int database_type, const char *format_text, ...);

/* Runs exactly one SQL statement. A text holding a second statement after the first is
 * refused and nothing runs. Gives 0 and stores a new result set in *result (the rows of a
 * query, or no rows for other statements); gives -1 on failure with *result untouched. */
int KEPADBExecute(DBConnection_tag *connection, const char *sql, DBResult_tag **result);

/* The number of rows of the result set; 0 for null. */
int64_t KEPADBNumRows(DBResult_tag *result);

/* Moves the result set's cursor to its next row (the first, on the first call) and
 * stores that row's index in *row. Gives 0, or -1 when there is no further row or an
 * argument is null. */
int KEPADBFetchRow(DBResult_tag *result, int *row);

/* The text of column `column` in row `row`; "" for an SQL NULL; null for an unknown
 * column, a row out of range or a null argument. */
const char *KEPADBFetchField(DBResult_tag *result, int row, const char *column);

/* Frees the result set; null is allowed. */
void KEPADBFreeResult(DBResult_tag *result);

#ifdef __cplusplus
}
#endif
#endif

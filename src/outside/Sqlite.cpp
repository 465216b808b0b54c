/*
 * Wraps SQLite's C interface: Database owns a connection, Statement a prepared statement bound to
 * a Database reference, OnlineBackup a backup handle between two connections. Failures become
 * sqlite::Error carrying SQLite's code and message, and since extended result codes are switched
 * on at open, codes are the extended ones. Statement and OnlineBackup keep a reference or raw
 * handle into their connections, so the Database objects must outlive them.
 */
#include "outside/Sqlite.hpp"

#include <thread>
#include <utility>

namespace zavora::sqlite {

// The connection's message carries more detail than the code's text; with a context such as
// "Saving" the result reads "Saving: <message>".
void ThrowError(sqlite3 *db, int code, std::string_view context) {
  std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  if (!context.empty()) message = std::string(context) + ": " + message;
  throw Error(message, code);
}

Database::Database(const std::filesystem::path &path, int flags) {
  // SQLite takes file names in UTF-8 on every system.
  const std::u8string name = path.u8string();
  // SQLite usually returns a handle even on failure, so the message is read from it before
  // closing; closing a null handle does nothing.
  int rc = sqlite3_open_v2(reinterpret_cast<const char *>(name.c_str()), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    // Only the file name, not the full path, goes into the message.
    throw Error("Could not open database " + path.filename().string() + ": " + message, rc);
  }
  // Codes such as SQLITE_CONSTRAINT_UNIQUE, rather than SQLITE_CONSTRAINT, reach Error::Code.
  sqlite3_extended_result_codes(db_, 1);
}

Database::~Database() {
  if (db_) sqlite3_close_v2(db_);
}

void Database::Exec(std::string_view sql) {
  // sqlite3_exec takes a NUL-terminated string, which a view does not promise.
  std::string text(sql);
  char *error = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    // The message is copied before the SQLite-allocated text is freed.
    std::string message = error ? error : sqlite3_errstr(rc);
    sqlite3_free(error);
    throw Error(message, rc);
  }
}

void Database::ExecIgnoringErrors(std::string_view sql) noexcept {
  std::string text(sql);
  sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
}

void Database::SetBusyTimeout(std::chrono::milliseconds wait) noexcept {
  // A value of zero or less turns the busy handler off.
  sqlite3_busy_timeout(db_, int(wait.count()));
}

void Database::DistrustSchema() noexcept {
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
}

// Autocommit is off exactly while an explicit transaction is open.
bool Database::InTransaction() const noexcept { return sqlite3_get_autocommit(db_) == 0; }

void Database::ReleaseMemory() noexcept { sqlite3_db_release_memory(db_); }

std::int64_t Database::DataVersion() {
  Statement statement(*this, "PRAGMA data_version;");
  // A change between two readings means another connection committed; this connection's own
  // commits leave it unchanged.
  return statement.Step() ? statement.ColumnInt(0) : 0;
}

OnlineBackup::OnlineBackup(Database &destination, Database &source) : destination_(destination.Handle()) {
  backup_ = sqlite3_backup_init(destination_, "main", source.Handle(), "main");
  // A failed init leaves its error on the destination connection.
  if (!backup_) throw Error(sqlite3_errmsg(destination_), sqlite3_errcode(destination_));
}

OnlineBackup::OnlineBackup(OnlineBackup &&other) noexcept
    : destination_(other.destination_), backup_(std::exchange(other.backup_, nullptr)) {}

// Finishes its own copy first so that handle is not leaked; `other` keeps a null handle, so its
// destructor does nothing.
OnlineBackup &OnlineBackup::operator=(OnlineBackup &&other) noexcept {
  if (this != &other) {
    Finish();
    destination_ = other.destination_;
    backup_ = std::exchange(other.backup_, nullptr);
  }
  return *this;
}

OnlineBackup::~OnlineBackup() { Finish(); }

void OnlineBackup::Finish() noexcept {
  // Nulled before finishing, so a second call (the destructor after CopyAll) is a no-op.
  if (backup_) sqlite3_backup_finish(std::exchange(backup_, nullptr));
}

void OnlineBackup::CopyAll(std::chrono::milliseconds busy) {
  if (!backup_) throw Error("The database copy has already ended.", SQLITE_MISUSE);
  const auto deadline = std::chrono::steady_clock::now() + busy;
  int rc;
  for (;;) {
    // -1 copies every remaining page in one step. With `busy` at 100 ms a busy source gets about
    // five attempts, 25 ms apart.
    rc = sqlite3_backup_step(backup_, -1);
    if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // Finishing puts an error of the copy into the destination connection,
  // whose message says more than the code's.
  Finish();
  if (rc == SQLITE_DONE) return;
  std::string message = sqlite3_errstr(rc);
  // The destination's message is used when finishing left one there.
  if (sqlite3_errcode(destination_) != SQLITE_OK) message = sqlite3_errmsg(destination_);
  throw Error(message, rc);
}

void CopyDatabase(Database &destination, Database &source, std::chrono::milliseconds busy) {
  // The temporary lives to the end of the statement; its destructor's Finish is then a no-op.
  OnlineBackup(destination, source).CopyAll(busy);
}

Statement::Statement(Database &db, std::string_view sql) : db_(db) {
  // The explicit length means the view needs no terminator; only the first statement in `sql` is
  // compiled.
  int rc = sqlite3_prepare_v2(db.Handle(), sql.data(), int(sql.size()), &stmt_, nullptr);
  if (rc != SQLITE_OK) ThrowError(db.Handle(), rc);
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

int Statement::ParameterIndex(const char *name) const {
  // The name includes its prefix, e.g. ":k"; index 0 means no such parameter.
  int index = sqlite3_bind_parameter_index(stmt_, name);
  if (index == 0) throw Error(std::string("No SQL parameter ") + name, SQLITE_RANGE);
  return index;
}

Statement &Statement::Bind(const char *name, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text now, so the view may end after Bind.
  int rc = sqlite3_bind_text64(stmt_, ParameterIndex(name), text.data(), text.size(),
                               SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) ThrowError(db_.Handle(), rc);
  return *this;
}

Statement &Statement::Bind(const char *name, std::int64_t number) {
  int rc = sqlite3_bind_int64(stmt_, ParameterIndex(name), number);
  if (rc != SQLITE_OK) ThrowError(db_.Handle(), rc);
  return *this;
}

bool Statement::Step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The message is read before the reset, then the statement is reset so it can run again.
  std::string message = sqlite3_errmsg(db_.Handle());
  sqlite3_reset(stmt_);
  throw Error(message, rc);
}

void Statement::Run() {
  while (Step()) {
  }
  // Bindings are cleared too, so parameters must be bound again before the next run.
  Reset();
}

void Statement::Reset() noexcept {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

std::string_view Statement::ColumnText(int column) const noexcept {
  // A NULL column gives an empty view; the view points into SQLite's memory and lasts only until
  // the next Step, Reset or finalize.
  const unsigned char *text = sqlite3_column_text(stmt_, column);
  if (!text) return {};
  return std::string_view(reinterpret_cast<const char *>(text), size_t(sqlite3_column_bytes(stmt_, column)));
}

std::int64_t Statement::ColumnInt(int column) const noexcept { return sqlite3_column_int64(stmt_, column); }

bool RestrictToOwner(const std::filesystem::path &database) noexcept {
  namespace fs = std::filesystem;
  const fs::perms owner_only = fs::perms::owner_read | fs::perms::owner_write;
  bool ok = true;
  // The empty suffix is the database file itself.
  for (const char *suffix : {"", "-journal", "-wal", "-shm"}) {
    fs::path file = database;
    file += suffix;
    std::error_code error;
    // Missing side files are skipped, as are files whose existence could not be checked.
    if (!fs::exists(file, error)) continue;
    // Replace sets exactly 0600, dropping group, other and execute bits.
    fs::permissions(file, owner_only, fs::perm_options::replace, error);
    if (error) ok = false;
  }
  return ok;
}

}  // namespace zavora::sqlite

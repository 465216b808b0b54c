#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A thin RAII layer over libpq, PostgreSQL's C library: one owner per
// connection and per result, errors thrown with the server's own message
// and SQLSTATE, values passed only as parameters ($1, $2, ...), statements
// prepared once per connection, and a small pool of connections.
//
// libpq's types stay in Postgres.cpp: callers see these classes only.
struct pg_conn;
struct pg_result;

namespace zavora::pg {

class Error : public std::runtime_error {
 public:
  // `sqlstate`: the five-character code ("23505", "40001"); empty when the
  // failure came from the connection rather than a statement.
  Error(const std::string &message, std::string sqlstate, bool connection_lost)
      : std::runtime_error(message), sqlstate_(std::move(sqlstate)), connection_lost_(connection_lost) {}
  const std::string &SqlState() const noexcept { return sqlstate_; }
  // True when the server could not be reached or the connection broke (the
  // statement's outcome is then unknown unless it ran in a transaction,
  // which the server rolled back).
  bool ConnectionLost() const noexcept { return connection_lost_; }

 private:
  std::string sqlstate_;
  bool connection_lost_;
};

// One parameter's value: text, a number (sent as its decimal text), raw
// bytes (sent in binary, for bytea), or NULL.
class Value {
 public:
  Value(std::string_view text) : text_(text) {}
  Value(const std::string &text) : text_(text) {}
  Value(const char *text) : text_(text) {}
  Value(std::int64_t number) : text_(std::to_string(number)) {}
  Value(int number) : text_(std::to_string(number)) {}
  static Value Bytes(std::string_view bytes) {
    Value value(bytes);
    value.binary_ = true;
    return value;
  }
  static Value Null() {
    Value value("");
    value.null_ = true;
    return value;
  }

 const std::string &Data() const noexcept { return text_; }
  bool Binary() const noexcept { return binary_; }
  bool IsNull() const noexcept { return null_; }

 private:
  std::string text_;
  bool binary_ = false;
  bool null_ = false;
};

// A statement's text with the name it is prepared under. Declared once
// (usually a constant) and prepared on each connection at its first use.
struct Query {
  const char *name;
  const char *sql;
  // Results in binary: bytea columns arrive as their bytes (no hex).
  // Only for queries whose columns are all bytea or text.
  bool binary_results = false;
};

// The rows a statement returned. Owns its PGresult.
class Result {
 public:
  explicit Result(pg_result *result) noexcept : result_(result) {}
  Result(Result &&other) noexcept;
  Result &operator=(Result &&other) noexcept;
  Result(const Result &) = delete;
  Result &operator=(const Result &) = delete;
  ~Result();

  int Rows() const noexcept;
  // Rows a statement changed (INSERT, UPDATE, DELETE).
  std::int64_t Affected() const noexcept;
  bool IsNull(int row, int column) const noexcept;
  // A column as text (or, in a binary result, as its bytes).
  std::string_view Text(int row, int column) const noexcept;
  // A column in a text result read as a whole number; 0 when NULL.
  // Throws Error when the text is not a number.
  std::int64_t Int(int row, int column) const;

 private:
  pg_result *result_ = nullptr;
};

// One connection. Not thread-safe: one thread uses it at a time (a Pool
// lends each connection to one caller).
class Connection {
 public:
  // `conninfo`: any libpq connection string or URI. Throws Error (with
  // ConnectionLost) when the server cannot be reached or refuses.
  explicit Connection(const std::string &conninfo);
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;
  ~Connection();

  // Runs one or more statements without parameters (schema, BEGIN/COMMIT).
  // Throws Error on failure.
  void Exec(std::string_view sql);
  // Runs a statement with parameters, prepared on this connection the first
  // time. Throws Error on failure.
  Result Run(const Query &query, const std::vector<Value> &params = {});
  // Runs a statement once with parameters, unprepared. Throws Error.
  Result RunOnce(std::string_view sql, const std::vector<Value> &params = {}, bool binary_results = false);
  // False once the connection has broken; never throws.
  bool Healthy() const noexcept;
  // Statements sent so far (a caller tells a stale connection, which fails
  // at its first statement, from a failure in the middle of its work).
  std::uint64_t Sent() const noexcept { return sent_; }

 private:
  Result Check(pg_result *result, std::string_view what);
  [[noreturn]] void ThrowConnectionError(std::string_view what);

  pg_conn *conn_ = nullptr;
  std::set<std::string, std::less<>> prepared_;
  bool broken_ = false;
  std::uint64_t sent_ = 0;
};

// BEGIN now; ROLLBACK when it goes away uncommitted. Never throws from the
// destructor.
class Transaction {
 public:
  // Throws Error when BEGIN fails.
  explicit Transaction(Connection &connection, std::string_view begin = "BEGIN");
  Transaction(const Transaction &) = delete;
  Transaction &operator=(const Transaction &) = delete;
  ~Transaction();
  // Throws Error when COMMIT fails (the transaction is then rolled back).
  void Commit();

 private:
  Connection &connection_;
  bool open_ = true;
};

class Pool;

// A connection lent by a Pool; it goes back when this goes away (or is
// dropped when it broke meanwhile).
class Lease {
 public:
  Lease(Pool &pool, std::unique_ptr<Connection> connection, bool reused) noexcept;
  Lease(Lease &&other) noexcept;
  Lease(const Lease &) = delete;
  Lease &operator=(const Lease &) = delete;
  ~Lease();
  Connection &operator*() const noexcept { return *connection_; }
  Connection *operator->() const noexcept { return connection_.get(); }
  // True for a connection that waited idle in the pool (the server may have
  // closed it meanwhile), false for a fresh one.
  bool Reused() const noexcept { return reused_; }

 private:
  Pool *pool_;
  bool reused_;
  std::unique_ptr<Connection> connection_;
};

// Up to `size` connections to one database, made as they are needed and
// kept for the next caller. A caller waits while all are lent.
//
// Threads: any; `mutex_` guards idle_ and open_.
class Pool {
 public:
  Pool(std::string conninfo, std::size_t size);
  Pool(const Pool &) = delete;
  Pool &operator=(const Pool &) = delete;

  // An idle connection, or a new one while fewer than `size` are open; else
  // waits up to `wait` for one to come back. Throws Error (ConnectionLost)
  // when none can be made or the wait ends.
  Lease Acquire(std::chrono::milliseconds wait = std::chrono::seconds(30));
  const std::string &ConnInfo() const noexcept { return conninfo_; }

 private:
  friend class Lease;
  void GiveBack(std::unique_ptr<Connection> connection) noexcept;

  std::string conninfo_;
  std::size_t size_;
  std::mutex mutex_;
  std::condition_variable returned_;
  std::vector<std::unique_ptr<Connection>> idle_;
  std::size_t open_ = 0;  // lent and idle
};

// Whether `text` names a PostgreSQL database as libpq reads it: a
// "postgresql://" or "postgres://" URI, or "key=value" pairs. Never throws.
bool IsConnectionString(std::string_view text) noexcept;

}  // namespace zavora::pg

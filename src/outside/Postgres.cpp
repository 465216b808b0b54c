/*
 * Wraps libpq handles in owning classes. A Connection runs statements and turns every failed
 * result into an Error carrying the server's message, its SQLSTATE and whether the link is gone. A
 * Result owns each PGresult and reads its cells. A Transaction brackets statements with BEGIN and
 * a ROLLBACK at scope exit. A Pool lends connections through Leases that hand them back when
 * destroyed. Check marks a connection broken when its link fails, and GiveBack then drops it
 * instead of keeping it idle, so a later Acquire opens a fresh one.
 */
#include "outside/Postgres.hpp"

#include <libpq-fe.h>

#include <charconv>
#include <utility>

namespace zavora::pg {

namespace {

// SQLSTATE class 08 (connection exception), 57P01-57P03 (the server shutting
// down or starting) and 53300 (too many connections): the database is not
// there for us right now, as opposed to a statement that is wrong.
bool IsUnavailableState(std::string_view state) noexcept {
  // The two-character prefix covers every code of class 08, such as "08006"; the other codes must
  // match whole.
  return state.substr(0, 2) == "08" || state == "57P01" || state == "57P02" || state == "57P03" || state == "53300";
}

std::string TrimmedMessage(const char *text) {
  // libpq's messages end in a newline, which would otherwise land in the middle of the composed
  // Error text; a null pointer gives an empty message.
  std::string message = text ? text : "";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  return message;
}

}  // namespace

// The source is left holding null, so its destructor and any later move from it free nothing.
Result::Result(Result &&other) noexcept : result_(std::exchange(other.result_, nullptr)) {}

Result &Result::operator=(Result &&other) noexcept {
  if (this != &other) {
    // The result held so far is freed before taking the other's, so assigning over a live Result
    // does not leak it.
    if (result_) PQclear(result_);
    result_ = std::exchange(other.result_, nullptr);
  }
  return *this;
}

Result::~Result() {
  if (result_) PQclear(result_);
}

int Result::Rows() const noexcept { return result_ ? PQntuples(result_) : 0; }

std::int64_t Result::Affected() const noexcept {
  // PQcmdTuples gives an empty text for statements without a row count; from_chars then parses
  // nothing and the value stays 0, as it does for a moved-from Result.
  const char *text = result_ ? PQcmdTuples(result_) : "";
  std::int64_t value = 0;
  std::from_chars(text, text + std::char_traits<char>::length(text), value);
  return value;
}

// Row and column go to libpq unchecked, so the caller keeps them within the result's bounds.
bool Result::IsNull(int row, int column) const noexcept { return PQgetisnull(result_, row, column) == 1; }

std::string_view Result::Text(int row, int column) const noexcept {
  // The view points into the PGresult's memory and lasts only as long as this Result; its length
  // comes from PQgetlength, so binary bytes containing zero are kept whole.
  return std::string_view(PQgetvalue(result_, row, column), std::size_t(PQgetlength(result_, row, column)));
}

std::int64_t Result::Int(int row, int column) const {
  // The whole text must be a number: "42" gives 42, while "4.2" stops at the dot, and the Error
  // thrown for it has no SQLSTATE and does not mark the connection lost.
  if (IsNull(row, column)) return 0;
  std::string_view text = Text(row, column);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size())
    throw Error("PostgreSQL answered a number as \"" + std::string(text.substr(0, 40)) + "\".", "", false);
  return value;
}

Connection::Connection(const std::string &conninfo) {
  conn_ = PQconnectdb(conninfo.c_str());
  if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
    // A null handle leaves no connection to read a message from, hence the fixed text.
    std::string message = conn_ ? TrimmedMessage(PQerrorMessage(conn_)) : "out of memory";
    // The handle is freed here because a throwing constructor runs no destructor.
    if (conn_) PQfinish(conn_);
    conn_ = nullptr;
    throw Error("Could not connect to PostgreSQL: " + message, "", true);
  }
  // Notices (such as "relation already exists, skipping") are not ours to print.
  PQsetNoticeProcessor(conn_, [](void *, const char *) {}, nullptr);
}

Connection::~Connection() {
  if (conn_) PQfinish(conn_);
}

// broken_ stays set once a failure was seen, even while libpq's status still reads OK, so GiveBack
// drops such a connection.
bool Connection::Healthy() const noexcept { return conn_ && !broken_ && PQstatus(conn_) == CONNECTION_OK; }

void Connection::ThrowConnectionError(std::string_view what) {
  broken_ = true;
  throw Error(std::string(what) + ": " + TrimmedMessage(PQerrorMessage(conn_)), "", true);
}

// Wrapping the raw result first frees it on every path, the throws below included; a null result
// means no answer came and counts as a lost connection.
Result Connection::Check(pg_result *raw, std::string_view what) {
  Result result(raw);
  if (!raw) ThrowConnectionError(what);
  ExecStatusType status = PQresultStatus(raw);
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return result;
  const char *state = PQresultErrorField(raw, PG_DIAG_SQLSTATE);
  std::string sqlstate = state ? state : "";
  // A failure without SQLSTATE counts as lost as well; a statement error such as "23505" on a
  // connection still OK leaves it usable and ConnectionLost false.
  const bool lost = PQstatus(conn_) != CONNECTION_OK || sqlstate.empty() || IsUnavailableState(sqlstate);
  if (lost) broken_ = true;
  throw Error(std::string(what) + ": " + TrimmedMessage(PQresultErrorMessage(raw)), sqlstate, lost);
}

void Connection::Exec(std::string_view sql) {
  // The copy supplies the terminating zero a string_view may lack.
  std::string text(sql);
  ++sent_;
  Check(PQexec(conn_, text.c_str()), "PostgreSQL");
}

namespace {

// The parameter arrays libpq takes, pointing into the values.
struct ParamArrays {
  explicit ParamArrays(const std::vector<Value> &params) {
    for (const Value &value : params) {
      // These pointers refer into the caller's Value strings, so `params` must outlive the libpq
      // call; a NULL parameter gets a null pointer.
      values.push_back(value.IsNull() ? nullptr : value.Data().c_str());
      lengths.push_back(int(value.Data().size()));
      formats.push_back(value.Binary() ? 1 : 0);
    }
  }
  std::vector<const char *> values;
  std::vector<int> lengths;
  std::vector<int> formats;
};

}  // namespace

Result Connection::Run(const Query &query, const std::vector<Value> &params) {
  // prepared_ belongs to this connection, so each pooled connection prepares a Query at its own
  // first use; the name is recorded only after PQprepare succeeds, so a failed prepare is retried
  // next time.
  if (prepared_.find(query.name) == prepared_.end()) {
    ++sent_;
    Check(PQprepare(conn_, query.name, query.sql, 0, nullptr), std::string("Preparing ") + query.name);
    prepared_.insert(query.name);
  }
  ParamArrays arrays(params);
  ++sent_;
  return Check(PQexecPrepared(conn_, query.name, int(params.size()), arrays.values.data(), arrays.lengths.data(),
                              arrays.formats.data(),
                              query.binary_results ? 1 : 0),
               query.name);
}

Result Connection::RunOnce(std::string_view sql, const std::vector<Value> &params, bool binary_results) {
  std::string text(sql);
  ParamArrays arrays(params);
  ++sent_;
  // The statement is parsed for this call only; no name stays prepared on the connection.
  return Check(PQexecParams(conn_, text.c_str(), int(params.size()), nullptr, arrays.values.data(),
                            arrays.lengths.data(), arrays.formats.data(), binary_results ? 1 : 0),
               "PostgreSQL");
}

Transaction::Transaction(Connection &connection, std::string_view begin) : connection_(connection) {
  connection_.Exec(begin);
}

Transaction::~Transaction() {
  if (!open_) return;
  try {
    // A broken connection gets no ROLLBACK, since the statement could only fail again.
    if (connection_.Healthy()) connection_.Exec("ROLLBACK");
  } catch (const Error &) {
    // The connection broke: the server rolls the transaction back itself.
  }
}

void Transaction::Commit() {
  // open_ is cleared before COMMIT is sent, so when COMMIT throws the destructor sends nothing
  // further.
  open_ = false;
  connection_.Exec("COMMIT");
}

Lease::Lease(Pool &pool, std::unique_ptr<Connection> connection, bool reused) noexcept
    : pool_(&pool), reused_(reused), connection_(std::move(connection)) {}

Lease::Lease(Lease &&other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)), reused_(other.reused_), connection_(std::move(other.connection_)) {}

Lease::~Lease() {
  if (pool_) pool_->GiveBack(std::move(connection_));
}

// A size of 0 is raised to 1, so Acquire can always open at least one connection.
Pool::Pool(std::string conninfo, std::size_t size) : conninfo_(std::move(conninfo)), size_(size ? size : 1) {}

Lease Pool::Acquire(std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (true) {
    // The most recently returned connection is taken first.
    if (!idle_.empty()) {
      std::unique_ptr<Connection> connection = std::move(idle_.back());
      idle_.pop_back();
      return Lease(*this, std::move(connection), true);
    }
    if (open_ < size_) {
      // The slot is reserved before unlocking, so callers connecting outside the lock at the same
      // time never exceed size_ together.
      ++open_;
      lock.unlock();
      try {
        return Lease(*this, std::make_unique<Connection>(conninfo_), false);
      } catch (...) {
        // The reserved slot is released and one waiter woken, since that waiter may now open a
        // connection itself.
        lock.lock();
        --open_;
        returned_.notify_one();
        throw;
      }
    }
    // The loop rechecks both branches after every wakeup, spurious ones included. It throws only
    // when the deadline passed and nothing is idle or free, so a connection returned right at the
    // timeout is still taken. Example: size 2, both lent, wait 30 s: a third caller throws after
    // 30 s unless one comes back.
    if (returned_.wait_until(lock, deadline) == std::cv_status::timeout && idle_.empty() && open_ >= size_)
      throw Error("Every connection to PostgreSQL stayed busy.", "", true);
  }
}

void Pool::GiveBack(std::unique_ptr<Connection> connection) noexcept {
  std::lock_guard<std::mutex> guard(mutex_);
  // An unhealthy connection is destroyed and its slot freed for a replacement.
  if (connection && connection->Healthy()) {
    idle_.push_back(std::move(connection));
  } else {
    --open_;
    connection.reset();
  }
  // Either outcome wakes one waiter, which then finds the idle connection or the free slot.
  returned_.notify_one();
}

bool IsConnectionString(std::string_view text) noexcept {
  return text.rfind("postgresql://", 0) == 0 || text.rfind("postgres://", 0) == 0 ||
         (text.find('=') != std::string_view::npos && text.find("://") == std::string_view::npos);
}

}  // namespace zavora::pg

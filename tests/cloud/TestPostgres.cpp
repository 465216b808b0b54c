// outside/Postgres against a throwaway cluster: values only as parameters
// (bytes with NUL and quotes arrive as they were), errors keeping their
// SQLSTATE, a transaction rolled back when dropped, the pool's reuse.
#include "outside/Postgres.hpp"
#include "support/HttpClient.hpp"
#include "support/PgCluster.hpp"

#include <gtest/gtest.h>

using namespace zavora;

TEST(Postgres, ParametersErrorsTransactionsAndThePool) {
  if (!test::PgCluster::Available()) GTEST_SKIP() << "PostgreSQL (pg_ctl) is not installed";
  test::PgCluster cluster(test::FreePort());
  ASSERT_TRUE(cluster.Started()) << cluster.Log();
  const std::string url = cluster.NewDatabase();
  pg::Connection db(url);
  db.Exec("CREATE TABLE t(k text PRIMARY KEY, v bytea NOT NULL, n bigint)");

  const pg::Query insert{"insert_t", "INSERT INTO t(k, v, n) VALUES($1, $2, $3)"};
  const pg::Query read{"read_t", "SELECT v FROM t WHERE k = $1", true};
  const std::string hostile = "x'); DROP TABLE t; --";
  const std::string bytes("a\0b'\"\\\xff", 7);
  EXPECT_EQ(1, db.Run(insert, {hostile, pg::Value::Bytes(bytes), std::int64_t(-5)}).Affected());
  pg::Result row = db.Run(read, {hostile});
  ASSERT_EQ(1, row.Rows());
  EXPECT_EQ(bytes, std::string(row.Text(0, 0)));  // binary: the bytes, no hex
  EXPECT_EQ(-5, db.RunOnce("SELECT n FROM t WHERE k = $1", {hostile}).Int(0, 0));
  EXPECT_TRUE(db.RunOnce("SELECT n FROM t WHERE k = $1", {pg::Value::Null()}).Rows() == 0);

  try {
    db.Run(insert, {hostile, pg::Value::Bytes("again"), std::int64_t(1)});
    FAIL() << "a duplicate key was accepted";
  } catch (const pg::Error &error) {
    EXPECT_EQ("23505", error.SqlState());
    EXPECT_FALSE(error.ConnectionLost());
  }
  EXPECT_TRUE(db.Healthy());  // a refused statement leaves the connection usable

  {
    pg::Transaction transaction(db);
    db.Run(insert, {"dropped", pg::Value::Bytes("z"), std::int64_t(2)});
  }  // never committed
  EXPECT_EQ(0, db.RunOnce("SELECT 1 FROM t WHERE k = 'dropped'").Rows());
  {
    pg::Transaction transaction(db);
    db.Run(insert, {"kept", pg::Value::Bytes("z"), std::int64_t(3)});
    transaction.Commit();
  }
  EXPECT_EQ(1, db.RunOnce("SELECT 1 FROM t WHERE k = 'kept'").Rows());

  pg::Pool pool(url, 1);
  {
    pg::Lease first = pool.Acquire();
    EXPECT_FALSE(first.Reused());
    // The only connection is lent: a second caller waits, then gives up.
    EXPECT_THROW(pool.Acquire(std::chrono::milliseconds(50)), pg::Error);
  }
  EXPECT_TRUE(pool.Acquire().Reused());

  EXPECT_THROW(pg::Connection("postgresql://postgres@/none?host=/nonexistent&port=1"), pg::Error);
  for (const char *text : {"postgresql://u@h/db", "postgres://h/db", "host=/tmp dbname=x"})
    EXPECT_TRUE(pg::IsConnectionString(text)) << text;
  for (const char *text : {"", "mysql://h/db", "/var/lib/db", "http://h/?a=b"})
    EXPECT_FALSE(pg::IsConnectionString(text)) << text;
}

// The same tests against both stores: SQLite in a temporary folder and
// PostgreSQL in a throwaway cluster (skipped only where pg_ctl is missing).
#include "cloud/PgCloudStore.hpp"
#include "cloud/SqliteCloudStore.hpp"
#include "support/HttpClient.hpp"
#include "support/PgCluster.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <set>
#include <thread>

using namespace zavora;
using namespace zavora::cloud;

namespace {

// Runs one set of store tests against both back ends through the CloudStore interface, so each
// expectation holds for SQLite and PostgreSQL alike. SetUp gives each test a fresh store: a SQLite
// file in the fixture's temporary folder, or a new database in a shared PostgreSQL cluster. A
// PostgreSQL test is skipped when no cluster can be had. A few plain tests stay on one back end:
// reopening the SQLite file, PostgreSQL blob streaming, and recovery after the server stops, which
// starts a cluster of its own. The Archive helper fills every field an archive record needs and
// fixes its size at 10 bytes, which the byte totals rely on.
ArchiveRecord Archive(std::string id, std::string vault, std::int64_t at) {
  ArchiveRecord archive;
  archive.id = std::move(id);
  archive.slug = "zavora-radio";
  archive.vault = std::move(vault);
  archive.filename = "f.zvrbkp";
  archive.size = 10;
  archive.uploaded_at = at;
  return archive;
}

// The parameter is "sqlite" or "postgresql"; any other value falls through to the PostgreSQL
// branch.
class CloudStores : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "sqlite") {
      // The database file lives in dir_, which the schema test reopens directly by the same path.
      store_ = std::make_unique<SqliteCloudStore>(dir_.Path() / "cloud.db");
      return;
    }
    zavora::test::PgCluster *cluster = zavora::test::SharedPgCluster();
    // GTEST_SKIP inside SetUp also stops the test body from running, so store_ is never used empty
    // after a skip.
    if (!cluster) GTEST_SKIP() << "PostgreSQL (pg_ctl) is not installed";
    ASSERT_TRUE(cluster->Started()) << cluster->Log();
    // Each test gets its own database in the shared cluster. The URL is kept in url_ so a test can
    // connect to that same database again.
    url_ = cluster->NewDatabase();
    store_ = std::make_unique<PgCloudStore>(url_);
  }
  CloudStore &Store() { return *store_; }

  zavora::test::TempDir dir_;
  std::string url_;
  // Held by pointer so a test can reset it and close the SQLite file before touching that file
  // itself.
  std::unique_ptr<CloudStore> store_;
};

}  // namespace

// The name generator makes the instantiated tests end in /sqlite and /postgresql rather than /0
// and /1.
INSTANTIATE_TEST_SUITE_P(Both, CloudStores, ::testing::Values("sqlite", "postgresql"),
                         [](const auto &info) { return info.param; });

TEST(SqliteCloudStore, KeepsVaultsAndArchivesAcrossReopening) {
  zavora::test::TempDir dir;
  const auto file = dir.Path() / "cloud.db";
  {
    SqliteCloudStore store(file);
    EXPECT_TRUE(store.ClaimVault({"zavora-radio", "a@b.c", "hash1", 1}));
    EXPECT_FALSE(store.ClaimVault({"zavora-radio", "a@b.c", "hash2", 2}));  // the first claim holds
    store.AddArchive(Archive("bk_1", "a@b.c", 5));
    store.AddArchive(Archive("bk_2", "a@b.c", 5));  // the same second: still newest first
    store.AddArchive(Archive("bk_3", "other", 6));
  }
  // The file mode is checked after the first store has closed. Only the permission bits are
  // compared, so the file must be readable and writable by its owner alone.
  struct stat info {};
  ASSERT_EQ(0, ::stat(file.c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 0777);
  SqliteCloudStore store(file);
  EXPECT_EQ("hash1", store.FindVault("zavora-radio", "a@b.c")->proof_hash);
  EXPECT_FALSE(store.FindVault("other-app", "a@b.c"));
  std::vector<ArchiveRecord> listed = store.Archives("zavora-radio", "a@b.c");
  ASSERT_EQ(2u, listed.size());
  // bk_1 and bk_2 share uploaded_at 5, and the later-added bk_2 still lists first.
  EXPECT_EQ("bk_2", listed[0].id);
  EXPECT_EQ("bk_1", listed[1].id);
  // One vault never reaches another's archive.
  EXPECT_FALSE(store.FindArchive("zavora-radio", "a@b.c", "bk_3"));
  EXPECT_FALSE(store.RemoveArchive("zavora-radio", "a@b.c", "bk_3"));
  EXPECT_TRUE(store.RemoveArchive("zavora-radio", "a@b.c", "bk_1"));
  // AllArchiveIds spans every vault: after the removal it holds bk_2 and bk_3.
  EXPECT_EQ(2u, store.AllArchiveIds().size());
  std::vector<VaultSummary> vaults = store.Vaults();
  ASSERT_EQ(1u, vaults.size());  // "other" was never claimed
  EXPECT_EQ(1, vaults[0].archives);
  // Only bk_2 is left in the claimed vault, and the Archive helper sets its size to 10.
  EXPECT_EQ(10, vaults[0].bytes);
}

TEST_P(CloudStores, HandsEachQueuedActionOutExactlyOnce) {
  CloudStore &store = Store();
  ASSERT_TRUE(store.ClaimRoom({"zavora-radio", "SHOP1", "h", 1}));
  constexpr int kActions = 200;
  // Each call enqueues one action under a limit of 1000, so all 200 fit.
  for (int i = 0; i < kActions; ++i) ASSERT_TRUE(store.Enqueue("zavora-radio", "SHOP1", {std::to_string(i)}, 1000));
  // 200 queued plus 801 new would make 1001, over the limit of 1000. The whole batch is refused,
  // and the next line shows none of it entered the queue.
  EXPECT_FALSE(store.Enqueue("zavora-radio", "SHOP1", std::vector<std::string>(801, "x"), 1000));
  EXPECT_EQ(kActions, store.View("zavora-radio", "SHOP1").queued);

  // Pushes from four machines at once, each taking the queue.
  std::mutex mutex;
  std::multiset<std::string> taken;
  std::vector<std::thread> pushers;
  std::atomic<bool> enqueueing{true};
  // The producer uses a limit of 100000, so its enqueues are never refused while the pushers drain
  // the queue at the same time.
  std::thread producer([&] {
    for (int i = kActions; i < 2 * kActions; ++i) store.Enqueue("zavora-radio", "SHOP1", {std::to_string(i)}, 100000);
    enqueueing = false;
  });
  // Four machines each push 60 rounds and take the queue each time, racing each other and the
  // producer.
  for (int machine = 0; machine < 4; ++machine)
    pushers.emplace_back([&, machine] {
      for (int round = 0; round < 60; ++round) {
        auto got = store.Push("zavora-radio", "SHOP1", "M" + std::to_string(machine), "{}", true, round);
        // The multiset is shared by all pushers, so each insert happens under the mutex.
        std::lock_guard<std::mutex> guard(mutex);
        taken.insert(got.begin(), got.end());
      }
    });
  producer.join();
  for (auto &pusher : pushers) pusher.join();
  // After every thread has joined, one last push drains whatever the rounds left behind.
  auto rest = store.Push("zavora-radio", "SHOP1", "M0", "{\"last\":1}", true, 99);
  taken.insert(rest.begin(), rest.end());
  // The multiset keeps duplicates, so a size of 400 together with each id counted once shows no
  // action was lost or handed out twice.
  ASSERT_EQ(std::size_t(2 * kActions), taken.size());
  for (int i = 0; i < 2 * kActions; ++i) EXPECT_EQ(1u, taken.count(std::to_string(i))) << i;

  RoomView view = store.View("zavora-radio", "SHOP1");
  EXPECT_EQ("{\"last\":1}", view.state.value_or(""));
  EXPECT_EQ(4u, view.members.size());
  // Members come newest push first: M0 pushed last, at time 99.
  EXPECT_EQ("M0", view.members[0].machine_id);
  EXPECT_EQ(0, view.queued);
  // A push of the state a member already has still counts as its newest.
  store.Push("zavora-radio", "SHOP1", "M3", "{}", true, 101);
  view = store.View("zavora-radio", "SHOP1");
  EXPECT_EQ("M3", view.members[0].machine_id);
  EXPECT_EQ(101, view.members[0].last_push);
  EXPECT_EQ("{}", view.state.value_or(""));
  // A push that does not take the queue leaves it.
  store.Enqueue("zavora-radio", "SHOP1", {"kept"}, 10);
  // A push with take set to false returns nothing, and the single action enqueued just before
  // stays counted.
  EXPECT_TRUE(store.Push("zavora-radio", "SHOP1", "M1", "{}", false, 100).empty());
  EXPECT_EQ(1, store.View("zavora-radio", "SHOP1").queued);
}

// The member that took the room's actions owes the others a follow-up: its
// next push without the queue addresses them one per kind, each handed out
// once to its own member; a member that took only follow-ups owes nothing.
TEST_P(CloudStores, FollowUpsReachEveryOtherMemberOnce) {
  // A, B and C first join room R by pushing. A then takes both queued actions, so A owes
  // follow-ups of the kinds they touched.
  CloudStore &store = Store();
  const std::string fav = R"({"method":"POST","path":"/api/state/put","body":{"section":"favorites","data":["s1"]}})";
  const std::string volume = R"({"method":"POST","path":"/api/settings","body":{"volume":0.5}})";
  for (const char *machine : {"A", "B", "C"}) store.Push("zavora-radio", "R", machine, "{}", true, 1);
  ASSERT_TRUE(store.Enqueue("zavora-radio", "R", {fav, volume}, 10));
  EXPECT_EQ(2u, store.Push("zavora-radio", "R", "A", "{}", true, 2).size());
  EXPECT_EQ("favorites,volume", store.OwedFollowUp("zavora-radio", "R", "A"));
  // B took nothing, so B owes nothing.
  EXPECT_EQ("", store.OwedFollowUp("zavora-radio", "R", "B"));

  // A stale debt changes nothing; the one A owes addresses B and C.
  CloudStore::FollowUps stale{"favorites", {{"favorites", "old"}}};
  // This debt names only "favorites" while A owes "favorites,volume", so it addresses no one. B's
  // next push gets nothing.
  store.Push("zavora-radio", "R", "A", "{}", false, 3, &stale);
  EXPECT_TRUE(store.Push("zavora-radio", "R", "B", "{}", true, 3).empty());
  CloudStore::FollowUps follow{"favorites,volume", {{"favorites", "F1"}, {"volume", "V1"}}};
  store.Push("zavora-radio", "R", "A", "{}", false, 4, &follow);
  // The matching follow-up settles A's debt.
  EXPECT_EQ("", store.OwedFollowUp("zavora-radio", "R", "A"));
  // Settled once: the same follow-up again addresses nothing more.
  store.Push("zavora-radio", "R", "A", "{}", false, 4, &follow);
  // B receives one follow-up per kind, in the order given. A, which sent them, receives neither.
  EXPECT_EQ(std::vector<std::string>({"F1", "V1"}), store.Push("zavora-radio", "R", "B", "{}", true, 5));
  EXPECT_TRUE(store.Push("zavora-radio", "R", "B", "{}", true, 6).empty());
  EXPECT_TRUE(store.Push("zavora-radio", "R", "A", "{}", true, 6).empty());
  EXPECT_EQ("", store.OwedFollowUp("zavora-radio", "R", "B"));

  // A newer follow-up of a kind replaces the one C has not taken yet; the
  // phone's actions come after the follow-ups.
  ASSERT_TRUE(store.Enqueue("zavora-radio", "R", {fav}, 10));
  // Now B takes the favorites action and owes a favorites follow-up of its own.
  store.Push("zavora-radio", "R", "B", "{}", true, 7);
  CloudStore::FollowUps newer{"favorites", {{"favorites", "F2"}}};
  store.Push("zavora-radio", "R", "B", "{}", false, 8, &newer);
  ASSERT_TRUE(store.Enqueue("zavora-radio", "R", {volume}, 10));
  // C never took F1 or V1. F2 replaces C's pending F1, V1 is still pending, and the volume action
  // queued after the follow-ups comes last.
  EXPECT_EQ(std::vector<std::string>({"V1", "F2", volume}), store.Push("zavora-radio", "R", "C", "{}", true, 9));
  // A gets only B's newer F2; A has already settled its own V1.
  EXPECT_EQ(std::vector<std::string>({"F2"}), store.Push("zavora-radio", "R", "A", "{}", true, 9));
}

TEST_P(CloudStores, TicketsSearchAndReleasesByVersion) {
  CloudStore &store = Store();
  store.AddTicket({"ZC-1", "ticket", "ZVM-A", "{\"message\":\"Printer 50% jammed\"}", 1, false});
  store.AddTicket({"ZC-2", "error", "ZVM-B", "{\"error_message\":\"boom\"}", 2, false});
  // An empty search lists every ticket, newest first: ZC-2 has time 2.
  EXPECT_EQ(2u, store.Tickets("", 10).size());
  EXPECT_EQ("ZC-2", store.Tickets("", 10)[0].ref);
  ASSERT_EQ(1u, store.Tickets("50%", 10).size());  // "%" is a plain character
  // The search ignores case and also matches the machine field, not only the text.
  EXPECT_EQ(1u, store.Tickets("zvm-b", 10).size());
  EXPECT_TRUE(store.Tickets("jam_", 10).empty());  // "_" too
  EXPECT_TRUE(store.MarkHandled("ZC-1", true));
  EXPECT_FALSE(store.MarkHandled("ZC-9", true));
  // The search for "printer" finds ZC-1 through its message, despite the capital letter.
  EXPECT_TRUE(store.Tickets("printer", 10)[0].handled);

  ReleaseRecord release;
  release.slug = "zavora-radio";
  release.channel = "linux-x64";
  for (const char *version : {"1.9.0", "1.10.0", "1.2.5"}) {
    release.version = version;
    store.AddRelease(release);
  }
  // Versions compare part by part as numbers: 10 beats 9 and 2 in the middle part, so 1.10.0 is
  // latest.
  EXPECT_EQ("1.10.0", store.LatestRelease("zavora-radio", "linux-x64")->version);
  EXPECT_FALSE(store.LatestRelease("zavora-radio", "win64"));
  // Releases lists by publication order, newest first, not by version, so 1.2.5, added last, comes
  // first.
  EXPECT_EQ("1.2.5", store.Releases()[0].version);  // newest publication first

  store.AddAdminToken("abc", 1);
  EXPECT_TRUE(store.AdminTokenKnown("abc"));
  EXPECT_FALSE(store.AdminTokenKnown("abd"));
  // Checkpoint is only called here: both back ends must accept it without throwing.
  store.Checkpoint();
}

// Repeats the vault and archive checks of the SQLite reopening test against both back ends,
// without reopening.
TEST_P(CloudStores, VaultsAndArchivesOfOneVaultStayApart) {
  CloudStore &store = Store();
  EXPECT_TRUE(store.ClaimVault({"zavora-radio", "a@b.c", "hash1", 1}));
  EXPECT_FALSE(store.ClaimVault({"zavora-radio", "a@b.c", "hash2", 2}));
  store.AddArchive(Archive("bk_1", "a@b.c", 5));
  store.AddArchive(Archive("bk_2", "a@b.c", 5));
  store.AddArchive(Archive("bk_3", "other", 6));
  EXPECT_EQ("hash1", store.FindVault("zavora-radio", "a@b.c")->proof_hash);
  std::vector<ArchiveRecord> listed = store.Archives("zavora-radio", "a@b.c");
  ASSERT_EQ(2u, listed.size());
  EXPECT_EQ("bk_2", listed[0].id);
  EXPECT_FALSE(store.FindArchive("zavora-radio", "a@b.c", "bk_3"));
  EXPECT_FALSE(store.RemoveArchive("zavora-radio", "a@b.c", "bk_3"));
  EXPECT_TRUE(store.RemoveArchive("zavora-radio", "a@b.c", "bk_1"));
  EXPECT_EQ(2u, store.AllArchiveIds().size());
  ASSERT_EQ(1u, store.Vaults().size());
  EXPECT_EQ(10, store.Vaults()[0].bytes);
}

TEST_P(CloudStores, GuessCountsSessionsAndTheDeskQuotaAreKept) {
  CloudStore &store = Store();
  AttemptRules rules;
  // The clock is fixed at 1,000,000, so every lockout below is measured from one instant.
  AttemptLimiter limiter(store, [] { return std::int64_t(1'000'000); }, rules);
  EXPECT_EQ(0, limiter.Failed("vault target x", 2).seconds);
  // With a limit of 2, the first failure locks nothing and the second returns a 30-second wait.
  EXPECT_EQ(30, limiter.Failed("vault target x", 2).seconds);
  EXPECT_EQ(30, limiter.RetryAfter("vault target x"));
  limiter.Succeeded("vault target x");
  EXPECT_EQ(0, limiter.RetryAfter("vault target x"));
  // Succeeded clears the stored failures too, not only the wait.
  EXPECT_TRUE(store.Read("vault target x").failures.empty());
  // A count untouched for a day goes with the next change of another.
  store.Change("room address 1.2.3.4", 1'000'000, [&](AttemptCount &count) { CountFailure(count, 1'000'000, 5, rules); });
  EXPECT_EQ(1u, store.Read("room address 1.2.3.4").failures.size());
  // 25 hours is 90,000,000 ms, so next_day is 91,000,000, over a day after the first count's only
  // change.
  const std::int64_t next_day = 1'000'000 + 25 * 3600 * 1000ll;
  store.Change("room address 5.6.7.8", next_day, [&](AttemptCount &count) { CountFailure(count, next_day, 5, rules); });
  EXPECT_TRUE(store.Read("room address 1.2.3.4").failures.empty());
  EXPECT_EQ(1u, store.Read("room address 5.6.7.8").failures.size());

  store.AddSession("s1", 100, 10);
  EXPECT_TRUE(store.SessionKnown("s1", 99));
  // The session is known strictly before time 100.
  EXPECT_FALSE(store.SessionKnown("s1", 100));  // expired
  store.RemoveSession("s1");
  EXPECT_FALSE(store.SessionKnown("s1", 50));

  // The first three slots for ZVM-A, at 1000, 1001 and 1002, fit the quota of 3 in a 3600 window.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(0, store.TakeDeskSlot("ZVM-A", 1000 + i, 3600, 3)) << i;
  // The oldest slot, taken at 1000, frees at 4600. At 1010 that leaves 4600 - 1010 = 3590 seconds,
  // that is 3600 - 10.
  EXPECT_EQ(3600 - 10, store.TakeDeskSlot("ZVM-A", 1010, 3600, 3));
  EXPECT_EQ(0, store.TakeDeskSlot("ZVM-B", 1010, 3600, 3));
  // At 4600 the slot from 1000 falls out of the window, so a slot is free again.
  EXPECT_EQ(0, store.TakeDeskSlot("ZVM-A", 1000 + 3600, 3600, 3));  // the first aged out
}

// Writes a schema version newer than the store knows straight into the database, then expects
// opening to throw.
TEST_P(CloudStores, ARefusedNewerSchemaStopsTheStart) {
  if (GetParam() == "sqlite") {
    // The SQLite store is closed first so the direct connection writes the file alone. The
    // PostgreSQL store stays open while its database is changed.
    store_.reset();
    zavora::sqlite::Database db(dir_.Path() / "cloud.db");
    db.Exec("UPDATE schema_version SET version = 99");
  } else {
    zavora::pg::Connection db(url_);
    db.Exec("UPDATE schema_version SET version = 99");
  }
  try {
    // The declarations exist only to run the constructors. Reaching FAIL means a store opened a
    // newer schema.
    if (GetParam() == "sqlite") SqliteCloudStore reopened(dir_.Path() / "cloud.db");
    else PgCloudStore reopened(url_);
    FAIL() << "opened a newer schema";
  } catch (const StoreError &error) {
    EXPECT_NE(std::string::npos, std::string(error.what()).find("schema version 99")) << error.what();
  }
}

// Streams a blob of about 2.5 MB into PostgreSQL and checks that only a committed write is listed,
// that it reads back byte for byte, and that removing it mid-read makes the read throw.
TEST(PgCloudStore, ArchiveBytesAreListedOnlyWhenWholeAndGoWithTheirRecord) {
  zavora::test::PgCluster *cluster = zavora::test::SharedPgCluster();
  if (!cluster) GTEST_SKIP() << "PostgreSQL (pg_ctl) is not installed";
  ASSERT_TRUE(cluster->Started()) << cluster->Log();
  PgCloudStore store(cluster->NewDatabase());
  ASSERT_TRUE(store.ClaimVault({"zavora-radio", "v", "h", 1}));
  std::string bytes;
  // (5 << 20) / 2 is 2,621,440 bytes. The numbers do not repeat, and the NUL separators make any
  // text-only handling show up as a mismatch.
  for (int i = 0; bytes.size() < (5u << 20) / 2; ++i) bytes += std::to_string(i * 7919) + '\0';
  ArchiveRecord archive = Archive("bk_000000000000000000000001", "v", 9);
  archive.size = std::int64_t(bytes.size());
  {
    // This writer is destroyed without Commit, so OpenBlob finds nothing afterwards.
    std::unique_ptr<BlobWriter> dropped = store.BeginBlob(archive.id);
    dropped->Write(bytes);
  }  // never committed: nothing stays
  EXPECT_FALSE(store.OpenBlob(archive.id));
  {
    std::unique_ptr<BlobWriter> writer = store.BeginBlob(archive.id);
    // Chunks of 70001 bytes do not line up with the 65536-byte reads below, so the write chunks
    // and the read chunks cross each other's boundaries.
    for (std::size_t at = 0; at < bytes.size(); at += 70001) writer->Write(std::string_view(bytes).substr(at, 70001));
    EXPECT_TRUE(store.Archives("zavora-radio", "v").empty());  // not listed before it is whole
    writer->Commit(&archive);
  }
  ASSERT_EQ(1u, store.Archives("zavora-radio", "v").size());
  std::unique_ptr<BlobReader> reader = store.OpenBlob(archive.id);
  ASSERT_TRUE(reader);
  std::string back;
  char buffer[65536];
  while (std::size_t n = reader->Read(buffer, sizeof buffer)) back.append(buffer, n);
  EXPECT_TRUE(back == bytes) << back.size() << " of " << bytes.size();
  // Removed while it is read (a vault pruned meanwhile): the read fails
  // rather than ending early as if the bytes were whole.
  std::unique_ptr<BlobReader> cut = store.OpenBlob(archive.id);
  ASSERT_TRUE(cut);
  EXPECT_GT(cut->Read(buffer, sizeof buffer), 0u);
  EXPECT_TRUE(store.RemoveArchive("zavora-radio", "v", archive.id));
  // After the removal, the rest of the read must throw StoreError rather than end quietly with
  // part of the bytes.
  EXPECT_THROW(while (cut->Read(buffer, sizeof buffer) > 0) {}, StoreError);
  EXPECT_FALSE(store.OpenBlob(archive.id));
}

TEST(PgCloudStore, AStoppedDatabaseIsUnavailableAndTheStoreResumesWhenItIsBack) {
  if (!zavora::test::PgCluster::Available()) GTEST_SKIP() << "PostgreSQL (pg_ctl) is not installed";
  // A cluster of its own on a free port, so stopping it leaves the shared cluster running for the
  // other tests.
  zavora::test::PgCluster cluster(zavora::test::FreePort());
  ASSERT_TRUE(cluster.Started()) << cluster.Log();
  PgCloudStore store(cluster.NewDatabase(), 2);
  EXPECT_TRUE(store.ClaimRoom({"zavora-radio", "R", "h", 1}));
  cluster.Stop();
  // With the server down the store throws StoreUnavailable, not a plain StoreError.
  EXPECT_THROW(store.FindRoom("zavora-radio", "R"), StoreUnavailable);
  ASSERT_TRUE(cluster.Start()) << cluster.Log();
  // The pool's connections broke with the server: new ones are made.
  EXPECT_TRUE(store.FindRoom("zavora-radio", "R"));
}

// The station index kept beside the store: taken at the next opening only
// while the station sections are the ones it was built from, and refused
// whole when its bytes are damaged.
#include "StoreFixture.hpp"

#include "common/Text.hpp"
#include "outside/Sqlite.hpp"
#include "store/StationSearch.hpp"

#include <fstream>

using namespace zavora;
using zavora::test::StoreTest;

namespace {

std::string Catalogue(const std::string &word, int count) {
  std::string text = "[";
  for (int i = 0; i < count; ++i)
    text += Format(R"(%s{"id":"st_%d","name":"%s %d FM","cc":"KE","country":"Kenya","url":"http://s/%d"})",
                   i ? "," : "", i, word.c_str(), i, i);
  return text + "]";
}

std::string IndexBytes(const StationIndex &index) {
  std::string bytes;
  index.WriteBytes([&bytes](std::string_view piece) { bytes += piece; });
  return bytes;
}

class KeptIndex : public StoreTest {
 protected:
  std::filesystem::path KeptPath() const { return DbPath().parent_path() / "zavora_radio.station-index"; }
  std::string Search(const std::string &query) { return db_->SearchStations(query, "", "", 100); }
  // Changes the kept index's records in place (same length), so that a
  // search shows whether the opening took it.
  void MarkKeptRecords(const std::string &from, const std::string &to) {
    std::string bytes = *ReadWholeFile(KeptPath());
    for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at)) bytes.replace(at, from.size(), to);
    WriteFileAtomically(KeptPath(), bytes, FileAccess::kOwnerOnly);
  }
};

}  // namespace

TEST_F(KeptIndex, TakenWhileTheStationsAreTheSameAndRebuiltAfterAnyStationWrite) {
  WriteSeed(Catalogue("Alpha", 30));
  // What a run that ended while writing the index left behind goes; the
  // files of others stay.
  const std::filesystem::path left = DbPath().parent_path() / "zavora_radio.station-index.0123456789ab.tmp";
  const std::filesystem::path other = DbPath().parent_path() / "zavora_sales.json.0123456789ab.tmp";
  std::filesystem::create_directories(DbPath().parent_path());
  WriteFileAtomically(left, "half");
  WriteFileAtomically(other, "half");
  Open();
  const std::string first = Search("alpha");
  EXPECT_NE(std::string::npos, first.find("\"total\":30"));
  Close();
  ASSERT_TRUE(std::filesystem::exists(KeptPath()));
  EXPECT_FALSE(std::filesystem::exists(left));
  EXPECT_TRUE(std::filesystem::exists(other));
  EXPECT_EQ(std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
            std::filesystem::status(KeptPath()).permissions());

  // Reopened as it is: the kept index answers, with the same result.
  Open();
  EXPECT_EQ(first, Search("alpha"));
  Close();
  MarkKeptRecords("\"Alpha ", "\"Kept! ");
  Open();
  EXPECT_NE(std::string::npos, Search("alpha").find("Kept! 3 FM"));
  Close();

  // A station section written by another connection (as a restore does),
  // or removed: the kept index is not taken.
  {
    sqlite::Database other(DbPath());
    other.Exec("UPDATE app_sections SET v = '" + Catalogue("Beta", 5) + "' WHERE k = 'stations';");
  }
  Open();
  EXPECT_NE(std::string::npos, Search("beta").find("\"total\":5"));
  EXPECT_NE(std::string::npos, Search("alpha").find("\"total\":0"));
  Close();
  {
    sqlite::Database other(DbPath());
    other.Exec("DELETE FROM app_sections WHERE k = 'customStations';");
    other.Exec("INSERT INTO app_sections (k, v) VALUES ('customStations', '" + Catalogue("Gamma", 2) + "');");
  }
  Open();
  EXPECT_NE(std::string::npos, Search("gamma").find("\"total\":2"));

  // A write of this store, then a reopening: the index of the new sections.
  db_->PutSection("customStations", Catalogue("Delta", 3));
  Close();
  Open();
  EXPECT_NE(std::string::npos, Search("delta").find("\"total\":3"));
  EXPECT_NE(std::string::npos, Search("gamma").find("\"total\":0"));
  // Other sections leave it as it is.
  db_->PutSection("favorites", "[\"st_1\"]");
  Close();
  MarkKeptRecords("\"Delta ", "\"Kept! ");
  EXPECT_NE(std::string::npos, Open().SearchStations("delta", "", "", 100).find("Kept! 2 FM"));
}

TEST_F(KeptIndex, DamagedBytesAreRefused) {
  const StationIndex index(Catalogue("Alpha", 4), R"([{"name":"Own","url":"http://own"}])");
  const std::string good = IndexBytes(index);
  ASSERT_NE(nullptr, StationIndex::FromBytes(good, nullptr));
  EXPECT_EQ(index.Search("fm", "", "", 10), StationIndex::FromBytes(good, nullptr)->Search("fm", "", "", 10));

  // Offsets: the layout line (23 bytes), five counts, then ten numbers per
  // entry (id group, text start, five lengths, record start and length, flags).
  constexpr size_t kCounts = 23, kEntries = kCounts + 20;
  auto with_u32 = [&](size_t at, std::uint32_t value) {
    std::string bytes = good;
    for (int k = 0; k < 4; ++k) bytes[at + size_t(k)] = char((value >> (8 * k)) & 0xFF);
    return bytes;
  };
  const struct {
    const char *what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"cut short", good.substr(0, good.size() - 1)},
      {"one byte more", good + " "},
      {"another layout", "zavora station index 2\n" + good.substr(kCounts)},
      {"more entries than bytes", with_u32(kCounts, 6)},
      {"group out of range", with_u32(kEntries, 99)},
      {"text past the end", with_u32(kEntries + 4, 0xFFFFFF00u)},
      {"name longer than the text", with_u32(kEntries + 8, 1u << 20)},
      {"record past the end", with_u32(kEntries + 28, 0xFFFFFFF0u)},
      {"record longer than the records", with_u32(kEntries + 32, 1u << 24)},
      {"other number of fields", with_u32(kCounts + 16, 11)},
  };
  for (const auto &c : cases) EXPECT_EQ(nullptr, StationIndex::FromBytes(c.bytes, nullptr)) << c.what;
}

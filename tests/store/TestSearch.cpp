/*
 * Checks the indexed station search against LiteralSearch, a direct step-by-step version. The
 * first tests pin down how queries split into tokens and how RankTopPlaces breaks ties. Worked
 * examples on the built-in seed and on small custom sections follow. A randomized run then
 * compares TRadioDB::SearchStations, a StationIndex built from the parsed catalogue, and that
 * index read back from its bytes, all against LiteralSearch.
 */
#include "StoreFixture.hpp"

#include "common/Text.hpp"
#include "store/StationSearch.hpp"

#include <random>

using namespace zavora;
using zavora::test::StoreTest;

namespace {

// The search exactly as specified, step by step, with the full quadratic
// exchange sort: the yardstick for the indexed search.
std::string LiteralSearch(const std::string &stations, const std::string &custom, std::string_view query,
                          std::string_view field_in, std::string_view country_in, std::int64_t limit) {
  // The trimmed query is echoed back with its case kept, while matching uses the lowered key. The
  // field is lowered and the country raised, so " NAME " becomes "name" and " ke " becomes "KE".
  std::string query_text = Trim(query);
  std::string key = LowerAscii(query_text);
  std::string field = LowerAscii(Trim(field_in));
  std::string country = UpperAscii(Trim(country_in));
  // A limit below 1 means 36 and one above 100 means 100, so -4 gives 36 and 250 gives 100.
  if (limit < 1) limit = 36;
  if (limit > 100) limit = 100;
  std::vector<std::string> tokens = SearchTokens(key);
  // Ids of accepted matches are shared by both sections. A custom entry whose id equals a stored
  // station's id in any case is therefore dropped.
  std::vector<std::string> seen;
  std::vector<std::pair<int, json::value>> matches;
  // Stations come before custom stations, so on equal scores stations stay ahead and win any
  // duplicate id.
  for (const std::string *text : {&stations, &custom}) {
    auto parsed = ParseJson(*text);
    // A section that fails to parse or is not an array adds nothing, and the other section is
    // still searched.
    if (!parsed || !parsed->is_array()) continue;
    for (const json::value &element : parsed->get_array()) {
      if (!element.is_object()) continue;
      const json::object &o = element.get_object();
      std::string name = Trim(JsonString(o, "name")), address = Trim(JsonString(o, "url"));
      // Entries with no name, no address or a blocked name are skipped before the duplicate check,
      // so they never claim an id.
      if (name.empty() || address.empty() || TRadioDB::IsBlockedStationName(name)) continue;
      std::string id = Trim(JsonString(o, "id"));
      // With no id, the address stands in for it, so two id-less entries with the same url count
      // as one station.
      if (id.empty()) id = address;
      bool dup = false;
      for (const std::string &s : seen) dup = dup || EqualsIgnoreCase(s, id);
      if (dup) continue;
      std::string code = UpperAscii(Trim(JsonString(o, "cc")));
      // An empty country or "ALL" (after raising, so "all" too) turns the filter off. Otherwise
      // the raised "cc" must equal it exactly.
      if (!country.empty() && country != "ALL" && code != country) continue;
      std::string c = Trim(JsonString(o, "country")), l = Trim(JsonString(o, "lang")),
                  t = Trim(JsonString(o, "tags"));
      // Any field other than these four, such as "lang" or "tags", searches the whole joined text.
      std::string search = field == "name"       ? name
                           : field == "country"  ? c + " " + code
                           : field == "language" ? l
                           : field == "tag"      ? t
                                                 : name + " " + c + " " + code + " " + l + " " + t;
      search = LowerAscii(search);
      bool all = true;
      // Every token must appear as a substring. A query with no tokens matches every entry.
      for (const std::string &token : tokens) all = all && Contains(search, token);
      if (!all) continue;
      // Only a match records its id, so an earlier copy that failed the country filter or the
      // tokens does not hide a later one.
      seen.push_back(id);
      // The score starts at 10. The name earns only the first tier that fits: exact 100, prefix
      // 75, start of a later word 55, substring 40. Country, language and tags each add their
      // points independently, and all of these compare against the whole key, not the tokens.
      int score = 10;
      if (!key.empty()) {
        std::string ln = LowerAscii(name);
        if (ln == key) score += 100;
        else if (StartsWith(ln, key)) score += 75;
        else if (Contains(" " + ln, " " + key)) score += 55;
        else if (Contains(ln, key)) score += 40;
        if (Contains(LowerAscii(c), key)) score += 22;
        if (Contains(LowerAscii(l), key)) score += 18;
        if (Contains(LowerAscii(t), key)) score += 15;
      }
      if (JsonBool(o, "verified")) score += 5;
      // A favicon made only of whitespace earns nothing.
      if (!TrimView(JsonString(o, "favicon")).empty()) score += 3;
      matches.emplace_back(score, element);
    }
  }
  // The swap happens only on a strictly higher score, which reorders ties. Scores A20 B10 C20 D30
  // end as D C A B, while all-equal scores keep their input order.
  for (size_t i = 0; i + 1 < matches.size(); ++i)
    for (size_t j = i + 1; j < matches.size(); ++j)
      if (matches[j].first > matches[i].first) std::swap(matches[i], matches[j]);
  json::object result;
  result["ok"] = true;
  result["query"] = query_text;
  // The total counts every match before the limit cuts the list.
  result["total"] = matches.size();
  json::array list;
  for (size_t i = 0; i < matches.size() && i < size_t(limit); ++i) list.push_back(matches[i].second);
  result["stations"] = std::move(list);
  return ToJson(result);
}

// Returns the station names of a search result in result order.
std::vector<std::string> Names(const std::string &result) {
  std::vector<std::string> names;
  auto parsed = ParseJson(result);
  for (const auto &s : parsed->get_object().at("stations").get_array())
    names.emplace_back(s.get_object().at("name").get_string());
  return names;
}

std::int64_t Total(const std::string &result) {
  return ParseJson(result)->get_object().at("total").to_number<std::int64_t>();
}

}  // namespace

// Quotes group a phrase into one token, and a doubled quote inside it stands for a literal quote.
// An unclosed quote runs to the end, and an empty pair yields no token. A quote inside a word
// stays literal, while a closing quote ends a token even with no space after it.
TEST(SearchTokens, Table) {
  struct Case {
    const char *query;
    std::vector<std::string> tokens;
  };
  for (const Case &c : std::initializer_list<Case>{
           {"", {}},
           {" \t kiss  100\n", {"kiss", "100"}},
           {"\"kiss 100\" fm", {"kiss 100", "fm"}},
           {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
           {"\"open ended", {"open ended"}},
           {"\"\" x", {"x"}},
           {"a\"b c", {"a\"b", "c"}},
           {"\"ab\"cd", {"ab", "cd"}}}) {
    EXPECT_EQ(c.tokens, SearchTokens(c.query)) << c.query;
  }
}

// The trace: D swaps with A, then C with B, then A with B, giving indices 3, 2, 0, 1.
TEST(RankTopPlaces, TieOrderOfTheExchangeSort) {
  // A 20, B 10, C 20, D 30 → D, C, A, B
  EXPECT_EQ((std::vector<std::uint32_t>{3, 2, 0, 1}), RankTopPlaces({20, 10, 20, 30}, 10));
  // A count of 1 keeps only the first place of that same order.
  EXPECT_EQ((std::vector<std::uint32_t>{3}), RankTopPlaces({20, 10, 20, 30}, 1));
  EXPECT_TRUE(RankTopPlaces({}, 5).empty());
}

// Scores are multiples of 10 from 0 to 50, so ties are frequent. The count can exceed n, and then
// all n places come back.
TEST(RankTopPlaces, MatchesTheQuadraticExchangeOnRandomScores) {
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    size_t n = random() % 60;
    std::vector<std::int32_t> scores(n);
    for (auto &s : scores) s = std::int32_t(random() % 6) * 10;
    std::vector<std::uint32_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = std::uint32_t(i);
    // The score copy is sorted with the same swaps as the index list, so the index list ends in
    // exchange-sort order.
    std::vector<std::int32_t> s = scores;
    for (size_t i = 0; i + 1 < n; ++i)
      for (size_t j = i + 1; j < n; ++j)
        if (s[j] > s[i]) {
          std::swap(s[i], s[j]);
          std::swap(order[i], order[j]);
        }
    size_t count = random() % 70;
    order.resize(std::min(count, n));
    EXPECT_EQ(order, RankTopPlaces(scores, count)) << "round " << round;
  }
}

using Search = StoreTest;

// Runs worked examples against the six built-in seed stations.
TEST_F(Search, BuiltInSeedExamples) {
  TRadioDB &db = Open();
  // Every station: 10 + 5 verified + 3 icon, seed order kept among equals.
  std::string all = db.SearchStations("", "", "", 36);
  EXPECT_EQ(6, Total(all));
  // Equal scores cause no swaps, so the seed's first station leads. The members come in the order
  // ok, query, total, stations.
  EXPECT_EQ(0u, all.find("{\"ok\":true,\"query\":\"\",\"total\":6,\"stations\":[{\"id\":\"st_ke_001_hope_fm_kenya\""));

  EXPECT_EQ("Hope FM Kenya", Names(db.SearchStations("hope", "", "", 36)).at(0));

  // kenya: Hope FM Kenya 110 (55 for a later word), Radio Maria Kenya 110,
  // Capital FM Kenya 110, Kiss 100 FM Kenya 110, KBC Radio Taifa 55, Kameme FM 55.
  std::vector<std::string> kenya = Names(db.SearchStations("kenya", "", "", 36));
  EXPECT_EQ(6u, kenya.size());
  EXPECT_EQ("KBC Radio Taifa", kenya[4]);
  EXPECT_EQ("Kameme FM", kenya[5]);

  // A quoted phrase must appear as it is. "100 kiss" unquoted is two tokens matching in any order,
  // while the reversed phrase quoted matches nothing.
  std::string quoted = db.SearchStations("\"kiss 100\"", "", "", 36);
  EXPECT_EQ(1, Total(quoted));
  // The echoed query keeps its quotes, escaped inside the JSON string.
  EXPECT_EQ(0u, quoted.find("{\"ok\":true,\"query\":\"\\\"kiss 100\\\"\""));
  EXPECT_EQ(1, Total(db.SearchStations("100 kiss", "", "", 36)));
  EXPECT_EQ(0, Total(db.SearchStations("\"100 kiss\"", "", "", 36)));
}

// The custom entries test each rule: "gl" is matched after raising, Hope Copy repeats a seed id in
// other case and is dropped, No Address has no url, and Lulu FM is blocked.
TEST_F(Search, FiltersFieldsAndLimits) {
  TRadioDB &db = Open();
  db.PutSection("customStations",
                R"([{"id":"c1","name":"Global Mix","country":"World","cc":"gl","url":"http://g"},)"
                R"({"id":"ST_KE_001_HOPE_FM_KENYA","name":"Hope Copy","cc":"KE","url":"http://h"},)"
                R"({"name":"No Address","cc":"KE"},{"name":"Lulu FM","cc":"KE","url":"http://l"}])");
  // The six KE stations are the seed's, since Hope Copy is dropped. "all" adds Global Mix, giving
  // 7.
  EXPECT_EQ(6, Total(db.SearchStations("", "", " ke ", 36)));
  EXPECT_EQ(7, Total(db.SearchStations("", "", "all", 36)));
  EXPECT_EQ(1, Total(db.SearchStations("", "", "GL", 36)));
  EXPECT_EQ(2, Total(db.SearchStations("swahili", "language", "", 36)));
  EXPECT_EQ(0, Total(db.SearchStations("swahili", "name", "", 36)));
  EXPECT_EQ(2, Total(db.SearchStations("swahili", "lang", "", 36)));  // not a field name: all texts
  // "tags" is not a field name either, so every text is searched.
  EXPECT_EQ(1, Total(db.SearchStations("kikuyu", "tags", "", 36)));
  // The country field searches the country name plus the code.
  EXPECT_EQ(6, Total(db.SearchStations("ke", "country", "", 36)));
  EXPECT_EQ(1u, Names(db.SearchStations("", "", "", 1)).size());
}

// The catalogue holds 150 stations named Afm0 to Afm149, plus Word FM.
TEST_F(Search, LimitBoundsAndScoreOfNameWords) {
  std::string stations = "[";
  for (int i = 0; i < 150; ++i)
    stations += Format("%s{\"id\":\"s%d\",\"name\":\"Afm%d\",\"url\":\"http://x/%d\"}", i ? "," : "", i, i, i);
  stations += ",{\"id\":\"w\",\"name\":\"Word FM\",\"url\":\"http://w\"}]";
  TRadioDB &db = Open();
  db.PutSection("stations", stations);
  EXPECT_EQ(36u, Names(db.SearchStations("", "", "", 0)).size());
  EXPECT_EQ(36u, Names(db.SearchStations("", "", "", -4)).size());
  EXPECT_EQ(100u, Names(db.SearchStations("", "", "", 250)).size());
  // "fm" begins a later word of "Word FM" (65) and sits inside "Afm1" (50).
  EXPECT_EQ("Word FM", Names(db.SearchStations("fm", "name", "", 3)).at(0));
}

// The fixed random seed makes every round repeatable.
TEST_F(Search, IndexedSearchEqualsTheLiteralProcedureOnRandomCatalogues) {
  std::mt19937 random(20261215);
  const std::vector<std::string> words = {"fm", "radio", "kenya", "hope", "kiss", "100", "news",
                                          "Gospel", "RADIO", "ke", "jazz", "Lulu FM", "x"};
  const std::vector<std::string> codes = {"KE", "ke", "GL", "TZ", "", " ke "};
  auto pick = [&](const std::vector<std::string> &list) { return list[random() % list.size()]; };
  auto phrase = [&](int max_words) {
    std::string text;
    for (int w = 0, n = 1 + int(random() % unsigned(max_words)); w < n; ++w) text += (w ? " " : "") + pick(words);
    return text;
  };
  auto catalogue = [&](int size) {
    json::array list;
    for (int i = 0; i < size; ++i) {
      // About one entry in 25 is a bare number rather than an object.
      if (random() % 25 == 0) {
        list.push_back(json::value(i));
        continue;
      }
      json::object o;
      // Ids are drawn from a range the size of the catalogue, some raised to upper case, so
      // duplicates differing only in case are common. Urls take only 40 values, so id-less entries
      // also collide by address.
      std::string id = "id" + std::to_string(random() % unsigned(size));
      if (random() % 3 == 0) id = UpperAscii(id);
      if (random() % 8) o["id"] = id;
      if (random() % 15) o["name"] = phrase(3);
      if (random() % 12) o["url"] = "http://s/" + std::to_string(random() % 40);
      o["country"] = random() % 2 ? "Kenya" : "World Radio";
      o["cc"] = pick(codes);
      // Language is sometimes a number, and verified is sometimes the string "true", to test how
      // non-string and non-bool values are read.
      o["lang"] = random() % 2 ? "English" : (random() % 2 ? json::value(3) : json::value("Swahili FM"));
      o["tags"] = phrase(2);
      o["verified"] = random() % 3 == 0 ? json::value("true") : json::value(random() % 2 == 0);
      o["favicon"] = random() % 2 ? " " : "/api/station-icon/x";
      list.push_back(std::move(o));
    }
    return ToJson(list);
  };

  TRadioDB &db = Open();
  // "tags" and " NAME " check that unknown names search every text and that padded, upper-case
  // names are normalized.
  const std::vector<std::string> fields = {"", "name", "country", "language", "tag", "tags", " NAME "};
  for (int round = 0; round < 40; ++round) {
    std::string stations = catalogue(60 + int(random() % 200));
    std::string custom = catalogue(int(random() % 30));
    db.PutSection("stations", stations);
    db.PutSection("customStations", custom);
    // The same index built from the parsed catalogue, and read back from
    // its kept bytes, answers the same.
    auto parsed = ParseJson(stations);
    ASSERT_TRUE(parsed && parsed->is_array());
    const StationIndex from_parse(parsed->get_array(), custom);
    std::string bytes;
    from_parse.WriteBytes([&bytes](std::string_view piece) { bytes += piece; });
    auto kept = std::make_shared<const std::string>(bytes);
    std::shared_ptr<const StationIndex> read_back = StationIndex::FromBytes(*kept, kept);
    ASSERT_NE(nullptr, read_back) << "round " << round;
    for (int q = 0; q < 25; ++q) {
      std::string query = random() % 6 == 0 ? "" : phrase(2);
      if (random() % 4 == 0) query = "\"" + query + "\"";
      if (random() % 5 == 0) query = " " + UpperAscii(query) + " ";
      std::string field = pick(fields);
      std::string country = random() % 3 ? "" : pick(codes);
      // Limits run from -10 to 119, which reaches both clamps.
      std::int64_t limit = std::int64_t(random() % 130) - 10;
      const std::string expected = LiteralSearch(stations, custom, query, field, country, limit);
      // A mismatch stops the test and prints the whole query, so a failure can be replayed.
      ASSERT_EQ(expected, db.SearchStations(query, field, country, limit))
          << "round " << round << " query [" << query << "] field [" << field << "] cc [" << country
          << "] limit " << limit;
      ASSERT_EQ(expected, from_parse.Search(query, field, country, limit)) << "round " << round;
      ASSERT_EQ(expected, read_back->Search(query, field, country, limit)) << "round " << round;
    }
  }
}

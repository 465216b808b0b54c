/*
 * Turns downloaded catalogue text into station records. ReadCatalogue parses a JSON array,
 * converts entries in the directory-export form through FromDirectory, and takes seed-form records
 * as they are. It then drops entries without a name or web address, blocked names and repeated
 * ids. A single map of per-country counters serves the whole read, so ids built for converted
 * entries and for seed records without an id share one numbering. KeepListedStations then carries
 * wanted stations over from the previous catalogue.
 */
#include "stations/CatalogueDocument.hpp"

#include "common/Text.hpp"
#include "store/TRadioDB.hpp"

#include <cctype>
#include <map>
#include <set>

namespace zavora {

namespace {

bool IsWebAddress(std::string_view url) {
  return (StartsWithIgnoreCase(url, "http://") && url.size() > 7) ||
         (StartsWithIgnoreCase(url, "https://") && url.size() > 8);
}

// The name part of a catalogue id: small letters, words joined by "_";
// letters beyond ASCII are kept as they are.
std::string IdWords(std::string_view name) {
  std::string out;
  // `gap` notes a separator seen since the last kept character. One "_" is written only before the
  // next kept character, so runs of punctuation collapse and no separator leads or trails. For
  // example, "  Radio One -- FM!" becomes "radio_one_fm".
  bool gap = false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // The cast to unsigned char keeps bytes above 0x7F valid arguments for isalnum and tolower.
    const unsigned char u = static_cast<unsigned char>(name[i]);
    // Capitals of Latin-1 (U+00C0 to U+00DE but U+00D7) have their small
    // letter 0x20 above them; other letters beyond ASCII stay as they are.
    if (u == 0xC3 && i + 1 < name.size()) {
      const unsigned char next = static_cast<unsigned char>(name[i + 1]);
      if (gap && !out.empty()) out += '_';
      gap = false;
      out += name[i];
      out += static_cast<char>(next >= 0x80 && next <= 0x9E && next != 0x97 ? next + 0x20 : next);
      // Skips the second byte of the pair, which has already been written.
      ++i;
      continue;
    }
    if (std::isalnum(u) || u >= 0x80) {
      if (gap && !out.empty()) out += '_';
      gap = false;
      out += static_cast<char>(std::tolower(u));
    } else {
      gap = true;
    }
  }
  // A name with no letters or digits, such as "!!!", gives the name part "station".
  return out.empty() ? std::string("station") : out;
}

bool IsDirectoryEntry(const json::object &entry) {
  // Any one of these members marks the directory form; seed records carry none of them.
  return entry.contains("stationuuid") || entry.contains("url_resolved") || entry.contains("countrycode");
}

// A directory entry in the seed's record form; numbers per country code.
json::object FromDirectory(const json::object &entry, std::map<std::string, int> &numbers) {
  std::string url = Trim(JsonString(entry, "url_resolved"));
  if (!IsWebAddress(url)) url = Trim(JsonString(entry, "url"));
  std::string name = Trim(JsonString(entry, "name"));
  std::string cc = UpperAscii(Trim(JsonString(entry, "countrycode")));
  // A code that is not exactly two letters is left blank in the record, and the id then uses "xx".
  if (cc.size() != 2) cc.clear();
  const std::string id_cc = cc.empty() ? "xx" : LowerAscii(cc);
  // The counter goes up before the entry is checked, so skipped entries leave gaps in the
  // numbering. For example, the first "de" entry named "Radio One" gets "st_de_001_radio_one" and
  // the next "de" entry gets 002.
  std::string id = Format("st_%s_%03d_", id_cc.c_str(), ++numbers[id_cc]) + IdWords(name);
  std::string tags;
  // Tags are trimmed and lowercased, and empty pieces are dropped: "Rock,,Pop " becomes
  // "rock,pop".
  for (const std::string &tag : Split(JsonString(entry, "tags"), ',')) {
    std::string t = LowerAscii(Trim(tag));
    if (t.empty()) continue;
    if (!tags.empty()) tags += ',';
    tags += t;
  }
  std::int64_t bitrate = JsonInt(entry, "bitrate", 0);
  const json::value *check = JsonMember(entry, "lastcheckok");
  // Only an integer 1 or a boolean true counts as verified; a missing member or any other value
  // does not.
  const bool verified = check && ((check->is_int64() && check->get_int64() == 1) || (check->is_bool() && check->get_bool()));
  std::string favicon = Trim(JsonString(entry, "favicon"));
  json::object record;
  record["id"] = id;
  record["name"] = name;
  record["country"] = Trim(JsonString(entry, "country"));
  record["cc"] = cc;
  record["lang"] = Trim(JsonString(entry, "language"));
  record["tags"] = tags;
  record["url"] = url;
  // A missing, zero, negative or implausibly large bitrate falls back to 128.
  record["quality"] = bitrate > 0 && bitrate < 100000 ? bitrate : 128;
  record["verified"] = verified;
  // A favicon that is not an http or https address is stored as an empty string.
  record["favicon"] = IsWebAddress(favicon) ? favicon : std::string();
  return record;
}

}  // namespace

CatalogueDocument ReadCatalogue(std::string_view text) {
  auto parsed = ParseJson(TrimView(text));
  if (!parsed || !parsed->is_array())
    throw CatalogueError("The catalogue source did not send a JSON list of stations.");
  CatalogueDocument document;
  std::map<std::string, int> numbers;
  std::set<std::string> ids;
  for (json::value &element : parsed->get_array()) {
    if (!element.is_object()) { ++document.skipped; continue; }
    json::object &entry = element.get_object();
    json::object record;
    if (IsDirectoryEntry(entry)) {
      record = FromDirectory(entry, numbers);
      document.from_directory = true;
    } else {
      // The seed record is moved out of the parsed array, which is not read again.
      record = std::move(entry);
    }
    std::string name = Trim(JsonString(record, "name"));
    std::string url = Trim(JsonString(record, "url"));
    // These checks also apply to converted entries, so a directory entry without a usable address
    // is skipped here.
    if (name.empty() || !IsWebAddress(url) || TRadioDB::IsBlockedStationName(name)) { ++document.skipped; continue; }
    std::string id = Trim(JsonString(record, "id"));
    if (id.empty()) {
      std::string cc = LowerAscii(Trim(JsonString(record, "cc")));
      if (cc.size() != 2) cc = "xx";
      // Seed records without an id draw from the same counters as converted entries.
      id = Format("st_%s_%03d_", cc.c_str(), ++numbers[cc]) + IdWords(name);
      record["id"] = id;
    }
    // Ids are compared in lowercase and the first one wins. "ST_DE_001_X" after "st_de_001_x" is
    // skipped, while the stored id keeps its own case.
    if (!ids.insert(LowerAscii(id)).second) { ++document.skipped; continue; }
    document.stations.push_back(std::move(record));
  }
  if (document.stations.empty())
    throw CatalogueError("The catalogue holds no stations with a name and a web address.");
  return document;
}

std::size_t KeepListedStations(json::array &fresh, const json::array &old, const std::vector<std::string> &keep_ids) {
  std::set<std::string> present;
  for (const json::value &v : fresh)
    if (v.is_object()) present.insert(LowerAscii(Trim(JsonString(v.get_object(), "id"))));
  std::set<std::string> wanted;
  for (const std::string &id : keep_ids)
    if (!present.count(LowerAscii(Trim(id)))) wanted.insert(LowerAscii(Trim(id)));
  std::size_t kept = 0;
  for (const json::value &v : old) {
    if (!v.is_object()) continue;
    std::string id = LowerAscii(Trim(JsonString(v.get_object(), "id")));
    // Erasing the id on its first match means an id repeated in `old` is appended once. The
    // appended records keep the order of `old`.
    if (id.empty() || !wanted.erase(id)) continue;
    fresh.push_back(v);
    ++kept;
  }
  return kept;
}

}  // namespace zavora

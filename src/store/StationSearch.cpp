/*
 * Builds a search index over the stored and custom stations and answers text queries against it.
 * Each station that passes the name, address and blocked-name checks becomes a fixed-size entry of
 * offsets into two flat buffers: a lowered text line of its searchable fields and its own JSON
 * record. Entries whose lowered id (or address, when there is no id) match share an id group, so a
 * search returns one of them. An index can be written to bytes and read back with FromBytes, which
 * views the bytes in place and holds an owner to keep them alive. A search filters entries, scores
 * the matches and ranks the best with RankTopPlaces.
 */
#include "store/StationSearch.hpp"

#include "common/Json.hpp"
#include "common/Text.hpp"
#include "store/TRadioDB.hpp"

#include <unordered_map>

namespace zavora {

// Splits on blanks; a token opening with a quote runs to the next lone quote and may hold blanks,
// with a doubled quote standing for one quote. For example, `a "b ""c"" d"` gives a, then b "c" d.
// An unclosed quote takes the rest of the text.
std::vector<std::string> SearchTokens(std::string_view q) {
  std::vector<std::string> tokens;
  size_t i = 0, n = q.size();
  auto skip_blanks = [&] {
    while (i < n && IsBlank(q[i])) ++i;
  };
  skip_blanks();
  while (i < n) {
    std::string token;
    if (q[i] == '"') {
      ++i;
      while (i < n) {
        if (q[i] == '"') {
          if (i + 1 < n && q[i + 1] == '"') {
            token += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        token += q[i++];
      }
    } else {
      size_t start = i;
      while (i < n && !IsBlank(q[i])) ++i;
      token.assign(q.substr(start, i - start));
    }
    // An empty quoted pair gives no token.
    if (!token.empty()) tokens.push_back(std::move(token));
    skip_blanks();
  }
  return tokens;
}

namespace {

// Max-tree over scores answering "first place after p whose score beats v".
class MaxTree {
 public:
  // The tree is rounded up to a power of two of leaves, with place i at leaf size_ + i and node
  // k's children at 2k and 2k + 1. For example, five scores get eight leaves.
  explicit MaxTree(const std::vector<std::int32_t> &scores) : n_(scores.size()) {
    size_ = 1;
    while (size_ < n_) size_ <<= 1;
    // Padding leaves hold the lowest score, so no bound ever finds them.
    tree_.assign(2 * size_, INT32_MIN);
    for (size_t i = 0; i < n_; ++i) tree_[size_ + i] = scores[i];
    // When n is 0 or 1, size_ is 1 and this loop does not run.
    for (size_t i = size_ - 1; i >= 1; --i) tree_[i] = std::max(tree_[2 * i], tree_[2 * i + 1]);
  }

  void Set(size_t place, std::int32_t score) {
    size_t node = size_ + place;
    tree_[node] = score;
    // Each ancestor up to the root is recomputed from its two children, so every node keeps the
    // maximum of its leaves.
    for (node >>= 1; node >= 1; node >>= 1) tree_[node] = std::max(tree_[2 * node], tree_[2 * node + 1]);
  }

  // First place in (after, n) with a score greater than `bound`, or n.
  size_t FirstAbove(size_t after, std::int32_t bound) const {
    // Searching from after + 1 makes the range strictly after `after`.
    return Descend(1, 0, size_, after + 1, bound);
  }

 private:
  size_t Descend(size_t node, size_t lo, size_t hi, size_t from, std::int32_t bound) const {
    // The search stops at a node that ends before `from`, whose maximum cannot beat the bound, or
    // that lies wholly in the padding. A node that only partly precedes `from` is still entered;
    // its leaves before `from` are rejected one by one.
    if (hi <= from || tree_[node] <= bound || lo >= n_) return n_;
    // Reaching a leaf means it beats the bound and lies at or after `from`. The left child is
    // searched first, so the first such place is returned.
    if (hi - lo == 1) return lo;
    size_t mid = (lo + hi) / 2;
    size_t found = Descend(2 * node, lo, mid, from, bound);
    if (found != n_) return found;
    return Descend(2 * node + 1, mid, hi, from, bound);
  }

  size_t n_;
  size_t size_;
  std::vector<std::int32_t> tree_;
};

}  // namespace

// Returns the places of the `count` highest scores, best first, or of all scores when there are
// fewer. Worked example: scores [1,3,2,3] with count 2. Pass 0 swaps place 0 with place 1, and
// then nothing beats 3. Pass 1 swaps 1 with 2 and then 2 with 3. The result is [1,3].
std::vector<std::uint32_t> RankTopPlaces(const std::vector<std::int32_t> &scores, std::size_t count) {
  const size_t n = scores.size();
  std::vector<std::uint32_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = std::uint32_t(i);
  std::vector<std::int32_t> score = scores;
  MaxTree tree(score);
  // Place i is final once its pass is over (later passes touch only places
  // after it), so only the first `count` passes are run. Within a pass the
  // exchanges follow the chain of strictly rising scores after i.
  const size_t passes = std::min(count, n);
  for (size_t i = 0; i < passes; ++i) {
    size_t p = i;
    for (;;) {
      // Every place between p and q scores no more than score[i], so following this chain leaves
      // the maximum of places i onward at i. Among equal maxima, the first reached stays.
      size_t q = tree.FirstAbove(p, score[i]);
      if (q >= n) break;
      std::swap(score[i], score[q]);
      std::swap(order[i], order[q]);
      // Place i is not updated in the tree; every later query starts after it.
      tree.Set(q, score[q]);
      p = q;
    }
  }
  // Only the first `passes` places are final; the rest are left in no set order.
  order.resize(passes);
  return order;
}

// text_ and json_ are set only after every section is added, because appending can move the
// buffers they view.
StationIndex::StationIndex(std::string_view stations_json, std::string_view custom_json) {
  std::vector<std::string> id_keys;
  AddSection(stations_json, id_keys);
  AddSection(custom_json, id_keys);
  GroupIds(id_keys);
  text_ = own_text_;
  json_ = own_json_;
}

StationIndex::StationIndex(const json::array &stations, std::string_view custom_json) {
  std::vector<std::string> id_keys;
  own_json_.reserve(stations.size() * 256);
  own_text_.reserve(stations.size() * 64);
  AddStations(stations, id_keys);
  AddSection(custom_json, id_keys);
  GroupIds(id_keys);
  text_ = own_text_;
  json_ = own_json_;
}

// id_keys[i] belongs to entries_[i], since AddStations pushes both together. Group numbers count
// up from 0 in order of first appearance.
void StationIndex::GroupIds(std::vector<std::string> &id_keys) {
  std::unordered_map<std::string, std::uint32_t> groups;
  groups.reserve(id_keys.size());
  for (size_t i = 0; i < entries_.size(); ++i) {
    // The key is moved out of id_keys, so id_keys cannot be used after this call.
    auto [it, inserted] = groups.try_emplace(std::move(id_keys[i]), group_count_);
    if (inserted) ++group_count_;
    entries_[i].id_group = it->second;
  }
}

void StationIndex::AddSection(std::string_view text, std::vector<std::string> &id_keys) {
  auto parsed = ParseJson(text);
  if (!parsed || !parsed->is_array()) return;
  // The records take about the section's size again, their texts a quarter.
  own_json_.reserve(own_json_.size() + text.size());
  own_text_.reserve(own_text_.size() + text.size() / 4);
  AddStations(parsed->get_array(), id_keys);
}

// Each kept station's lowered fields go to own_text_ as one line, "name country code language
// tags\n". The lengths are taken before lowering, and its record is copied to own_json_. Both
// positions are held in the entry.
void StationIndex::AddStations(const json::array &stations, std::vector<std::string> &id_keys) {
  entries_.reserve(entries_.size() + stations.size());
  id_keys.reserve(id_keys.size() + stations.size());
  for (const json::value &element : stations) {
    if (!element.is_object()) continue;
    const json::object &station = element.get_object();
    std::string name = Trim(JsonString(station, "name"));
    std::string address = Trim(JsonString(station, "url"));
    // A station lacking a name or address, or with a blocked name, is not indexed at all.
    if (name.empty() || address.empty() || TRadioDB::IsBlockedStationName(name)) continue;
    std::string id = Trim(JsonString(station, "id"));
    // With no id, the address stands in, so stations sharing an address share a group.
    if (id.empty()) id = address;

    std::string code = UpperAscii(Trim(JsonString(station, "cc")));
    std::string country = Trim(JsonString(station, "country"));
    std::string language = Trim(JsonString(station, "lang"));
    std::string tags = Trim(JsonString(station, "tags"));
    Entry entry;
    entry.text_at = std::uint32_t(own_text_.size());
    entry.name_len = std::uint32_t(name.size());
    entry.country_len = std::uint32_t(country.size());
    entry.code_len = std::uint32_t(code.size());
    entry.language_len = std::uint32_t(language.size());
    entry.tags_len = std::uint32_t(tags.size());
    own_text_ += LowerAscii(name + " " + country + " " + code + " " + language + " " + tags);
    own_text_ += '\n';
    const json::value *verified = station.if_contains("verified");
    entry.verified = verified && verified->is_bool() && verified->get_bool();
    entry.has_favicon = !TrimView(JsonString(station, "favicon")).empty();
    entry.json_at = std::uint32_t(own_json_.size());
    AppendJson(own_json_, element);
    entry.json_len = std::uint32_t(own_json_.size() - entry.json_at);
    entries_.push_back(entry);
    id_keys.push_back(LowerAscii(id));
  }
}

namespace {

// The kept index: a header line naming the layout, five counts, then per
// entry ten numbers (all unsigned 32-bit, little-endian), then the texts and
// the records as they are held.
constexpr std::string_view kIndexMagic = "zavora station index 1\n";
constexpr size_t kEntryFields = 10;

// Writes the four bytes lowest first, whatever the host order.
void PutU32(std::string &out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += char((value >> shift) & 0xFF);
}

std::uint32_t GetU32(const unsigned char *at) {
  return std::uint32_t(at[0]) | std::uint32_t(at[1]) << 8 | std::uint32_t(at[2]) << 16 | std::uint32_t(at[3]) << 24;
}

}  // namespace

// The head holds the five counts (entries, groups, text size, record size, fields per entry). Then
// come ten words per entry: the nine fields, and a flags word with bit 1 for verified and bit 2
// for an icon. The texts and records follow unchanged, as FromBytes expects.
void StationIndex::WriteBytes(const std::function<void(std::string_view)> &write) const {
  std::string head;
  head.reserve(kIndexMagic.size() + 20 + entries_.size() * kEntryFields * 4);
  head += kIndexMagic;
  for (size_t count : {entries_.size(), size_t(group_count_), text_.size(), json_.size(), kEntryFields})
    PutU32(head, std::uint32_t(count));
  for (const Entry &e : entries_) {
    for (std::uint32_t value : {e.id_group, e.text_at, e.name_len, e.country_len, e.code_len, e.language_len,
                                e.tags_len, e.json_at, e.json_len})
      PutU32(head, value);
    PutU32(head, (e.verified ? 1u : 0u) | (e.has_favicon ? 2u : 0u));
  }
  write(head);
  write(text_);
  write(json_);
}

// Returns null on a wrong header, a field count other than ten, or a total size that is not
// exactly head plus entries plus texts plus records. It also returns null on any entry whose group
// or slices fall outside them. The texts and records stay views into `bytes`, kept alive by
// `owner`.
std::shared_ptr<const StationIndex> StationIndex::FromBytes(std::string_view bytes, std::shared_ptr<const void> owner) {
  if (bytes.size() < kIndexMagic.size() + 20 || bytes.substr(0, kIndexMagic.size()) != kIndexMagic) return nullptr;
  const auto *at = reinterpret_cast<const unsigned char *>(bytes.data()) + kIndexMagic.size();
  const std::uint64_t count = GetU32(at), groups = GetU32(at + 4), text_size = GetU32(at + 8),
                      json_size = GetU32(at + 12), fields = GetU32(at + 16);
  at += 20;
  if (fields != kEntryFields) return nullptr;
  const std::uint64_t entries_size = count * kEntryFields * 4;
  // The sizes are widened to 64 bits, so this sum cannot wrap for 32-bit counts.
  if (bytes.size() != kIndexMagic.size() + 20 + entries_size + text_size + json_size) return nullptr;
  // `index` is built through new with a shared_ptr, not make_shared, which cannot reach a private
  // constructor.
  auto index = std::shared_ptr<StationIndex>(new StationIndex());
  index->group_count_ = std::uint32_t(groups);
  index->entries_.resize(size_t(count));
  for (Entry &e : index->entries_) {
    std::uint32_t v[kEntryFields];
    for (size_t k = 0; k < kEntryFields; ++k) v[k] = GetU32(at + 4 * k);
    at += 4 * kEntryFields;
    e = Entry{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], (v[9] & 1u) != 0, (v[9] & 2u) != 0};
    // Every slice a search takes must lie inside the texts: the five
    // fields and the blanks between them, and the record.
    const std::uint64_t text_end = std::uint64_t(e.text_at) + e.name_len + e.country_len + e.code_len +
                                   e.language_len + e.tags_len + 4;
    if (e.id_group >= groups || text_end > text_size || std::uint64_t(e.json_at) + e.json_len > json_size)
      return nullptr;
  }
  index->text_ = std::string_view(reinterpret_cast<const char *>(at), size_t(text_size));
  index->json_ = std::string_view(reinterpret_cast<const char *>(at) + text_size, size_t(json_size));
  index->owner_ = std::move(owner);
  return index;
}

namespace {

enum class SearchField { kName, kCountry, kLanguage, kTag, kAll };

SearchField FieldNamed(std::string_view field) {
  return field == "name"       ? SearchField::kName
         : field == "country"  ? SearchField::kCountry
         : field == "language" ? SearchField::kLanguage
         : field == "tag"      ? SearchField::kTag
                               : SearchField::kAll;
}

// One entry's text, sliced: name, country, code, language and tags lie one
// after another in the index's text, each followed by a separator.
struct EntryText {
  std::string_view name, country_name, country_and_code, code, language, tags, everything;
};

// Takes the index's private entry by deduction: only its layout is read.
template <class IndexEntry>
EntryText SliceEntry(std::string_view all, const IndexEntry &e) {
  // Each field starts one separator after the previous one ends, mirroring the line AddStations
  // writes.
  EntryText text;
  text.name = all.substr(e.text_at, e.name_len);
  const size_t country_at = e.text_at + e.name_len + 1;
  text.country_name = all.substr(country_at, e.country_len);
  text.country_and_code = all.substr(country_at, e.country_len + 1 + e.code_len);
  const size_t code_at = country_at + e.country_len + 1;
  text.code = all.substr(code_at, e.code_len);
  const size_t language_at = code_at + e.code_len + 1;
  text.language = all.substr(language_at, e.language_len);
  text.tags = all.substr(language_at + e.language_len + 1, e.tags_len);
  // `everything` runs from the name through the tags, blanks included, so in an all-field search a
  // token with a blank can span two fields.
  text.everything = all.substr(e.text_at, size_t(text.tags.data() - text.name.data()) + text.tags.size());
  return text;
}

std::string_view SearchedText(const EntryText &text, SearchField field) {
  switch (field) {
    case SearchField::kName: return text.name;
    // Country searches also see the code, so "ke" finds stations from Kenya.
    case SearchField::kCountry: return text.country_and_code;
    case SearchField::kLanguage: return text.language;
    case SearchField::kTag: return text.tags;
    case SearchField::kAll: break;
  }
  return text.everything;
}

// Every token must appear as a substring; no tokens means every text matches.
bool HasEveryToken(std::string_view text, const std::vector<std::string> &tokens) {
  for (const std::string &token : tokens)
    if (text.find(token) == std::string_view::npos) return false;
  return true;
}

// The rank of a match: where the key stands in the name, whether the
// country, language or tags hold it, and the entry's marks.
std::int32_t Score(const EntryText &text, const std::string &key, const std::string &spaced_key, bool verified,
                   bool has_favicon) {
  std::int32_t score = 10;
  if (!key.empty()) {
    // " " + key inside " " + name: the key opens the name (tested first) or
    // follows a blank inside it.
    if (text.name == key) score += 100;
    else if (StartsWith(text.name, key)) score += 75;
    else if (Contains(text.name, spaced_key)) score += 55;
    else if (Contains(text.name, key)) score += 40;
    // The country, language and tag bonuses add up independently of the name bonus. For example,
    // key "capital" against name "capital fm kenya" gets 10 + 75. Verified and with an icon, it
    // gets 93.
    if (Contains(text.country_name, key)) score += 22;
    if (Contains(text.language, key)) score += 18;
    if (Contains(text.tags, key)) score += 15;
  }
  if (verified) score += 5;
  if (has_favicon) score += 3;
  return score;
}

}  // namespace

// Returns the result JSON directly. "total" counts every deduplicated match, while "stations"
// holds at most `limit` of them.
std::string StationIndex::Search(std::string_view query, std::string_view field_in,
                                 std::string_view country_in, std::int64_t limit) const {
  const std::string query_text = Trim(query);
  const std::string key = LowerAscii(query_text);
  const SearchField field = FieldNamed(LowerAscii(Trim(field_in)));
  // The code filter is compared lowered, as the entry text holds it.
  const std::string country = LowerAscii(UpperAscii(Trim(country_in)));
  const bool filter_country = !country.empty() && country != "all";
  // A limit below 1 falls back to 36, and any limit is held to at most 100.
  if (limit < 1) limit = 36;
  if (limit > 100) limit = 100;
  // Tokens come from the lowered key, matching the lowered entry text. An empty query therefore
  // matches every entry, each scored only by its marks.
  const std::vector<std::string> tokens = SearchTokens(key);
  const std::string spaced_key = " " + key;

  // Every match, once per group of entries with the same id, with its score.
  std::vector<char> seen(group_count_, 0);
  std::vector<std::uint32_t> matched;
  std::vector<std::int32_t> scores;
  matched.reserve(entries_.size() / 4);
  scores.reserve(entries_.size() / 4);
  const std::string_view all(text_);
  for (size_t i = 0; i < entries_.size(); ++i) {
    const Entry &e = entries_[i];
    // A group is marked only when one of its entries matches. So the first matching entry in index
    // order stands for it, with stored stations before custom ones.
    if (seen[e.id_group]) continue;
    const EntryText text = SliceEntry(all, e);
    // The filter needs an exact code, so a partial code matches nothing.
    if (filter_country && text.code != country) continue;
    if (!HasEveryToken(SearchedText(text, field), tokens)) continue;
    seen[e.id_group] = 1;
    matched.push_back(std::uint32_t(i));
    scores.push_back(Score(text, key, spaced_key, e.verified, e.has_favicon));
  }

  // The best `limit`, as the stations' own JSON.
  std::vector<std::uint32_t> top = RankTopPlaces(scores, size_t(limit));
  // Only query_text is quoted here; the station records are appended as they were stored.
  std::string out = "{\"ok\":true,\"query\":" + JsonQuote(query_text) +
                    ",\"total\":" + std::to_string(matched.size()) + ",\"stations\":[";
  for (size_t k = 0; k < top.size(); ++k) {
    if (k) out += ',';
    const Entry &e = entries_[matched[top[k]]];
    out.append(json_.substr(e.json_at, e.json_len));
  }
  out += "]}";
  return out;
}

}  // namespace zavora

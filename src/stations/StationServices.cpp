#include "stations/StationServices.hpp"

#include "common/Json.hpp"
#include "common/Text.hpp"
#include "common/Url.hpp"
#include "media/Connectivity.hpp"
#include "outside/HttpTransfer.hpp"
#include "stations/CatalogueDocument.hpp"
#include "stations/StationListWriter.hpp"
#include "store/TRadioDB.hpp"

#include <pthread.h>

#include <cctype>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

namespace zavora {

namespace {

constexpr const char *kSourceSetting = "catalogueSource";
// Catalogue stations of a dead station's name tried as its replacement.
constexpr std::size_t kMaxAlternatives = 3;

std::string Key(std::string_view text) { return LowerAscii(TrimView(text)); }

json::array ArrayOf(const std::string &text) {
  auto parsed = ParseJson(text);
  if (parsed && parsed->is_array()) return std::move(parsed->get_array());
  return {};
}

// The station sections the tools read, as they were when taken.
struct Sections {
  json::array catalogue, custom, recent, favorites, presets;
};

// Records by key (id, else address) and by address, own stations first.
class StationLookup {
 public:
  explicit StationLookup(const Sections &s) {
    for (const json::array *list : {&s.custom, &s.catalogue, &s.recent})
      for (const json::value &v : *list) {
        if (!v.is_object()) continue;
        const json::object &st = v.get_object();
        std::string url = Key(JsonString(st, "url"));
        std::string id = Key(JsonString(st, "id"));
        by_key_.emplace(id.empty() ? url : id, &st);
        if (!url.empty()) by_key_.emplace(url, &st);
      }
  }
  const json::object *Find(std::string_view key) const {
    auto it = by_key_.find(Key(key));
    return it == by_key_.end() ? nullptr : it->second;
  }

 private:
  std::unordered_map<std::string, const json::object *> by_key_;  // first one wins
};

// The ids of a favourites or presets section, in order, without nulls.
std::vector<std::string> IdsOf(const json::array &list) {
  std::vector<std::string> ids;
  for (const json::value &v : list)
    if (v.is_string() && !TrimView(v.get_string()).empty()) ids.emplace_back(Trim(v.get_string()));
  return ids;
}

ListedStation Listed(const json::object &st) {
  return {Trim(JsonString(st, "name")), Trim(JsonString(st, "url")), Trim(JsonString(st, "favicon"))};
}

// Ids of own stations: "custom_" + the name's words + a stamp, as the page makes them.
std::string NewCustomId(std::string_view name, std::size_t index) {
  std::string words;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (std::isalnum(u)) words += static_cast<char>(std::tolower(u));
    else if (!words.empty() && words.back() != '_') words += '_';
    if (words.size() >= 40) break;
  }
  while (!words.empty() && words.back() == '_') words.pop_back();
  if (words.empty()) words = "station";
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return Format("custom_%s_%llx_%zu", words.c_str(), static_cast<unsigned long long>(ms), index);
}

// A name for a station that came without one: the address's host.
std::string NameFromUrl(std::string_view url) {
  std::size_t start = url.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  std::size_t end = url.find_first_of("/?#:", start);
  std::string host(url.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
  return host.empty() ? std::string(url) : host;
}

// Own stations as stored, with the imported records they do not hold yet.
struct Merge {
  bool unreadable = false;
  std::size_t kept = 0;            // stations stored
  std::vector<std::size_t> fresh;  // indexes of the records to add
  std::string section;             // the new section text; empty: nothing to write
};

// `keys` are the records' address keys, `texts` their JSON. Nothing is
// written (no `section`) when the stored text is not an array, when every
// record is stored already, or when the fresh ones would pass `cap`. The
// stored text stays as it is: the new records go before its "]".
Merge MergeOwnStations(const std::string &stored, const std::vector<std::string> &keys,
                       const std::vector<std::string> &texts, std::size_t cap) {
  Merge m;
  auto parsed = ParseJson(stored);
  if (!parsed || !parsed->is_array()) {
    m.unreadable = true;  // never write over what cannot be read
    return m;
  }
  const json::array &custom = parsed->get_array();
  m.kept = custom.size();
  std::set<std::string> urls;
  for (const json::value &v : custom)
    if (v.is_object()) urls.insert(Key(JsonString(v.get_object(), "url")));
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (!urls.count(keys[i])) m.fresh.push_back(i);
  if (m.fresh.empty() || m.kept + m.fresh.size() > cap) return m;
  std::string_view text = TrimView(stored);
  m.section.assign(text.substr(0, text.size() - 1));
  bool first = custom.empty();
  for (std::size_t i : m.fresh) {
    if (!first) m.section += ',';
    m.section += texts[i];
    first = false;
  }
  m.section += ']';
  return m;
}

// The list an import sends: the member "content" of a JSON object, or the
// body itself. nullopt for an object without a text "content".
std::optional<std::string> ImportedText(const std::string &body) {
  auto parsed = ParseJson(body);
  if (!parsed || !parsed->is_object()) return body;
  const json::value *member = JsonMember(parsed->get_object(), "content");
  if (!member || !member->is_string()) return std::nullopt;
  return std::string(member->get_string());
}

// The own-station records an imported list makes, in its order, each
// address once; made before the API lock is taken.
struct ImportRecords {
  std::vector<std::string> keys, texts;  // address keys and JSON of `records`
  json::array records;
  std::size_t in_list_duplicates = 0;
  std::size_t past_cap = 0;  // stations beyond `cap`, only counted: the list is refused
};

ImportRecords MakeImportRecords(const std::vector<ListedStation> &stations, std::size_t cap) {
  ImportRecords made;
  std::set<std::string> seen;
  for (std::size_t i = 0; i < stations.size(); ++i) {
    const ListedStation &entry = stations[i];
    std::string key = Key(entry.url);
    if (!seen.insert(key).second) {
      ++made.in_list_duplicates;
      continue;
    }
    if (made.records.size() == cap) {
      ++made.past_cap;
      continue;
    }
    std::string name = entry.name.empty() ? NameFromUrl(entry.url) : entry.name;
    json::object record;
    record["id"] = NewCustomId(name, i);
    record["name"] = name;
    record["url"] = entry.url;
    record["country"] = "";
    record["cc"] = "";
    record["lang"] = "";
    record["tags"] = "";
    record["favicon"] = entry.favicon;
    record["verified"] = false;
    made.texts.push_back(ToJson(record));
    made.records.push_back(std::move(record));
    made.keys.push_back(std::move(key));
  }
  return made;
}

// The records merged into the stored own stations and written: all of them
// or none. The merge runs without the lock on a copy of the section, and is
// written only if the section is still that copy (else it is done again).
// Under the lock are only the reads, the comparison and the one committed
// write; after three tries the merge is done under the lock.
Merge MergeIntoOwnStations(const StoreAccess &store, const ImportRecords &made, std::size_t cap) {
  auto merge = [&](const std::string &stored) { return MergeOwnStations(stored, made.keys, made.texts, cap); };
  constexpr int kTries = 3;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    std::string stored;
    store([&](TRadioDB &db) { stored = db.GetSection("customStations", "[]"); });
    Merge m = merge(stored);
    if (m.section.empty()) return m;
    std::optional<Merge> done;
    store([&](TRadioDB &db) {
      if (db.GetSection("customStations", "[]") != stored) return;
      db.PutSection("customStations", m.section);
      done = std::move(m);
    });
    if (done) return std::move(*done);
  }
  // Other writers kept changing the section: merged under the lock.
  Merge m;
  store([&](TRadioDB &db) {
    m = merge(db.GetSection("customStations", "[]"));
    if (!m.section.empty()) db.PutSection("customStations", m.section);
  });
  return m;
}

struct CheckTarget {
  std::string id, name, url;
};

// The stations a check covers: the "ids" and "urls" of the request, or else
// the favourites and presets; each once. The 400 message for a list entry
// that is not a text, else nullopt.
std::optional<std::string> CheckTargets(const json::object &body, const Sections &s, std::vector<CheckTarget> &targets) {
  StationLookup lookup(s);
  std::set<std::string> seen;
  auto add = [&](const std::string &key, bool by_url) {
    if (!seen.insert(Key(key)).second) return;
    const json::object *st = lookup.Find(key);
    CheckTarget target;
    target.id = st ? Trim(JsonString(*st, "id")) : (by_url ? std::string() : key);
    target.name = st ? Trim(JsonString(*st, "name")) : std::string();
    target.url = by_url ? key : st ? Trim(JsonString(*st, "url")) : std::string();
    targets.push_back(std::move(target));
  };
  const json::array *ids = JsonArray(body, "ids");
  const json::array *urls = JsonArray(body, "urls");
  if (ids || urls) {
    for (const json::array *list : {ids, urls}) {
      if (!list) continue;
      for (const json::value &v : *list) {
        if (!v.is_string() || TrimView(v.get_string()).empty())
          return std::string(list == ids ? "Every id must be a station id." : "Every address must be a text.");
        add(Trim(v.get_string()), list == urls);
      }
    }
  } else {
    for (const json::array *list : {&s.favorites, &s.presets})
      for (const std::string &id : IdsOf(*list)) add(id, false);
  }
  return std::nullopt;
}

// For each dead target with a name, up to kMaxAlternatives catalogue
// stations of that name at another address (`candidates[i]`), and all their
// addresses in the same order (`urls`), to be checked in one go.
void AlternativesFor(const std::vector<CheckTarget> &targets, const std::vector<CheckOutcome> &outcomes,
                     const json::array &catalogue, std::vector<std::vector<const json::object *>> &candidates,
                     std::vector<std::string> &urls) {
  candidates.assign(targets.size(), {});
  std::multimap<std::string, const json::object *> by_name;
  for (std::size_t i = 0; i < targets.size(); ++i)
    if (outcomes[i].health == StationHealth::kDead && !targets[i].name.empty()) by_name.emplace(Key(targets[i].name), nullptr);
  if (by_name.empty()) return;
  for (const json::value &v : catalogue) {
    if (!v.is_object()) continue;
    std::string name = Key(JsonString(v.get_object(), "name"));
    if (by_name.count(name)) by_name.emplace(name, &v.get_object());
  }
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (outcomes[i].health != StationHealth::kDead || targets[i].name.empty()) continue;
    auto [from, to] = by_name.equal_range(Key(targets[i].name));
    for (auto it = from; it != to && candidates[i].size() < kMaxAlternatives; ++it) {
      if (!it->second) continue;
      std::string url = Trim(JsonString(*it->second, "url"));
      if (url.empty() || Key(url) == Key(targets[i].url)) continue;
      candidates[i].push_back(it->second);
      urls.push_back(url);
    }
  }
}

// Whether every station with an address was dead because its name did not
// resolve (and there was at least one).
bool NoNameResolved(const std::vector<CheckTarget> &targets, const std::vector<CheckOutcome> &outcomes) {
  bool any = false;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (targets[i].url.empty()) continue;
    if (!outcomes[i].name_not_found) return false;
    any = true;
  }
  return any;
}

// The check's answer: one result per target, the counts, and for a dead
// station the alternatives that answered.
json::object CheckAnswer(const std::vector<CheckTarget> &targets, const std::vector<CheckOutcome> &outcomes,
                         const std::vector<std::vector<const json::object *>> &candidates,
                         const std::vector<CheckOutcome> &candidate_outcomes, bool offline) {
  json::array results;
  std::size_t live = 0, dead = 0, moved = 0, next_candidate = 0;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const CheckOutcome &o = outcomes[i];
    json::object r;
    r["id"] = targets[i].id;
    r["name"] = targets[i].name;
    r["url"] = targets[i].url;
    r["state"] = StationHealthName(o.health);
    if (o.health == StationHealth::kLive) ++live;
    else if (o.health == StationHealth::kRedirected) ++moved;
    else ++dead;
    if (targets[i].url.empty()) r["reason"] = "No station with this id is known.";
    else if (!o.reason.empty()) r["reason"] = o.reason;
    if (!o.new_url.empty()) r["newUrl"] = o.new_url;
    if (!o.stream_url.empty()) r["streamUrl"] = o.stream_url;
    json::array alternatives;
    for (const json::object *candidate : candidates[i]) {
      const CheckOutcome &c = candidate_outcomes[next_candidate++];
      if (c.health == StationHealth::kDead) continue;
      json::object alt;
      alt["id"] = Trim(JsonString(*candidate, "id"));
      alt["name"] = Trim(JsonString(*candidate, "name"));
      alt["url"] = Trim(JsonString(*candidate, "url"));
      alternatives.push_back(std::move(alt));
    }
    if (o.health == StationHealth::kDead) r["alternatives"] = std::move(alternatives);
    results.push_back(std::move(r));
  }
  json::object answer;
  answer["ok"] = true;
  answer["checked"] = targets.size();
  answer["live"] = live;
  answer["redirected"] = moved;
  answer["dead"] = dead;
  if (offline) answer["offline"] = true;
  answer["results"] = std::move(results);
  return answer;
}

}  // namespace

StationServices::StationServices(StoreAccess store, Options options)
    : store_(std::move(store)), options_(std::move(options)) {}

StationServices::~StationServices() { Cancel(); }

void StationServices::Cancel() noexcept {
  stop_.store(true);
  std::thread thread;
  {
    std::lock_guard<std::mutex> guard(refresh_mutex_);
    thread = std::move(refresh_thread_);
  }
  if (thread.joinable()) thread.join();
}

void StationServices::AddRoutes(RouteTable &routes) {
  auto bind = [this](void (StationServices::*handler)(const HttpRequest &, HttpResponse &)) {
    return [this, handler](const HttpRequest &q, HttpResponse &r) { (this->*handler)(q, r); };
  };
  routes.Add("POST", "/api/stations/check", Permission::kCreateOrEdit, bind(&StationServices::Check));
  routes.Add("GET", "/api/stations/export", Permission::kAny, bind(&StationServices::Export));
  routes.Add("POST", "/api/stations/import", Permission::kCreateOrEdit, bind(&StationServices::Import));
  // The list's own limit is checked after the JSON around it is decoded;
  // escapes can make the body several times longer than the list.
  routes.SetMaxBody("POST", "/api/stations/import", 4 * std::uint64_t(options_.import_max_bytes));
  routes.Add("POST", "/api/stations/catalogue/refresh", Permission::kManageSettings, bind(&StationServices::StartRefresh));
  routes.Add("GET", "/api/stations/catalogue/status", Permission::kAny, bind(&StationServices::RefreshStatus));
  routes.Add("GET", "/api/stations/stream", Permission::kAny, bind(&StationServices::StreamOf));
}

// --- the stream of a station ------------------------------------------------

// GET "/api/stations/stream?url=": the address a station's audio comes from:
// its own, or the first entry of its playlist (PLS, M3U, XSPF, ASX) that
// answers, read by the same reader as the health check and the relay. The
// recorder reads one stream, never a playlist.
void StationServices::StreamOf(const HttpRequest &request, HttpResponse &response) {
  const std::string url = Trim(QueryParam(request.query, "url"));
  if (!StartsWithIgnoreCase(url, "http://") && !StartsWithIgnoreCase(url, "https://")) {
    SendError(response, 400, "Give the station's address (http:// or https://) as \"url\".");
    return;
  }
  CheckOutcome outcome = CheckStation(url, options_.check, [this] { return stop_.load(); });
  if (outcome.health == StationHealth::kDead) {
    SendError(response, 502, outcome.reason);
    return;
  }
  json::object answer;
  answer["ok"] = true;
  answer["url"] = outcome.stream_url.empty() ? url : outcome.stream_url;
  SendJson(response, 200, ToJson(answer));
}

// --- health check ---------------------------------------------------------

void StationServices::Check(const HttpRequest &request, HttpResponse &response) {
  json::object body = ParseObjectOrEmpty(request.body);
  // The texts are taken under the API lock and parsed after it.
  std::string catalogue, custom, recent, favorites, presets;
  store_([&](TRadioDB &db) {
    catalogue = db.GetSection("stations", "[]");
    custom = db.GetSection("customStations", "[]");
    recent = db.GetSection("recent", "[]");
    favorites = db.GetSection("favorites", "[]");
    presets = db.GetSection("presets", "[]");
  });
  Sections s{ArrayOf(catalogue), ArrayOf(custom), ArrayOf(recent), ArrayOf(favorites), ArrayOf(presets)};
  catalogue.clear();
  std::vector<CheckTarget> targets;
  if (std::optional<std::string> refused = CheckTargets(body, s, targets)) return SendError(response, 400, *refused);
  if (targets.size() > options_.check_max_stations) {
    SendError(response, 400, Format("At most %zu stations can be checked at once.", options_.check_max_stations));
    return;
  }
  const std::function<bool()> stop = [this] { return stop_.load(); };
  std::vector<std::string> addresses;
  for (const CheckTarget &t : targets) addresses.push_back(t.url);
  std::vector<CheckOutcome> outcomes = CheckStations(addresses, options_.check, stop);
  // Offline: no station's name resolved, nor any other name. Alternatives
  // would fail the same way, so none are looked for.
  const bool offline = NoNameResolved(targets, outcomes) && LooksOffline();

  std::vector<std::vector<const json::object *>> candidates;
  std::vector<std::string> candidate_urls;
  if (!offline) AlternativesFor(targets, outcomes, s.catalogue, candidates, candidate_urls);
  else candidates.assign(targets.size(), {});
  std::vector<CheckOutcome> candidate_outcomes = CheckStations(candidate_urls, options_.check, stop);
  SendJson(response, 200, ToJson(CheckAnswer(targets, outcomes, candidates, candidate_outcomes, offline)));
}

// --- playlists in and out -------------------------------------------------

void StationServices::Export(const HttpRequest &request, HttpResponse &response) {
  const std::string list = LowerAscii(QueryParam(request.query, "list"));
  auto format = ExportFormatNamed(QueryParam(request.query, "format"));
  if (list != "favorites" && list != "custom" && list != "presets") {
    SendError(response, 400, "Choose the list to export: favorites, custom or presets.");
    return;
  }
  if (!format) {
    SendError(response, 400, "Choose the format to export: m3u, pls, xspf or opml.");
    return;
  }
  std::string catalogue, custom, recent, listed;
  store_([&](TRadioDB &db) {
    custom = db.GetSection("customStations", "[]");
    recent = db.GetSection("recent", "[]");
    if (list == "custom") return;
    catalogue = db.GetSection("stations", "[]");
    listed = db.GetSection(list, "[]");
  });
  Sections s{ArrayOf(catalogue), ArrayOf(custom), ArrayOf(recent), ArrayOf(listed), {}};
  std::vector<ListedStation> stations;
  if (list == "custom") {
    for (const json::value &v : s.custom)
      if (v.is_object() && !TrimView(JsonString(v.get_object(), "url")).empty()) stations.push_back(Listed(v.get_object()));
  } else {
    StationLookup lookup(s);
    std::set<std::string> seen;
    for (const std::string &id : IdsOf(s.favorites)) {
      const json::object *st = lookup.Find(id);
      if (!st || TrimView(JsonString(*st, "url")).empty() || !seen.insert(Key(id)).second) continue;
      stations.push_back(Listed(*st));
    }
  }
  response.status = 200;
  response.content_type = std::string(ListContentType(*format));
  response.body = WriteStationList(*format, stations);
  response.SetHeader("Cache-Control", "no-cache");
  response.SetHeader("Content-Disposition",
                     "attachment; filename=\"zavora-" + list + "." + std::string(ListFormatName(*format)) + "\"");
}

void StationServices::Import(const HttpRequest &request, HttpResponse &response) {
  // {"content": "..."} from the page, or the list itself as the body.
  std::optional<std::string> content = ImportedText(request.body);
  if (!content) return SendError(response, 400, "Send the list as the member \"content\".");
  if (content->size() > options_.import_max_bytes)
    return SendError(response, 413, Format("The list is larger than %zu KiB.", options_.import_max_bytes / 1024));
  ParsedList list;
  try {
    list = ParseStationList(*content);
  } catch (const ListFormatError &e) {
    return SendError(response, 400, e.what());
  }

  const std::size_t cap = options_.own_stations_max;
  ImportRecords made = MakeImportRecords(list.stations, cap);
  if (made.past_cap > 0)
    return SendError(response, 413, Format("Own stations are limited to %zu; this list holds %zu.", cap,
                                           made.records.size() + made.past_cap));
  const Merge done = MergeIntoOwnStations(store_, made, cap);
  if (done.unreadable) return SendError(response, 409, "Your own stations could not be read, so nothing was imported.");
  if (done.kept + done.fresh.size() > cap)
    return SendError(response, 409, Format("Own stations are limited to %zu; you have %zu and this list would add %zu.",
                                           cap, done.kept, done.fresh.size()));

  json::array added;
  for (std::size_t i : done.fresh) added.push_back(std::move(made.records[i]));
  const std::size_t duplicates = made.in_list_duplicates + made.records.size() - done.fresh.size();
  json::object answer;
  answer["ok"] = true;
  answer["format"] = ListFormatName(list.format);
  answer["added"] = added.size();
  answer["duplicates"] = duplicates;
  answer["stations"] = std::move(added);
  SendJson(response, 200, ToJson(answer));
}

// --- catalogue refresh ----------------------------------------------------

std::string StationServices::RefreshJson() {
  std::lock_guard<std::mutex> guard(refresh_mutex_);
  json::object answer;
  answer["ok"] = true;
  answer["state"] = refresh_.state;
  answer["received"] = refresh_.received;
  answer["total"] = refresh_.total;
  answer["stations"] = refresh_.stations;
  answer["kept"] = refresh_.kept;
  answer["skipped"] = refresh_.skipped;
  answer["message"] = refresh_.message;
  return ToJson(answer);
}

void StationServices::RefreshStatus(const HttpRequest &, HttpResponse &response) {
  SendJson(response, 200, RefreshJson());
}

void StationServices::StartRefresh(const HttpRequest &, HttpResponse &response) {
  std::string source;
  store_([&](TRadioDB &db) {
    source = Trim(JsonString(ParseObjectOrEmpty(db.GetSection("settings", "{}")), kSourceSetting));
  });
  if (source.empty()) {
    SendError(response, 400, "Set the address of a catalogue source first.");
    return;
  }
  if (!StartsWithIgnoreCase(source, "http://") && !StartsWithIgnoreCase(source, "https://")) {
    SendError(response, 400, "The catalogue source must be a web address (http:// or https://).");
    return;
  }
  std::thread finished;
  {
    std::lock_guard<std::mutex> guard(refresh_mutex_);
    if (refresh_.state == "downloading" || refresh_.state == "checking") {
      SendError(response, 409, "The catalogue is being refreshed already.");
      return;
    }
    if (stop_.load()) {
      SendError(response, 503, "The engine is stopping.");
      return;
    }
    finished = std::move(refresh_thread_);  // a refresh that has ended
    refresh_ = Refresh{};
    refresh_.state = "downloading";
  }
  if (finished.joinable()) finished.join();
  {
    std::lock_guard<std::mutex> guard(refresh_mutex_);
    refresh_thread_ = std::thread([this, source] {
      pthread_setname_np(pthread_self(), "zavora-catalogue");
      RunRefresh(source);
    });
  }
  std::string body = RefreshJson();
  SendJson(response, 202, std::move(body));
}

void StationServices::FailRefresh(std::string message) {
  std::lock_guard<std::mutex> guard(refresh_mutex_);
  refresh_.state = "failed";
  refresh_.message = std::move(message);
}

// Runs on "zavora-catalogue". Every failure leaves the catalogue as it was.
void StationServices::RunRefresh(std::string source) {
  try {
    std::string text;
    TransferRequest request;
    request.url = source;
    request.user_agent = "ZavoraCatalogue/1.0";
    request.timeout_ms = options_.catalogue_time_limit_ms;
    request.connect_timeout_ms = 10000;
    request.follow_redirects = true;
    request.max_bytes = options_.catalogue_max_bytes;
    request.should_stop = [this] { return stop_.load(); };
    request.on_header = [this](std::string_view line) {
      if (StartsWith(line, "HTTP/")) {
        std::lock_guard<std::mutex> guard(refresh_mutex_);
        refresh_.total = 0;
      } else if (StartsWithIgnoreCase(line, "content-length:")) {
        if (auto length = ParseInt(Trim(line.substr(15))); length && *length > 0) {
          std::lock_guard<std::mutex> guard(refresh_mutex_);
          refresh_.total = static_cast<std::uint64_t>(*length);
        }
      }
    };
    request.on_data = [this, &text](std::string_view data) {
      text.append(data);
      std::lock_guard<std::mutex> guard(refresh_mutex_);
      refresh_.received = text.size();
      return true;
    };
    TransferResult result = Transfer(request);
    if (result.stopped || stop_.load()) return FailRefresh("The refresh was stopped; the catalogue is unchanged.");
    if (result.too_large)
      return FailRefresh(Format("The catalogue is larger than %llu MiB; the catalogue is unchanged.",
                                static_cast<unsigned long long>(options_.catalogue_max_bytes >> 20)));
    if (result.timed_out) return FailRefresh("The catalogue source did not finish in time; the catalogue is unchanged.");
    if (result.status == 0 || !result.ok)
      return FailRefresh("The catalogue source could not be reached (" + (result.error.empty() ? std::string("no answer") : result.error) +
                         "); the catalogue is unchanged.");
    if (result.status != 200)
      return FailRefresh(Format("The catalogue source answered HTTP %ld; the catalogue is unchanged.", result.status));
    {
      std::lock_guard<std::mutex> guard(refresh_mutex_);
      refresh_.state = "checking";
    }
    CatalogueDocument document;
    try {
      document = ReadCatalogue(text);
    } catch (const CatalogueError &e) {
      return FailRefresh(std::string(e.what()) + " The catalogue is unchanged.");
    }
    text.clear();
    std::size_t kept = 0, count = 0;
    store_([&](TRadioDB &db) {
      std::vector<std::string> listed = IdsOf(ArrayOf(db.GetSection("favorites", "[]")));
      for (std::string &id : IdsOf(ArrayOf(db.GetSection("presets", "[]")))) listed.push_back(std::move(id));
      kept = KeepListedStations(document.stations, ArrayOf(db.GetSection("stations", "[]")), listed);
      count = document.stations.size();
      // One committed write; the index thread rebuilds the search index.
      db.PutSection("stations", ToJson(document.stations));
    });
    std::lock_guard<std::mutex> guard(refresh_mutex_);
    refresh_.state = "done";
    refresh_.stations = count;
    refresh_.kept = kept;
    refresh_.skipped = document.skipped;
    refresh_.message = Format("The catalogue now holds %zu stations.", count);
  } catch (const std::exception &e) {
    FailRefresh(std::string("The catalogue could not be refreshed: ") + e.what());
  }
}

}  // namespace zavora

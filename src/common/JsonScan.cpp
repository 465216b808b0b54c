/*
 * Checks and scans JSON text with Boost.JSON's event parser instead of building values. Watch and
 * Stream register top-level members in watched_. Scan then feeds 64 KiB chunks from a read
 * callback into a basic_parser, whose ScanHandler counts each occurrence of those members and
 * keeps or streams their strings, and Member reads the report once the scan is done. IsJsonValue
 * runs the same parser with a handler that keeps nothing. SpooledJsonString combines Watch, Scan
 * and Member to get one string. RawTopLevelMembers walks text that has already been accepted and
 * slices out each top-level value's raw text.
 */
#include "common/JsonScan.hpp"

#include "common/Json.hpp"
#include "common/Text.hpp"

#include <boost/json/basic_parser_impl.hpp>

#include <cmath>
#include <limits>
#include <vector>

namespace zavora {

// The parser's handler: tracks the nesting depth (1 inside the top-level
// object) and the key of the top-level member being read.
struct ScanHandler {
  // These maximum sizes let the parser accept any object, array, key or string length, so nesting
  // depth is the only bound.
  static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();

  explicit ScanHandler(JsonTopLevelScan &scan) : scan(scan) {}

  // The scan that owns this handler, whose watched_ entries the handler updates in place.
  JsonTopLevelScan &scan;
  // Counts the containers currently open, so a value seen at depth 1 is the value of a top-level
  // member.
  std::size_t depth = 0;
  bool root_is_object = false;
  // Collects a top-level key that arrives in pieces split across chunks. It is cleared once the
  // whole key has been looked up.
  std::string key;
  JsonTopLevelScan::Watched *current = nullptr;  // the watched member whose value comes next
  // True between the first piece of a string and its final on_string, so a string split over
  // chunks counts as one occurrence.
  bool in_string = false;
  // Decided at the start of each occurrence, and holds for every piece of that string.
  bool streaming = false;

  // A top-level value of the member `current`; `is_string` for the first
  // piece of a string.
  void Occurrence(bool is_string) {
    // Values of unwatched members do nothing here. Each occurrence clears the previous text, so
    // only the last one remains, as a parse keeps the last duplicate. For example, with
    // Stream("d", 2, sink) and two string values for "d", the first is kept (if keep is set) and
    // the second goes to the sink.
    if (!current) return;
    ScannedMember &member = current->member;
    ++member.count;
    member.last_is_string = is_string;
    member.text.clear();
    streaming = is_string && current->stream_occurrence == member.count;
  }
  void Value() {
    // A nested object or array at depth 1 also passes through here before depth rises, so a member
    // whose last value is a container ends with last_is_string false.
    if (depth == 1) Occurrence(false);
  }

  bool on_document_begin(json::error_code &) { return true; }
  bool on_document_end(json::error_code &) { return true; }
  bool on_object_begin(json::error_code &) {
    // The first container opened at depth 0 is the root. Scan returns this flag, so an array or
    // scalar root fails.
    if (depth == 0) root_is_object = true;
    Value();
    ++depth;
    return true;
  }
  bool on_object_end(std::size_t, json::error_code &) {
    --depth;
    return true;
  }
  bool on_array_begin(json::error_code &) {
    Value();
    ++depth;
    return true;
  }
  bool on_array_end(std::size_t, json::error_code &) {
    --depth;
    return true;
  }
  bool on_key_part(json::string_view part, std::size_t, json::error_code &) {
    if (depth == 1) key.append(part.data(), part.size());
    return true;
  }
  bool on_key(json::string_view part, std::size_t, json::error_code &) {
    if (depth != 1) return true;
    key.append(part.data(), part.size());
    // current becomes null for keys that are not watched, which makes every later handler ignore
    // that member's value.
    auto found = scan.watched_.find(key);
    current = found == scan.watched_.end() ? nullptr : &found->second;
    key.clear();
    return true;
  }
  bool on_string_part(json::string_view part, std::size_t, json::error_code &) {
    // Strings nested deeper, or belonging to unwatched members, are skipped.
    if (depth != 1 || !current) return true;
    if (!in_string) {
      Occurrence(true);
      in_string = true;
    }
    Keep(part);
    return true;
  }
  bool on_string(json::string_view part, std::size_t, json::error_code &) {
    if (depth != 1 || !current) return true;
    // A string that arrives whole, with no earlier parts, opens its occurrence here. Otherwise
    // on_string_part has already opened it.
    if (!in_string) Occurrence(true);
    in_string = false;
    Keep(part);
    return true;
  }
  void Keep(json::string_view part) {
    // An empty string still counts as an occurrence and leaves the text empty, but the sink never
    // receives an empty piece.
    if (part.empty()) return;
    // A streamed string goes only to the sink, even when keep is set, so member.text stays empty
    // for that occurrence.
    if (streaming) current->sink(std::string_view(part.data(), part.size()));
    else if (current->keep) current->member.text.append(part.data(), part.size());
  }
  bool on_number_part(json::string_view, json::error_code &) { return true; }
  bool on_int64(std::int64_t, json::string_view, json::error_code &) {
    Value();
    return true;
  }
  bool on_uint64(std::uint64_t, json::string_view, json::error_code &) {
    Value();
    return true;
  }
  bool on_double(double number, json::string_view, json::error_code &error) {
    // Setting the error stops the parser. write_some then reports it, and Scan returns false.
    if (!std::isfinite(number)) {
      error = json::error::exception;  // the parse refuses it too
      return false;
    }
    Value();
    return true;
  }
  bool on_bool(bool, json::error_code &) {
    Value();
    return true;
  }
  bool on_null(json::error_code &) {
    Value();
    return true;
  }
  bool on_comment_part(json::string_view, json::error_code &) { return true; }
  bool on_comment(json::string_view, json::error_code &) { return true; }
};

// operator[] creates the entry if it is missing. Watch and Stream on the same name touch different
// fields, so they can be called in either order, but both must come before Scan.
void JsonTopLevelScan::Watch(std::string name, bool keep) { watched_[std::move(name)].keep = keep; }

void JsonTopLevelScan::Stream(std::string name, std::size_t occurrence, std::function<void(std::string_view)> sink) {
  // Streaming a name that was never watched creates its entry with keep false.
  Watched &watched = watched_[std::move(name)];
  watched.stream_occurrence = occurrence;
  watched.sink = std::move(sink);
}

const ScannedMember &JsonTopLevelScan::Member(std::string_view name) const {
  // An empty report that is never destroyed, returned for names that were never watched, so the
  // reference stays valid.
  static const ScannedMember kNever;
  auto found = watched_.find(name);
  return found == watched_.end() ? kNever : found->second.member;
}

// Leading blanks are dropped before the parser sees anything. Input made only of blanks leaves
// started false and fails. The handler lives inside the parser and holds a reference to this scan.
bool JsonTopLevelScan::Scan(const std::function<std::size_t(char *, std::size_t)> &read) {
  json::parse_options options;
  options.max_depth = kMaxJsonDepth;
  json::basic_parser<ScanHandler> parser(options, *this);
  std::vector<char> buffer(std::size_t(64) << 10);
  bool started = false;  // past the blanks before the value
  json::error_code error;
  for (;;) {
    std::size_t length = read(buffer.data(), buffer.size());
    if (length == 0) break;
    std::string_view piece(buffer.data(), length);
    if (!started) {
      std::size_t first = 0;
      while (first < piece.size() && IsBlank(piece[first])) ++first;
      piece.remove_prefix(first);
      if (piece.empty()) continue;
      started = true;
    }
    if (!parser.done()) {
      // Passing true means more input may follow, so a value cut off at the end of a chunk
      // suspends the parse instead of failing it. used is how many bytes the parser consumed.
      std::size_t used = parser.write_some(true, piece.data(), piece.size(), error);
      if (error) return false;
      piece.remove_prefix(used);
    }
    // Once the value is complete, every remaining byte in this chunk and in later chunks must be a
    // blank. For example, {"a":1} x fails.
    for (char c : piece)
      if (!IsBlank(c)) return false;  // something after the value
  }
  if (!started) return false;
  // Passing false tells the parser the input has ended. Truncated text such as {"a": fails here.
  if (!parser.done()) {
    parser.write_some(false, nullptr, 0, error);
    if (error || !parser.done()) return false;
  }
  return parser.handler().root_is_object;
}

namespace {

// A handler that keeps nothing: the parser alone checks the text.
struct CheckHandler {
  // These maximum sizes work as in ScanHandler, leaving depth as the only bound.
  static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();

  bool on_document_begin(json::error_code &) { return true; }
  bool on_document_end(json::error_code &) { return true; }
  bool on_object_begin(json::error_code &) { return true; }
  bool on_object_end(std::size_t, json::error_code &) { return true; }
  bool on_array_begin(json::error_code &) { return true; }
  bool on_array_end(std::size_t, json::error_code &) { return true; }
  bool on_key_part(json::string_view, std::size_t, json::error_code &) { return true; }
  bool on_key(json::string_view, std::size_t, json::error_code &) { return true; }
  bool on_string_part(json::string_view, std::size_t, json::error_code &) { return true; }
  bool on_string(json::string_view, std::size_t, json::error_code &) { return true; }
  bool on_number_part(json::string_view, json::error_code &) { return true; }
  bool on_int64(std::int64_t, json::string_view, json::error_code &) { return true; }
  bool on_uint64(std::uint64_t, json::string_view, json::error_code &) { return true; }
  bool on_double(double number, json::string_view, json::error_code &error) {
    if (std::isfinite(number)) return true;
    error = json::error::exception;  // ParseJson refuses it too
    return false;
  }
  bool on_bool(bool, json::error_code &) { return true; }
  bool on_null(json::error_code &) { return true; }
  bool on_comment_part(json::string_view, json::error_code &) { return true; }
  bool on_comment(json::string_view, json::error_code &) { return true; }
};

// JSON's blanks (RFC 8259 section 2).
bool IsJsonBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

bool IsJsonValue(std::string_view text) {
  json::parse_options options;
  options.max_depth = kMaxJsonDepth;
  json::basic_parser<CheckHandler> parser(options);
  json::error_code error;
  // A single call with false, because the text is whole. used marks where the parser stopped, and
  // everything after it must be blank.
  const std::size_t used = parser.write_some(false, text.data(), text.size(), error);
  if (error || !parser.done()) return false;
  for (char c : text.substr(used))
    if (!IsJsonBlank(c)) return false;
  return true;
}

std::string SpooledJsonString(const SpooledBody &body, std::string_view name) {
  // keep is true so the last string is stored. For example, {"n":"a","n":"b"} gives "b", while
  // {"n":"a","n":1} gives "" because the last occurrence is not a string.
  JsonTopLevelScan scan;
  scan.Watch(std::string(name), true);
  if (!scan.Scan(body.Reader())) return {};
  const ScannedMember &member = scan.Member(name);
  return member.last_is_string ? member.text : std::string();
}

namespace {

// The end of the string that opens at `at` (its closing quote's index + 1).
std::size_t SkipString(std::string_view text, std::size_t at) {
  for (++at; at < text.size(); ++at) {
    if (text[at] == '\\') ++at;
    else if (text[at] == '"') return at + 1;
  }
  return text.size();
}

// The end of the value that starts at `at`: a string, an object or array
// (brackets counted, strings skipped), or a scalar up to the next ',' or
// closing bracket at this level.
std::size_t SkipValue(std::string_view text, std::size_t at) {
  if (at >= text.size()) return at;
  if (text[at] == '"') return SkipString(text, at);
  if (text[at] == '{' || text[at] == '[') {
    // One counter serves both bracket kinds, which pair up in valid text. Strings are skipped
    // whole, so in {"a":"]"} the quoted ] does not close anything.
    std::size_t depth = 0;
    while (at < text.size()) {
      const char c = text[at];
      if (c == '"') {
        at = SkipString(text, at);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      else if ((c == '}' || c == ']') && --depth == 0) return at + 1;
      ++at;
    }
    return at;
  }
  while (at < text.size() && text[at] != ',' && text[at] != '}' && text[at] != ']' && !IsBlank(text[at])) ++at;
  return at;
}

std::size_t SkipBlanks(std::string_view text, std::size_t at) {
  while (at < text.size() && IsBlank(text[at])) ++at;
  return at;
}

}  // namespace

std::optional<RawMembers> RawTopLevelMembers(std::string_view object_text) {
  // The text is known to be valid JSON: only its structure is walked.
  RawMembers members;
  // The returned views point into object_text, so it must outlive the map.
  std::size_t at = SkipBlanks(object_text, 0);
  if (at >= object_text.size() || object_text[at] != '{') return std::nullopt;
  at = SkipBlanks(object_text, at + 1);
  // The loop ends at the first non-quote character, normally the closing }. An empty object gives
  // an empty map.
  while (at < object_text.size() && object_text[at] == '"') {
    const std::size_t key_end = SkipString(object_text, at);
    // The key without its quotes: it starts after the opening quote and ends before the closing
    // one.
    const std::string_view key = object_text.substr(at + 1, key_end - at - 2);
    if (key.find('\\') != std::string_view::npos) return std::nullopt;
    at = SkipBlanks(object_text, key_end);
    if (at >= object_text.size() || object_text[at] != ':') return std::nullopt;
    at = SkipBlanks(object_text, at + 1);
    const std::size_t value_end = SkipValue(object_text, at);
    // A later duplicate overwrites an earlier one. For example, {"a":1,"a":[2]} maps a to [2].
    members[key] = object_text.substr(at, value_end - at);
    at = SkipBlanks(object_text, value_end);
    // The comma is optional here because the text has already been validated.
    if (at < object_text.size() && object_text[at] == ',') at = SkipBlanks(object_text, at + 1);
  }
  return members;
}

}  // namespace zavora

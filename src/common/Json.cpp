/*
 * Parses JSON text into Boost.JSON values, writes values back out as text, and reads typed members
 * that fall back to a default. ParseJson sets a depth limit and refuses any double that is not
 * finite, and ParseObjectOrEmpty builds on it. ToJson and AppendJson write compact text through
 * AppendCompact, and ToIndentedJson writes through AppendIndented. Both writers recurse through
 * containers and finish each leaf in AppendScalar. Texts of at least kArenaThreshold bytes are
 * parsed into a monotonic arena that the returned value shares.
 */
#include "common/Json.hpp"

#include "common/Text.hpp"

#include <charconv>
#include <cmath>

namespace zavora {

namespace {

// 64 KiB. Texts this long or longer are parsed into a monotonic arena, and shorter ones use the
// default allocator.
constexpr std::size_t kArenaThreshold = 64 * 1024;

// Checks the whole tree depth first. Only a double can fail, so integers, strings, booleans and
// null always pass. The recursion is no deeper than the max_depth the parse already enforced.
bool AllNumbersFinite(const json::value &value) {
  switch (value.kind()) {
    case json::kind::double_:
      return std::isfinite(value.get_double());
    case json::kind::array:
      for (const auto &element : value.get_array())
        if (!AllNumbersFinite(element)) return false;
      return true;
    case json::kind::object:
      for (const auto &member : value.get_object())
        if (!AllNumbersFinite(member.value())) return false;
      return true;
    default:
      return true;
  }
}

void AppendDouble(std::string &out, double number) {
  // Infinity and NaN have no JSON spelling, so they are written as null and the output stays valid
  // JSON. A value built in code can hold one even though ParseJson refuses them.
  if (!std::isfinite(number)) {
    out += "null";
    return;
  }
  // 40 bytes is well above the 24 characters that the longest shortest-form double needs, so
  // to_chars always fits.
  char buf[40];
  auto result = std::to_chars(buf, buf + sizeof buf, number);
  std::string_view text(buf, size_t(result.ptr - buf));
  // Shortest round-trip form, as JavaScript writes numbers (2.0 is "2").
  out += text;
}

void AppendString(std::string &out, std::string_view text) {
  out += '"';
  AppendJsonEscaped(out, text);
  out += '"';
}

// Only leaves reach this function, because the callers handle objects and arrays. The default
// branch writes nothing.
void AppendScalar(std::string &out, const json::value &value) {
  switch (value.kind()) {
    case json::kind::null: out += "null"; break;
    case json::kind::bool_: out += value.get_bool() ? "true" : "false"; break;
    case json::kind::int64: out += std::to_string(value.get_int64()); break;
    case json::kind::uint64: out += std::to_string(value.get_uint64()); break;
    case json::kind::double_: AppendDouble(out, value.get_double()); break;
    case json::kind::string: AppendString(out, value.get_string()); break;
    default: break;
  }
}

// Members keep the object's stored order. For example, an object with a = [1, 2.5] is written as
// {"a":[1,2.5]}.
void AppendCompact(std::string &out, const json::value &value) {
  if (value.is_object()) {
    out += '{';
    bool first = true;
    for (const auto &member : value.get_object()) {
      if (!first) out += ',';
      first = false;
      AppendString(out, member.key());
      out += ':';
      AppendCompact(out, member.value());
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    bool first = true;
    for (const auto &element : value.get_array()) {
      if (!first) out += ',';
      first = false;
      AppendCompact(out, element);
    }
    out += ']';
  } else {
    AppendScalar(out, value);
  }
}

// `level` is the depth of `value`, and its children are indented one level further. For example,
// with indent 2, {"a":[1]} becomes {, then a newline and 2 blanks before "a": [, then a newline
// and 4 blanks before 1, then a newline and 2 blanks before ], then a newline before }.
void AppendIndented(std::string &out, const json::value &value, int indent, std::string_view eol,
                    int level) {
  auto newline = [&](int depth) {
    out += eol;
    out.append(size_t(indent) * size_t(depth), ' ');
  };
  if (value.is_object()) {
    const auto &object = value.get_object();
    // Empty containers stay on one line, with no newline or indentation between the brackets.
    if (object.empty()) {
      out += "{}";
      return;
    }
    out += '{';
    bool first = true;
    for (const auto &member : object) {
      if (!first) out += ',';
      first = false;
      newline(level + 1);
      AppendString(out, member.key());
      out += ": ";
      AppendIndented(out, member.value(), indent, eol, level + 1);
    }
    newline(level);
    out += '}';
  } else if (value.is_array()) {
    const auto &array = value.get_array();
    if (array.empty()) {
      out += "[]";
      return;
    }
    out += '[';
    bool first = true;
    for (const auto &element : array) {
      if (!first) out += ',';
      first = false;
      newline(level + 1);
      AppendIndented(out, element, indent, eol, level + 1);
    }
    newline(level);
    out += ']';
  } else {
    AppendScalar(out, value);
  }
}

}  // namespace

std::optional<json::value> ParseJson(std::string_view text) {
  json::parse_options options;
  options.max_depth = kMaxJsonDepth;
  json::error_code error;
  // Large documents (the station catalogue) are parsed into one growing
  // arena, freed with the value: far fewer allocations than one per member.
  json::storage_ptr storage;
  // A null storage_ptr leaves the parse on the default heap. The shared resource is
  // reference-counted, so the arena lives as long as any value allocated from it.
  if (text.size() >= kArenaThreshold) storage = json::make_shared_resource<json::monotonic_resource>();
  json::value value = json::parse(text, error, storage, options);
  // On error the partial value is thrown away. The finite check also drops any double that came
  // out as infinity.
  if (error || !AllNumbersFinite(value)) return std::nullopt;
  return value;
}

json::object ParseObjectOrEmpty(std::string_view text) {
  // Blank-only text returns an empty object without running a parse.
  std::string_view trimmed = TrimView(text);
  if (trimmed.empty()) return {};
  auto value = ParseJson(trimmed);
  if (!value || !value->is_object()) return {};
  // The object is moved out of the local value rather than copied member by member.
  return std::move(value->get_object());
}

std::string ToJson(const json::value &value) {
  std::string out;
  AppendCompact(out, value);
  return out;
}

void AppendJson(std::string &out, const json::value &value) { AppendCompact(out, value); }

std::string ToIndentedJson(const json::value &value, int indent, std::string_view eol) {
  std::string out;
  AppendIndented(out, value, indent, eol, 0);
  return out;
}

const json::value *JsonMember(const json::object &object, std::string_view name) {
  return object.if_contains(name);
}

std::string JsonString(const json::object &object, std::string_view name, std::string_view fallback) {
  const json::value *member = object.if_contains(name);
  if (member && member->is_string()) return std::string(member->get_string());
  return std::string(fallback);
}

bool JsonBool(const json::object &object, std::string_view name, bool fallback) {
  const json::value *member = object.if_contains(name);
  if (member && member->is_bool()) return member->get_bool();
  return fallback;
}

// Doubles are truncated toward zero, so 2.9 gives 2 and -2.9 gives -2. Both ±9.2e18 bounds lie
// inside the int64 range (about ±9.22e18), so the cast below only sees values that fit. A uint64
// above INT64_MAX also clamps to INT64_MAX. Strings, booleans and null give the fallback.
std::int64_t JsonInt(const json::object &object, std::string_view name, std::int64_t fallback) {
  const json::value *member = object.if_contains(name);
  if (!member) return fallback;
  if (member->is_int64()) return member->get_int64();
  if (member->is_uint64())
    return member->get_uint64() > std::uint64_t(INT64_MAX) ? INT64_MAX
                                                          : std::int64_t(member->get_uint64());
  if (member->is_double()) {
    double d = member->get_double();
    if (d >= 9.2e18) return INT64_MAX;
    if (d <= -9.2e18) return INT64_MIN;
    return std::int64_t(d);
  }
  return fallback;
}

const json::object *JsonObject(const json::object &object, std::string_view name) {
  const json::value *member = object.if_contains(name);
  return member && member->is_object() ? &member->get_object() : nullptr;
}

const json::array *JsonArray(const json::object &object, std::string_view name) {
  const json::value *member = object.if_contains(name);
  return member && member->is_array() ? &member->get_array() : nullptr;
}

}  // namespace zavora

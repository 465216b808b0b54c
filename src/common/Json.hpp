#pragma once

#include <boost/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The JSON document model (Boost.JSON keeps member order) and the helpers every
// layer uses around it. Members are read with their type: a member of another
// type counts as missing and the fallback is used.
namespace zavora {

namespace json = boost::json;

// Nesting allowed in parsed documents: far beyond anything the application
// writes, well short of exhausting a thread's stack.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Parses UTF-8 JSON text. Gives nullopt for text that is not JSON, for invalid
// UTF-8, for nesting deeper than kMaxJsonDepth and for numbers out of the
// range of a double (they would be written back as something that is not JSON).
std::optional<json::value> ParseJson(std::string_view text);
// The text with blanks around it removed, parsed; an object is returned, every
// other outcome (empty text, other JSON types, not JSON) gives an empty object.
json::object ParseObjectOrEmpty(std::string_view text);

// Compact JSON text: no white space, doubles in shortest round-trip form.
std::string ToJson(const json::value &value);
// The same text appended to `out` (which may be reserved beforehand: large
// documents then grow without copies).
void AppendJson(std::string &out, const json::value &value);
// Indented JSON: `indent` blanks per level, `eol` after each line.
std::string ToIndentedJson(const json::value &value, int indent = 2, std::string_view eol = "\n");

std::string JsonString(const json::object &object, std::string_view name,
                       std::string_view fallback = {});
bool JsonBool(const json::object &object, std::string_view name, bool fallback = false);
// Integral numbers only; a fractional number is truncated toward zero.
std::int64_t JsonInt(const json::object &object, std::string_view name, std::int64_t fallback = 0);
const json::object *JsonObject(const json::object &object, std::string_view name);
const json::array *JsonArray(const json::object &object, std::string_view name);
// Member lookup that leaves types to the caller; nullptr when absent.
const json::value *JsonMember(const json::object &object, std::string_view name);

}  // namespace zavora

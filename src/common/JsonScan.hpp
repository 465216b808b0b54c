#pragma once

#include "common/HttpMessage.hpp"

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// Reading a JSON object piece by piece without building it, for request
// bodies too large to hold: only the top-level members asked for are looked
// at, and a long string member can be handed on in pieces as it is read.
namespace zavora {

// What a scan saw of one top-level member.
struct ScannedMember {
  std::size_t count = 0;        // its occurrences
  bool last_is_string = false;  // the last occurrence (the one a parse keeps) is a string
  std::string text;             // that string, when the member is kept
};

// One scan of one text. Accepts what ParseObjectOrEmpty accepts as an
// object: the same depth bound, UTF-8 checked, no infinite number, nothing
// after the value but blanks. Not shared between threads.
class JsonTopLevelScan {
 public:
  // Reports on the member `name`; its last string is kept when `keep`.
  void Watch(std::string name, bool keep);
  // Hands the string of the `occurrence`-th (from 1) occurrence of `name`
  // to `sink` in pieces instead of keeping it. A sink may throw; the scan
  // then throws it on.
  void Stream(std::string name, std::size_t occurrence, std::function<void(std::string_view piece)> sink);

  // Reads the whole text through `read` (which fills up to `max` bytes and
  // answers how many, 0 at the end). False when the text is not a JSON
  // object; the reports are then meaningless.
  bool Scan(const std::function<std::size_t(char *buf, std::size_t max)> &read);

  // The report on a watched member (empty when it never occurred).
  const ScannedMember &Member(std::string_view name) const;

 private:
  friend struct ScanHandler;
  struct Watched {
    ScannedMember member;
    bool keep = false;
    std::size_t stream_occurrence = 0;  // 0: never streamed
    std::function<void(std::string_view)> sink;
  };
  std::map<std::string, Watched, std::less<>> watched_;
};

// Whether ParseJson accepts `text`, found without building the value: the
// same depth bound, UTF-8 check and refusal of infinite numbers, and nothing
// after the value but JSON's blanks. Holds no memory for the value, so a
// catalogue of megabytes is checked without a parse's allocations.
bool IsJsonValue(std::string_view text);

// JsonString of the spooled body read as by ParseObjectOrEmpty, without
// holding it: the member's string, or "" when it is missing or not a string
// or the body is not a JSON object. Throws FileError when it cannot be read.
std::string SpooledJsonString(const SpooledBody &body, std::string_view name);

// The top-level members of `object_text`, a JSON object that ParseJson (or
// JsonTopLevelScan) has accepted, each as its value's text exactly as it was
// sent: of its last occurrence, the one a parse keeps. nullopt when the text
// is no object, or when any top-level key is written with an escape (its
// name would need decoding to compare). Lets a route store a large member
// as it came instead of writing it again from a parsed value.
using RawMembers = std::map<std::string_view, std::string_view, std::less<>>;
std::optional<RawMembers> RawTopLevelMembers(std::string_view object_text);

}  // namespace zavora

// Narrow text is UTF-8 everywhere in the engine: in its files, its database,
// its answers, its settings, and in every path it builds from them. The C
// runtime (msvcrt) reads narrow text in the system's ANSI code page instead,
// and the standard library takes its narrow-to-wide conversion from it: a
// std::filesystem::path built from "C:\\Users\\Łukasz\\Música" would name a
// folder that does not exist, and a library track "Café.mp3" found by the
// scan (path::string() is UTF-8) would not be found again by its stored
// name. These definitions take the place of the runtime's, in every
// executable of the Windows build (they are linked as objects, so the
// runtime's own never load):
//
// - mbrtowc, mbrlen and mbsrtowcs decode UTF-8 to UTF-16. A character
//   beyond the Basic Multilingual Plane needs two wchar_t, and one call
//   gives one: its first three bytes give the high surrogate, its last byte
//   the low one (each call consumes at least a byte, as the standard
//   library's conversion loop expects). Bytes that are not UTF-8 are
//   refused as EILSEQ: a path with such a name cannot be made, rather than
//   naming another file.
// - getenv answers the variable's value in UTF-8, read from the wide
//   environment (the runtime's narrow one holds the ANSI form).
#include "outside/windows/WideText.hpp"

#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <cwchar>
#include <list>
#include <map>
#include <mutex>
#include <string>

namespace {

// mbstate_t is an int here: the code point gathered so far (bits 0-20), the
// continuation bytes still owed (bits 24-25), the sequence's length (bits
// 26-28) and, once a high surrogate was given, that the low one is owed
// (bit 29; bits 0-3 then hold the code point's bits 6-9).
constexpr unsigned kOwedShift = 24;
constexpr unsigned kLengthShift = 26;
constexpr unsigned kLowSurrogateOwed = 1u << 29;

std::size_t Refuse(mbstate_t *state) {
  *state = 0;
  errno = EILSEQ;
  return static_cast<std::size_t>(-1);
}

std::size_t DecodeUtf8(wchar_t *out, const char *text, std::size_t size, mbstate_t *state) {
  const unsigned packed = unsigned(*state);
  unsigned value = packed & 0x1FFFFF;
  unsigned owed = (packed >> kOwedShift) & 3;
  unsigned length = (packed >> kLengthShift) & 7;
  const bool low_owed = (packed & kLowSurrogateOwed) != 0;
  std::size_t used = 0;
  if (owed == 0) {
    if (size == 0) return static_cast<std::size_t>(-2);
    const unsigned char lead = static_cast<unsigned char>(text[0]);
    used = 1;
    if (lead < 0x80) {
      if (out) *out = wchar_t(lead);
      *state = 0;
      return lead == 0 ? 0 : 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
      value = lead & 0x1F;
      owed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      value = lead & 0x0F;
      owed = 2;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      value = lead & 0x07;
      owed = 3;
    } else {
      // A continuation byte, an overlong two-byte lead, or never UTF-8.
      return Refuse(state);
    }
    length = owed + 1;
  }
  while (used < size && owed > 0) {
    const unsigned char next = static_cast<unsigned char>(text[used]);
    if ((next & 0xC0) != 0x80) return Refuse(state);
    ++used;
    --owed;
    if (low_owed) {
      if (out) *out = wchar_t(0xDC00 + (((value & 0xF) << 6) | (next & 0x3F)));
      *state = 0;
      return used;
    }
    value = (value << 6) | (next & 0x3F);
    if (length == 4 && owed == 1) {
      // Three bytes of four: the code point but its last six bits, enough
      // for the high surrogate. Below 0x10000 it is overlong; above
      // 0x10FFFF it is no character.
      if (value < 0x400 || value > 0x43FF) return Refuse(state);
      if (out) *out = wchar_t(0xD800 + ((value - 0x400) >> 4));
      *state = mbstate_t((value & 0xF) | (1u << kOwedShift) | (4u << kLengthShift) | kLowSurrogateOwed);
      return used;
    }
  }
  if (owed > 0) {
    *state = mbstate_t(value | (owed << kOwedShift) | (length << kLengthShift) | (packed & kLowSurrogateOwed));
    return static_cast<std::size_t>(-2);
  }
  // Overlong three-byte forms, and the surrogates, which UTF-8 never carries.
  if ((length == 3 && value < 0x800) || (value >= 0xD800 && value <= 0xDFFF)) return Refuse(state);
  *state = 0;
  if (out) *out = wchar_t(value);
  return used;
}

mbstate_t mbrtowc_state = 0;
mbstate_t mbrlen_state = 0;
mbstate_t mbsrtowcs_state = 0;

}  // namespace

extern "C" {

std::size_t mbrtowc(wchar_t *out, const char *text, std::size_t size, mbstate_t *state) {
  if (!state) state = &mbrtowc_state;
  if (!text) {
    // The initial state is asked for: an unfinished sequence is an error.
    const bool unfinished = *state != 0;
    *state = 0;
    if (unfinished) return Refuse(state);
    return 0;
  }
  return DecodeUtf8(out, text, size, state);
}

std::size_t mbrlen(const char *text, std::size_t size, mbstate_t *state) {
  return mbrtowc(nullptr, text, size, state ? state : &mbrlen_state);
}

std::size_t mbsrtowcs(wchar_t *out, const char **text, std::size_t count, mbstate_t *state) {
  if (!state) state = &mbsrtowcs_state;
  const char *from = *text;
  std::size_t written = 0;
  while (!out || written < count) {
    wchar_t character = 0;
    const std::size_t used = DecodeUtf8(&character, from, 4, state);
    if (used == static_cast<std::size_t>(-1)) {
      if (out) *text = from;
      return used;
    }
    if (used == static_cast<std::size_t>(-2)) return Refuse(state);  // a NUL inside a sequence
    if (out) out[written] = character;
    if (used == 0) {
      if (out) *text = nullptr;
      return written;
    }
    from += used;
    ++written;
  }
  *text = from;
  return written;
}

char *getenv(const char *name) {
  if (!name) return nullptr;
  const wchar_t *value = _wgetenv(zavora::Utf8ToWide(name).c_str());
  if (!value) return nullptr;
  // The answer must stay valid after the call: each value is kept as long as
  // the program runs, one copy per name and value (the environment changes
  // seldom: a setenv at the start, a test's own variables).
  static std::mutex mutex;
  static std::map<std::string, std::list<std::string>> kept;
  const std::string text = zavora::WideToUtf8(value);
  std::lock_guard<std::mutex> lock(mutex);
  std::list<std::string> &values = kept[name];
  if (values.empty() || values.back() != text) values.push_back(text);
  return values.back().data();
}

}  // extern "C"

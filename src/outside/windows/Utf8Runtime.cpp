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
// - mbrtowc, mbrlen and mbsrtowcs decode UTF-8 (to UTF-16 wchar_t). A
//   character outside the Basic Multilingual Plane needs two wchar_t, which
//   one mbrtowc result cannot give: it is refused as EILSEQ, and so is any
//   byte that is not UTF-8 (a path with such a name cannot be made rather
//   than naming another file).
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

// mbstate_t is an int here: the code point gathered so far in the low 21
// bits, the count of continuation bytes still owed in bits 24-25, and the
// smallest code point the sequence may encode (so overlong forms are
// refused) in bits 26-27 as the sequence's length.
constexpr unsigned kOwedShift = 24;
constexpr unsigned kLengthShift = 26;

std::size_t Refuse(mbstate_t *state) {
  *state = 0;
  errno = EILSEQ;
  return static_cast<std::size_t>(-1);
}

std::size_t DecodeUtf8(wchar_t *out, const char *text, std::size_t size, mbstate_t *state) {
  unsigned value = unsigned(*state) & 0x1FFFFF;
  unsigned owed = (unsigned(*state) >> kOwedShift) & 3;
  unsigned length = (unsigned(*state) >> kLengthShift) & 3;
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
    } else {
      // 0x80-0xC1: a continuation byte or an overlong two-byte lead;
      // 0xF0 and above: four bytes, beyond one wchar_t; 0xF5-0xFF: never.
      return Refuse(state);
    }
    length = owed + 1;
  }
  for (; used < size && owed > 0; ++used, --owed) {
    const unsigned char next = static_cast<unsigned char>(text[used]);
    if ((next & 0xC0) != 0x80) return Refuse(state);
    value = (value << 6) | (next & 0x3F);
  }
  if (owed > 0) {
    *state = mbstate_t(value | (owed << kOwedShift) | (length << kLengthShift));
    return static_cast<std::size_t>(-2);
  }
  // Overlong three-byte forms, and the surrogates, which UTF-8 never carries.
  if ((length == 3 && value < 0x800) || (value >= 0xD800 && value <= 0xDFFF)) return Refuse(state);
  *state = 0;
  if (out) *out = wchar_t(value);
  return value == 0 ? 0 : used;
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

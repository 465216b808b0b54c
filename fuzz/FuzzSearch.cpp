// A search over a catalogue built from the input: the first line is the
// query, the rest the catalogue. The answer must always be JSON.
#include "common/Json.hpp"
#include "store/StationSearch.hpp"

#include <cstdlib>

using namespace zavora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char *>(data), size);
  size_t newline = text.find('\n');
  std::string_view query = text.substr(0, newline);
  std::string_view catalogue = newline == std::string_view::npos ? "" : text.substr(newline + 1);
  StationIndex index(catalogue, "[{\"name\":\"x fm\",\"url\":\"u\"}]");
  for (const char *field : {"", "name", "country", "language", "tag"}) {
    std::string result = index.Search(query, field, query.substr(0, 2), std::int64_t(size % 130) - 10);
    if (!ParseJson(result)) std::abort();
  }
  return 0;
}

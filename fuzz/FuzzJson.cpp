// Whatever parses must be written back, compact and indented, as JSON that
// parses again. (Values are not compared: the parser's decimal conversion
// is not correctly rounded, so a long number may move by one last bit.)
#include "common/Json.hpp"

#include <cstdlib>

using namespace zavora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char *>(data), size);
  auto value = ParseJson(text);
  if (!value) return 0;
  auto compact = ParseJson(ToJson(*value));
  auto indented = ParseJson(ToIndentedJson(*value));
  if (!compact || !indented) std::abort();
  return 0;
}

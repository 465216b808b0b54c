/*
 * Reads record files as JSON and writes them back whole. ReadRecordFile drops a leading UTF-8 byte
 * order mark before parsing. LoadRecordObject and LoadRecordArray fall back to a default when the
 * file is missing, unparsable or holds the other kind of value.
 */
#include "suite/RecordFiles.hpp"

#include "common/Files.hpp"

#include <string_view>

namespace zavora {

std::optional<json::value> ReadRecordFile(const std::filesystem::path &path) {
  std::optional<std::string> text = ReadWholeFile(path);
  if (!text) return std::nullopt;
  std::string_view view(*text);
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  // Removed only at the very start of the file; anywhere else it reaches the parser unchanged.
  if (view.substr(0, kByteOrderMark.size()) == kByteOrderMark) view.remove_prefix(kByteOrderMark.size());
  return ParseJson(view);
}

json::object LoadRecordObject(const std::filesystem::path &path, json::object fallback) {
  std::optional<json::value> document = ReadRecordFile(path);
  if (document && document->is_object()) return std::move(document->get_object());
  return fallback;
}

json::array LoadRecordArray(const std::filesystem::path &path) {
  std::optional<json::value> document = ReadRecordFile(path);
  if (document && document->is_array()) return std::move(document->get_array());
  return {};
}

void SaveRecordFile(const std::filesystem::path &path, const json::value &document, bool private_file) {
  // A CR LF follows the last line, and the mode is 0600 for private files and 0644 otherwise.
  WriteFileAtomically(path, ToIndentedJson(document, 2, "\r\n") + "\r\n", private_file ? 0600 : 0644);
}

}  // namespace zavora

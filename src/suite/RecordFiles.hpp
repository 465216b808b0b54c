#pragma once

#include "common/Json.hpp"

#include <filesystem>
#include <optional>

// Record files: one JSON document per suite feature in the data folder.
// Readers never fail: a missing, unreadable, damaged or wrong-kind file gives
// the caller's default, which is not written back until a save. Every
// read-modify-write runs under the manager lock (the caller's duty).
namespace zavora {

// The parsed document when the file exists and holds JSON (a leading UTF-8
// byte order mark is allowed); nullopt otherwise.
std::optional<json::value> ReadRecordFile(const std::filesystem::path &path);

// The file's object, or `fallback` when it holds no object.
json::object LoadRecordObject(const std::filesystem::path &path, json::object fallback = {});
// The file's array, or an empty array when it holds no array.
json::array LoadRecordArray(const std::filesystem::path &path);

// Writes the document as JSON indented by 2 with CR LF line ends, through a
// temporary file beside it that is flushed to disk and renamed over it: a
// crash leaves the old file or the new one, never a part. A file that holds
// secrets (`private_file`) is created readable by its owner only (0600).
// Throws FileError.
void SaveRecordFile(const std::filesystem::path &path, const json::value &document, bool private_file = false);

}  // namespace zavora

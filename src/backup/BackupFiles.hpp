#pragma once

#include "common/Files.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace zavora {

struct ReplaceFileResult {
  bool ok = false;
  std::string error;  // a sentence for the user when not ok
};

// Writes `bytes` over the file at `path` (made absolute first), creating its
// folder with any missing parents. The bytes go to a temporary file beside the
// target that is flushed and renamed over it, so the target holds the old
// bytes or the new ones, never a part. Archives, restored record files and
// restored databases are written this way; the last two, like every record
// file and the store, readable by this account only (the default `access`).
// Never throws: a folder that cannot be created gives "Could not create
// directory: " + the folder, any other failure the system's own message.
ReplaceFileResult ReplaceFile(const std::filesystem::path &path, std::string_view bytes,
                              FileAccess access = FileAccess::kOwnerOnly) noexcept;

}  // namespace zavora

#pragma once

#include <filesystem>

namespace zavora {

// True when this process (its effective user and groups) may create files in
// `folder`: the folder exists, its permissions allow it and its file system
// is not mounted read-only.
bool FolderIsWritable(const std::filesystem::path &folder) noexcept;

}  // namespace zavora

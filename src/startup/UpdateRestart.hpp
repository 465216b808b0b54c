#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zavora {

// True when an update waits in `updates_dir`.
bool UpdateIsStaged(const std::filesystem::path &updates_dir);

// Installs the update staged in `updates_dir` over `exe` (checked again:
// digest and signature) and runs it in this process, with the same process id
// and `argv`. When the new program cannot be started, the previous one is put
// back and started. With `restart_anyway`, a staged update that cannot be
// installed still restarts the current program (a restart was asked for).
// Returns only when nothing was started, with the reason.
// Call only once the engine has stopped: no thread of it may run any more.
std::string RunStagedUpdate(const std::filesystem::path &updates_dir, const std::filesystem::path &exe,
                            const std::vector<std::string> &argv, bool restart_anyway);

}  // namespace zavora

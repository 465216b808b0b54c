#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// Downloads of whole files. Used by the update check: the new executable
// and the web application's shared live-shell script, both checked against
// the SHA-256 the update manifest names before they are used.
namespace zavora {

inline constexpr std::chrono::milliseconds kDownloadTimeLimit{120000};

// Fetches `url` (http or https, redirects followed) into `destination`.
// True only when the final status is below 400, the transfer completed within
// the time limit, the body is no longer than `max_bytes` (0: no bound) and the
// file is in place. The bytes go to a temporary file beside the destination
// that replaces it only on success, so a failed or stopped download never
// leaves a partial file under the destination's name. The file is readable
// by this account only (0600): a downloaded program is nobody else's to read
// or change before it is checked and installed. `ca_file` names certificates
// trusted beside the system's (see TransferRequest::ca_file).
bool DownloadFile(const std::string &url, const std::filesystem::path &destination,
                  std::chrono::milliseconds time_limit = kDownloadTimeLimit,
                  const std::function<bool()> &should_stop = {}, std::uint64_t max_bytes = 0,
                  const std::string &ca_file = {});

// The same rules, with the body kept in memory; nullopt on any failure.
std::optional<std::string> DownloadBytes(const std::string &url, std::uint64_t max_bytes,
                                         std::chrono::milliseconds time_limit = kDownloadTimeLimit,
                                         const std::function<bool()> &should_stop = {},
                                         const std::string &ca_file = {});

}  // namespace zavora

/*
 * Both functions build the same TransferRequest: redirects followed up to kWebRequestMaxRedirects,
 * plus the caller's time limit, stop check, size bound and certificates. Each accepts a result
 * only when the transfer succeeded, stayed within max_bytes and ended with a status from 200 to
 * 399. DownloadFile streams the body into an AtomicFile and commits it only after those checks
 * pass. DownloadBytes keeps the body in memory instead.
 */
#include "outside/WebDownload.hpp"

#include "common/Files.hpp"
#include "outside/HttpTransfer.hpp"
#include "outside/WebRequest.hpp"

#include <optional>

namespace zavora {

bool DownloadFile(const std::string &url, const std::filesystem::path &destination,
                  std::chrono::milliseconds time_limit, const std::function<bool()> &should_stop,
                  std::uint64_t max_bytes, const std::string &ca_file) {
  std::optional<AtomicFile> file;
  try {
    // Failing to open the temporary file gives a plain false, not an exception.
    file.emplace(destination, FileAccess::kOwnerOnly);
  } catch (const FileError &) {
    return false;
  }
  TransferRequest transfer;
  transfer.url = url;
  transfer.timeout_ms = long(time_limit.count());
  transfer.follow_redirects = true;
  transfer.max_redirects = kWebRequestMaxRedirects;
  transfer.should_stop = should_stop;
  transfer.max_bytes = max_bytes;
  transfer.ca_file = ca_file;
  // The body of an error status lands in the temporary file too and is
  // dropped with it.
  bool write_failed = false;
  // A write error is caught here, recorded in write_failed and answered with false. The flag is
  // checked after Transfer returns, so a failed write refuses the download whatever result
  // Transfer reports.
  transfer.on_data = [&](std::string_view bytes) {
    try {
      file->Write(bytes);
      return true;
    } catch (const FileError &) {
      write_failed = true;
      return false;
    }
  };
  TransferResult result = Transfer(transfer);
  // Any status from 200 to 399 passes, including a 3xx left after the redirect limit. Example: 304
  // goes on to Commit, while 404 returns false without committing.
  if (!result.ok || write_failed || result.too_large || result.status < 200 || result.status >= 400) return false;
  try {
    file->Commit();
  } catch (const FileError &) {
    return false;
  }
  std::error_code error;
  // After Commit, the destination name must hold a regular file; a file system error while
  // checking counts as false.
  return std::filesystem::is_regular_file(destination, error);
}

std::optional<std::string> DownloadBytes(const std::string &url, std::uint64_t max_bytes,
                                         std::chrono::milliseconds time_limit,
                                         const std::function<bool()> &should_stop, const std::string &ca_file) {
  TransferRequest transfer;
  transfer.url = url;
  transfer.timeout_ms = long(time_limit.count());
  transfer.follow_redirects = true;
  transfer.max_redirects = kWebRequestMaxRedirects;
  transfer.should_stop = should_stop;
  transfer.max_bytes = max_bytes;
  transfer.ca_file = ca_file;
  TransferResult result = Transfer(transfer);
  // The same acceptance rule as DownloadFile, without the write check.
  if (!result.ok || result.too_large || result.status < 200 || result.status >= 400) return std::nullopt;
  return std::move(result.body);
}

}  // namespace zavora

/*
 * Pure helpers for updates: a SHA-256 hex test, the host part of an address, and the Windows batch
 * script that swaps a staged executable into place. WindowsApplyScript screens both paths with
 * IsSafeScriptPath first, so each can be pasted between double quotes in the script text.
 */
#include "updates/UpdateRules.hpp"

#include "common/Text.hpp"

namespace zavora {

namespace {

bool IsSafeScriptPath(std::string_view path) noexcept {
  if (path.empty()) return false;
  for (char c : path) {
    const unsigned char byte = static_cast<unsigned char>(c);
    // Control bytes and DEL are refused, so a CR or LF cannot split a script line.
    if (byte < 32 || byte == 127) return false;
    if (std::string_view("\"%!^&|<>").find(c) != std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

bool IsSha256Hex(std::string_view text) noexcept {
  if (text.size() != 64) return false;
  for (char c : text)
    if (HexDigitValue(c) < 0) return false;
  return true;
}

std::string HostOfAddress(std::string_view address) {
  std::size_t scheme = address.find("://");
  if (scheme == std::string_view::npos) return std::string(address);
  address.remove_prefix(scheme + 3);
  address = address.substr(0, address.find_first_of("/?#"));
  std::size_t at = address.rfind('@');
  if (at != std::string_view::npos) address.remove_prefix(at + 1);
  if (!address.empty() && address[0] == '[') return std::string(address.substr(0, address.find(']') + 1));
  return std::string(address.substr(0, address.find(':')));
}

std::optional<std::string> WindowsApplyScript(std::string_view exe, std::string_view staged) {
  if (!IsSafeScriptPath(exe) || !IsSafeScriptPath(staged)) return std::nullopt;
  const std::string e(exe), n(staged);
  return "@echo off\r\n"
         "ping 127.0.0.1 -n 3 > nul\r\n"
         "move /Y \"" + e + "\" \"" + e + ".bak\" > nul 2>&1\r\n"
         "move /Y \"" + n + "\" \"" + e + "\" > nul\r\n"
         "start \"\" \"" + e + "\"\r\n"
         "del \"%~f0\"\r\n";
}

}  // namespace zavora

/*
 * Protects the stored backup password with AES-256-GCM under a per-user key file. LoadKey reads
 * the key through ReadKeyFile. When asked, it makes the key with CreateKeyFile and reads it back,
 * so callers use whichever key was published first. Protect puts a fresh nonce before the sealed
 * text and Base64-encodes both after the prefix. Reveal reverses this and turns any failure into
 * an empty password.
 */
#include "backup/BackupPassword.hpp"

#include "common/Files.hpp"
#include "common/Hex.hpp"
#include "common/Log.hpp"
#include "common/Text.hpp"
#include "outside/Base64.hpp"
#include "outside/Crypto.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace zavora {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kKeyBytes = Aes256Gcm::kKeyBytes;
constexpr std::size_t kNonceBytes = Aes256Gcm::kNonceBytes;
constexpr std::size_t kTagBytes = Aes256Gcm::kTagBytes;
// Ties a protected text to its use: it cannot be passed off as another one.
constexpr std::string_view kAssociatedData = "zavora backup password";

// Accepts exactly 64 lower-case hex digits after trimming; upper-case or any other character
// rejects the key. Each pair fills one byte, high digit first: "0a" gives 10.
std::optional<std::string> DecodeHexKey(std::string_view text) {
  text = TrimView(text);
  if (text.size() != 2 * kKeyBytes) return std::nullopt;
  std::string key(kKeyBytes, '\0');
  for (std::size_t i = 0; i < kKeyBytes; ++i) {
    unsigned value = 0;
    for (int half = 0; half < 2; ++half) {
      char c = text[2 * i + half];
      int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (digit < 0) return std::nullopt;
      value = value << 4 | unsigned(digit);
    }
    key[i] = char(value);
  }
  return key;
}

// Reads the key file when it belongs to this user, taking away any access
// that others were given to it.
std::optional<std::string> ReadKeyFile(const fs::path &path) {
  // O_NOFOLLOW makes the open fail on a symbolic link, so a link at the key path gives no key.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.Valid()) return std::nullopt;
  struct stat info {};
  // A file that is not a regular file also gives no key.
  if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) return std::nullopt;
  if ((info.st_mode & 077) != 0) ::fchmod(fd.Get(), 0600);
  char buffer[256];
  // A single read of at most 256 bytes. The 65-byte key text fits, and a longer file fails the
  // length check.
  ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
  if (n <= 0) return std::nullopt;
  std::optional<std::string> key = DecodeHexKey(std::string_view(buffer, std::size_t(n)));
  SecureErase(buffer, sizeof buffer);
  return key;
}

// Publishes a new key: written in full to a private temporary file, then
// linked under the key's name, which fails when another thread or process got
// there first (its key is then the one used).
void CreateKeyFile(const fs::path &folder, const fs::path &path) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    fs::create_directories(folder, error);
    ::chmod(folder.c_str(), 0700);
  }
  fs::path temp = path;
  // A random suffix together with O_EXCL keeps two creators from writing into the same temporary
  // file.
  temp += ".tmp-" + HexEncode(RandomBytes(6));
  {
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.Valid())
      throw std::runtime_error("Could not create the backup password key in " + folder.string() + ": " +
                               std::strerror(errno));
    std::string text = HexEncode(RandomBytes(kKeyBytes)) + "\n";
    // The fsync comes before linking, so the key's name never points at a partly written key.
    bool written = ::write(fd.Get(), text.data(), text.size()) == ssize_t(text.size()) && ::fsync(fd.Get()) == 0;
    SecureErase(text);
    if (!written) {
      ::unlink(temp.c_str());
      throw std::runtime_error("Could not write the backup password key: " + std::string(std::strerror(errno)));
    }
  }
  int linked = ::link(temp.c_str(), path.c_str());
  // errno is saved before unlink can overwrite it, and the temporary name is removed whatever link
  // returned.
  int link_errno = errno;
  ::unlink(temp.c_str());
  if (linked != 0 && link_errno != EEXIST)
    throw std::runtime_error("Could not store the backup password key: " + std::string(std::strerror(link_errno)));
}

}  // namespace

BackupPassword::BackupPassword(fs::path key_folder)
    : key_folder_(key_folder.empty() ? DefaultKeyFolder() : std::move(key_folder)) {}

fs::path BackupPassword::DefaultKeyFolder() {
  const char *config = std::getenv("XDG_CONFIG_HOME");
  // XDG_CONFIG_HOME counts only when it is absolute; a relative value falls through to the home
  // folder.
  if (config && *config == '/') return fs::path(config) / "zavora-suite";
  const char *home = std::getenv("HOME");
  std::string home_text = home && *home ? home : "";
  if (home_text.empty())
    if (const passwd *entry = ::getpwuid(::geteuid()); entry && entry->pw_dir) home_text = entry->pw_dir;
  if (home_text.empty()) home_text = "/tmp";
  return fs::path(home_text) / ".config" / "zavora-suite";
}

std::optional<std::string> BackupPassword::LoadKey(bool create) const {
  fs::path path = KeyFile();
  if (std::optional<std::string> key = ReadKeyFile(path)) return key;
  if (!create) return std::nullopt;
  std::error_code error;
  // Something exists at the path, even a dangling link (seen through symlink_status), but it could
  // not be read as a key. It is not replaced.
  if (fs::exists(fs::symlink_status(path, error)))
    throw std::runtime_error("The backup password key " + path.string() + " cannot be read.");
  CreateKeyFile(key_folder_, path);
  if (std::optional<std::string> key = ReadKeyFile(path)) return key;
  throw std::runtime_error("The backup password key " + path.string() + " cannot be read.");
}

std::string BackupPassword::Protect(std::string_view password) const {
  if (password.empty()) return "";
  // LoadKey(true) either returns a key or throws, so the dereference always has a value.
  std::string key = *LoadKey(true);
  std::string sealed;
  try {
    // Each call uses a fresh nonce, stored in front of the sealed text so that Reveal can split it
    // off.
    std::string nonce = RandomBytes(kNonceBytes);
    sealed = nonce + Aes256Gcm().Seal(key, nonce, kAssociatedData, password);
  } catch (const CryptoError &) {
    SecureErase(key);
    throw std::runtime_error("The backup password could not be protected.");
  }
  SecureErase(key);
  return std::string(kPrefix) + Base64Encode(sealed);
}

std::string BackupPassword::Reveal(std::string_view stored) const noexcept {
  try {
    if (!StartsWith(stored, kPrefix)) return std::string(stored);
    std::optional<std::string> sealed = Base64Decode(stored.substr(kPrefix.size()));
    // Fewer than 28 bytes cannot hold a 12-byte nonce and a 16-byte tag.
    if (!sealed || sealed->size() < kNonceBytes + kTagBytes) return "";
    // create is false, so reading never makes a key; without one, the stored password reads as
    // empty.
    std::optional<std::string> key = LoadKey(false);
    if (!key) return "";

    std::string_view nonce = std::string_view(*sealed).substr(0, kNonceBytes);
    std::optional<std::string> password;
    try {
      // A CryptoError from Open is caught here, which leaves password empty and the result "".
      password = Aes256Gcm().Open(*key, nonce, kAssociatedData, std::string_view(*sealed).substr(kNonceBytes));
    } catch (const CryptoError &) {
    }
    SecureErase(*key);
    return password.value_or("");
  } catch (...) {
    LogCurrentException(LogLevel::kWarning, "backup", "Opening the stored backup password");
    return "";
  }
}

}  // namespace zavora

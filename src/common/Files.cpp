/*
 * Owns file descriptors through UniqueFd, reads whole regular files or maps them read-only, and
 * tells file versions apart by their stat fields. AtomicFile writes a uniquely named temporary
 * beside its target; Commit flushes it, renames it over the target and flushes the folder, and the
 * destructor removes a temporary that was never committed. ReadWholeFile and MappedFile::Open both
 * open through OpenForReading, so neither accepts anything but a regular file.
 */
#include "common/Files.hpp"

#include "common/Hex.hpp"
#include "common/Log.hpp"

#include <cerrno>
#include <cstring>
#include <random>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zavora {

UniqueFd &UniqueFd::operator=(UniqueFd &&other) noexcept {
  // Without this check, Reset would close the very descriptor that Release then hands back to this
  // object.
  if (this != &other) {
    Reset();
    fd_ = other.Release();
  }
  return *this;
}

UniqueFd::~UniqueFd() { Reset(); }

int UniqueFd::Release() noexcept {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::Reset() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::optional<UniqueFd> OpenForReading(const fs::path &path, std::uint64_t *size) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return std::nullopt;
  struct stat st {};
  // fstat on the open descriptor checks the file actually opened, so a directory, FIFO or device
  // is refused and closed here.
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (size) *size = std::uint64_t(st.st_size);
  return fd;
}

std::shared_ptr<const MappedFile> MappedFile::Open(const fs::path &path) noexcept {
  std::uint64_t size = 0;
  auto fd = OpenForReading(path, &size);
  // mmap cannot map zero bytes, and the SIZE_MAX test keeps the size_t casts below from
  // truncating.
  if (!fd || size == 0 || size > SIZE_MAX) return nullptr;
  void *data = ::mmap(nullptr, size_t(size), PROT_READ, MAP_PRIVATE, fd->Get(), 0);
  if (data == MAP_FAILED) return nullptr;
  // The descriptor closes when Open returns while the mapping stays usable; if the allocation
  // throws, the mapping is undone so it does not leak.
  try {
    return std::shared_ptr<const MappedFile>(new MappedFile(data, size_t(size)));
  } catch (...) {
    LogCurrentException(LogLevel::kWarning, "files", "Mapping " + path.string());
    ::munmap(data, size_t(size));
    return nullptr;
  }
}

MappedFile::~MappedFile() { ::munmap(data_, size_); }

std::optional<FileIdentity> IdentifyFile(const fs::path &path) noexcept {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  FileIdentity identity;
  identity.device = std::uint64_t(info.st_dev);
  identity.inode = std::uint64_t(info.st_ino);
  identity.size = std::uint64_t(info.st_size);
  identity.modified_ns = std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  return identity;
}

std::optional<std::string> ReadWholeFile(const fs::path &path) {
  std::uint64_t size = 0;
  auto fd = OpenForReading(path, &size);
  if (!fd) return std::nullopt;
  std::string out;
  // The size is only a hint: reading goes on until read returns 0, so a file that grew after fstat
  // is still read whole.
  out.reserve(size_t(size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd->Get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, size_t(n));
  }
  return out;
}

static std::string ErrnoText() { return std::strerror(errno); }

namespace {

constexpr std::size_t kTemporaryRandomBytes = 6;
constexpr std::string_view kTemporarySuffix = ".tmp";

// Random bytes for a temporary's name. They only keep concurrent writers
// apart (O_EXCL refuses a clash), so the standard library's
// non-deterministic source is enough.
std::string TemporaryNameBytes() {
  std::random_device source;
  std::string bytes;
  while (bytes.size() < kTemporaryRandomBytes) {
    unsigned value = source();
    // Each draw gives up to four bytes, lowest first, so six bytes take two draws.
    for (int i = 0; i < 4 && bytes.size() < kTemporaryRandomBytes; ++i, value >>= 8) bytes += char(value & 0xFF);
  }
  return bytes;
}

}  // namespace

bool AtomicFile::IsTemporaryName(std::string_view name) noexcept {
  constexpr std::size_t hex_digits = 2 * kTemporaryRandomBytes;
  // With six random bytes the tail is 1 + 12 + 4 = 17 characters, as in "a.json.0123456789ab.tmp";
  // the name must be longer so a target name precedes it, and only lower-case digits pass, as
  // HexEncode writes them.
  constexpr std::size_t tail = 1 + hex_digits + kTemporarySuffix.size();
  if (name.size() <= tail || name.substr(name.size() - kTemporarySuffix.size()) != kTemporarySuffix) return false;
  if (name[name.size() - tail] != '.') return false;
  for (char c : name.substr(name.size() - tail + 1, hex_digits))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool CreatePrivateFolder(const fs::path &folder) noexcept {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return false;
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
  return !error;
}

AtomicFile::AtomicFile(fs::path target, FileAccess access) : target_(std::move(target)) {
  temp_ = target_;
  temp_ += "." + HexEncode(TemporaryNameBytes()) + std::string(kTemporarySuffix);
  const mode_t mode = access == FileAccess::kOwnerOnly ? 0600 : 0644;
  // O_EXCL makes a name clash fail instead of writing into another writer's temporary; the mode is
  // still reduced by the umask.
  fd_ = UniqueFd(::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!fd_.Valid())
    throw FileError("Could not create " + temp_.filename().string() + ": " + ErrnoText());
}

AtomicFile::~AtomicFile() {
  if (!committed_) {
    fd_.Reset();
    ::unlink(temp_.c_str());
  }
}

void AtomicFile::Write(std::string_view bytes) {
  // write may accept fewer bytes than given, so the loop resumes from there and counts each part
  // in written_.
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_.Get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError("Could not write " + target_.filename().string() + ": " + ErrnoText());
    }
    bytes.remove_prefix(size_t(n));
    written_ += std::uint64_t(n);
  }
}

void AtomicFile::StartWriteBack() noexcept { ::sync_file_range(fd_.Get(), 0, 0, SYNC_FILE_RANGE_WRITE); }

void AtomicFile::Commit() {
  // Flushed and closed once; a commit whose rename failed may be tried again.
  if (fd_.Valid()) {
    // The data must reach the disk before the rename points the target name at it, or a crash
    // could leave a partial target.
    if (::fsync(fd_.Get()) != 0)
      throw FileError("Could not flush " + target_.filename().string() + ": " + ErrnoText());
    fd_.Reset();
  }
  if (::rename(temp_.c_str(), target_.c_str()) != 0)
    throw FileError("Could not replace " + target_.filename().string() + ": " + ErrnoText());
  // Set straight after the rename so the destructor no longer unlinks; a failing folder flush
  // below does not undo the commit.
  committed_ = true;
  fs::path folder = target_.parent_path();
  // A bare relative target has an empty parent, so "." is flushed, making the rename itself
  // durable.
  UniqueFd dir(::open((folder.empty() ? fs::path(".") : folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Valid()) ::fsync(dir.Get());
}

void WriteFileAtomically(const fs::path &path, std::string_view bytes, FileAccess access) {
  // If Write or Commit throws, the destructor of file removes the temporary.
  AtomicFile file(path, access);
  file.Write(bytes);
  file.Commit();
}

std::optional<fs::path> FileInFolder(const fs::path &folder, std::string_view name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return std::nullopt;
  for (char c : name) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b < 32 || b == 127 || c == '/' || c == '\\') return std::nullopt;
  }
  return folder / fs::path(std::string(name));
}

}  // namespace zavora

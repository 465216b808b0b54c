#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// Files that must not be lost, and paths built from outside input.
namespace zavora {

namespace fs = std::filesystem;

class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Owner of one file descriptor; closes it on destruction.
class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd &&other) noexcept : fd_(other.Release()) {}
  UniqueFd &operator=(UniqueFd &&other) noexcept;
  UniqueFd(const UniqueFd &) = delete;
  UniqueFd &operator=(const UniqueFd &) = delete;
  ~UniqueFd();

  int Get() const noexcept { return fd_; }
  bool Valid() const noexcept { return fd_ >= 0; }
  int Release() noexcept;
  void Reset() noexcept;

 private:
  int fd_ = -1;
};

// Opens a regular file for reading; nullopt when it is missing, not a regular
// file or cannot be opened. `size` receives its length.
std::optional<UniqueFd> OpenForReading(const fs::path &path, std::uint64_t *size = nullptr);

// The whole file, or nullopt when it cannot be read.
std::optional<std::string> ReadWholeFile(const fs::path &path);

// A regular file mapped read-only into memory. The mapping stays whole when
// the file is later replaced by a rename or removed; files are only ever
// replaced that way here, never written in place.
class MappedFile {
 public:
  // nullptr when the file is missing, empty, not a regular file or cannot be
  // mapped.
  static std::shared_ptr<const MappedFile> Open(const fs::path &path) noexcept;
  MappedFile(const MappedFile &) = delete;
  MappedFile &operator=(const MappedFile &) = delete;
  ~MappedFile();
  std::string_view Bytes() const noexcept { return {static_cast<const char *>(data_), size_}; }

 private:
  MappedFile(void *data, size_t size) : data_(data), size_(size) {}
  void *data_;
  size_t size_;
};

// What tells one version of a file from the next: device, inode, size and
// modification time to the nanosecond. A file replaced by a rename gets a new
// inode, so a cache keyed on this sees every atomic write.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileIdentity &) const = default;
};
// The identity of a file, or nullopt when it does not exist or cannot be read.
std::optional<FileIdentity> IdentifyFile(const fs::path &path) noexcept;

// Who may read a file written here: everybody (0644, less the umask), or only
// this account (0600), for the records, the database and anything else that
// holds the business's data.
enum class FileAccess { kShared, kOwnerOnly };

// Creates the folder and its parents, and makes the folder itself readable
// only by this account (0700), also when it already existed. False when it
// could not be created or restricted; never throws (a folder that is not
// there shows up as a failed write later).
bool CreatePrivateFolder(const fs::path &folder) noexcept;

// A file written beside its target under a unique temporary name
// ("<target>.<12 hex digits>.tmp") and moved over the target by Commit (after
// fsync), so readers, crashes and a concurrent writer of the same target see
// either the old or a whole new file, never half of one. The destructor
// removes an uncommitted temporary.
class AtomicFile {
 public:
  // True for a name of the form AtomicFile gives its temporaries, so that
  // leftovers of a crash can be recognised and removed.
  static bool IsTemporaryName(std::string_view file_name) noexcept;

  // Throws FileError when the temporary cannot be created. The new file
  // replaces the target with the mode `access` gives, whatever the old mode.
  explicit AtomicFile(fs::path target, FileAccess access = FileAccess::kShared);
  AtomicFile(const AtomicFile &) = delete;
  AtomicFile &operator=(const AtomicFile &) = delete;
  ~AtomicFile();

  // Throws FileError on error.
  void Write(std::string_view bytes);
  // Starts writing what was written so far to the disk without waiting for
  // it, so that a long file's Commit has little left to flush (Linux; a
  // no-op elsewhere). Never throws.
  void StartWriteBack() noexcept;
  // fsync, rename over the target, fsync the folder. Throws FileError on error.
  void Commit();
  std::uint64_t BytesWritten() const noexcept { return written_; }
  const fs::path &TemporaryPath() const noexcept { return temp_; }

 private:
  fs::path target_;
  fs::path temp_;
  UniqueFd fd_;
  std::uint64_t written_ = 0;
  bool committed_ = false;
};

// Writes the whole file atomically. Throws FileError on error.
void WriteFileAtomically(const fs::path &path, std::string_view bytes, FileAccess access = FileAccess::kShared);

// Joins a single file name from outside input to a folder. nullopt when the
// name is empty, ".", "..", holds a separator, a NUL byte or a control
// character, or is longer than 255 bytes.
std::optional<fs::path> FileInFolder(const fs::path &folder, std::string_view name);

}  // namespace zavora

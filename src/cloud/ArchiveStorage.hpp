#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

// Where archive bytes live, behind the records of CloudStore: the seam an
// upload writes through and a download reads through. ArchiveFolder keeps
// them as files in the data folder; another storage may keep them elsewhere.
// An archive is listed only by its record in the store, which is added after
// the writer's Commit: the bytes of a listed archive are always whole.
//
// Implementations are called from the HTTP server's connection threads, any
// number at once, each archive id by one caller at a time.
namespace zavora::cloud {

// One new archive's bytes, written in order as an upload is decoded.
class ArchiveWriter {
 public:
  // Without Commit, everything written is dropped.
  virtual ~ArchiveWriter() = default;
  // Throws FileError (or the storage's own std::runtime_error) on error.
  virtual void Write(std::string_view bytes) = 0;
  // Makes the bytes durable and readable under their id. Throws as Write.
  virtual void Commit() = 0;
};

// A stored archive's bytes from the start: up to `max` bytes a call, 0 at
// the end. Throws FileError when the bytes cannot be read.
using ArchiveReader = std::function<std::size_t(char *buf, std::size_t max)>;

class ArchiveStorage {
 public:
  virtual ~ArchiveStorage() = default;
  // A new archive under `id` (an IsArchiveId id). Throws FileError.
  virtual std::unique_ptr<ArchiveWriter> Begin(std::string_view id) const = 0;
  // The committed bytes of `id`; nullopt when there are none.
  virtual std::optional<ArchiveReader> Open(std::string_view id) const = 0;
  // Removes an archive's bytes; true when they are gone. Never throws.
  virtual bool Remove(std::string_view id) const noexcept = 0;
  // Removes whatever an upload stopped mid-way left behind (uncommitted
  // bytes, or committed ones whose id is not in `listed`). Answers how many
  // archives' bytes were removed. Never throws.
  virtual std::size_t Sweep(const std::set<std::string, std::less<>> &listed) const noexcept = 0;
};

}  // namespace zavora::cloud

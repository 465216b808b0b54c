#pragma once

#include "common/HttpMessage.hpp"

#include <filesystem>
#include <string>
#include <string_view>

// The offline audio of the media folder: downloads from the web, uploads
// from the user interface, and the listing, serving and deleting of its
// files. Every name taken from a request passes through SafeMediaName, so a
// request can only name a file directly inside the folder. Holds no lock:
// each download and upload writes its own temporary file ("<name>.<random>
// .tmp", never listed) and renames it over the target, the last one winning.
namespace zavora {

class OfflineFiles {
 public:
  explicit OfflineFiles(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // Removes temporary files that a download or upload left when the engine
  // stopped during it. Called before any request is served.
  void RemoveStaleTemporaries() const;

  // GET "/api/media/file/" + name (`name` already URL-decoded).
  void Serve(std::string_view name, const HttpRequest &request, HttpResponse &response) const;
  // DELETE "/api/media/file/" + name and POST "/api/media/delete": always ok.
  void Delete(std::string_view name, HttpResponse &response) const;
  // GET "/api/media/files".
  void List(HttpResponse &response) const;
  // POST "/api/media/download" with the body members. `id` is nullopt when
  // the body has none. Blocks for at most the download profile's time limit.
  // Throws FileError when the media folder cannot be written.
  void Download(const std::string &url, const std::string &ext, const std::string *id,
                const std::string &file_name, HttpResponse &response) const;
  // POST "/api/media/upload". Throws FileError when the file cannot be written.
  void Upload(const std::string &data_base64, const std::string &file_name, HttpResponse &response) const;
  // The same for a body kept in a file: "dataBase64" is decoded straight
  // into the saved file, never held whole. Throws FileError.
  void Upload(const SpooledBody &body, HttpResponse &response) const;

  const std::filesystem::path &Folder() const noexcept { return folder_; }

 private:
  std::filesystem::path folder_;
};

// "/api/media/file/" + name: where the offline routes serve a file.
std::string OfflineFileUrl(std::string_view name);

}  // namespace zavora

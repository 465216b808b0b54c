#include "media/TSharedMediaManager.hpp"

#include "common/Files.hpp"
#include "common/Json.hpp"
#include "common/Text.hpp"
#include "common/Url.hpp"
#include "media/AudioFileServer.hpp"
#include "media/MediaText.hpp"
#include "media/StreamAndFeed.hpp"
#include "outside/FolderDialog.hpp"

#include <system_error>

namespace zavora {

namespace {

constexpr std::string_view kMediaPrefix = "/api/media/";
constexpr const char *kNotAvailable = "{\"ok\":false,\"error\":\"Media action is not available.\"}";
constexpr const char *kCancelled = "{\"ok\":false,\"cancelled\":true}";
constexpr const char *kFolderNotFound =
    "{\"ok\":false,\"error\":\"That folder could not be found on this device.\",\"tracks\":[]}";
constexpr const char *kTrackNotFound =
    "{\"ok\":false,\"error\":\"Local track could not be found. Re-scan your music folder.\"}";
constexpr std::string_view kMusicDialogTitle = "Choose your Music folder";

std::filesystem::path CreateFolder(const std::filesystem::path &folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error || !std::filesystem::is_directory(folder))
    throw FileError("Could not create the folder " + folder.string() + ": " + error.message());
  return folder;
}

// A query value with blanks and control characters around it removed.
std::string QueryText(const HttpRequest &request, std::string_view name) {
  return Trim(QueryParam(request.query, name));
}

// A body member as trimmed text; a missing member or one of another type
// gives the fallback.
std::string BodyText(const json::object &body, std::string_view name, std::string_view fallback = {}) {
  return Trim(JsonString(body, name, fallback));
}

}  // namespace

TSharedMediaManager::TSharedMediaManager(std::filesystem::path app_dir)
    : TSharedMediaManager(std::move(app_dir), Options{}) {}

TSharedMediaManager::TSharedMediaManager(std::filesystem::path app_dir, Options options)
    : options_(std::move(options)),
      media_dir_(CreateFolder(app_dir / "data" / "media")),
      icon_dir_(CreateFolder(app_dir / "data" / "icon_cache")),
      icons_(icon_dir_),
      offline_(media_dir_),
      recorder_(media_dir_),
      relay_(options_.relay) {
  offline_.RemoveStaleTemporaries();
}

TSharedMediaManager::~TSharedMediaManager() = default;

bool TSharedMediaManager::HandleRequest(const HttpRequest &request, HttpResponse &response) {
  if (!StartsWith(request.path, kMediaPrefix)) return false;
  try {
    Route(UpperAscii(request.method), request.path, request, response);
  } catch (const std::exception &error) {
    response = HttpResponse();
    ReplyJson(response, 500, ErrorBody(error.what()));
  } catch (...) {
    response = HttpResponse();
    ReplyJson(response, 500, ErrorBody("Media request failed."));
  }
  return true;
}

void TSharedMediaManager::Route(const std::string &method, const std::string &path, const HttpRequest &request,
                                HttpResponse &response) {
  if (method == "GET") {
    if (path == "/api/media/fetch") return ServeFeed(QueryText(request, "url"), response);
    if (path == "/api/media/icon") return icons_.Serve(QueryText(request, "url"), response);
    if (path == "/api/media/stream") return ServeStreamRedirect(QueryText(request, "url"), response);
    if (path == "/api/media/relay") return relay_.ServeRelay(request, response);
    if (path == "/api/media/now-playing") return relay_.ServeNowPlaying(request, response);
    if (path == "/api/media/now-playing/events") return relay_.ServeNowPlayingEvents(request, response);
    if (StartsWith(path, kMediaFileRoute))
      return offline_.Serve(UrlDecode(std::string_view(path).substr(kMediaFileRoute.size())), request, response);
    if (StartsWith(path, kMediaLocalRoute)) {
      std::string id = Trim(std::string_view(path).substr(kMediaLocalRoute.size()));
      std::optional<std::filesystem::path> file = library_.Find(id);
      std::error_code error;
      if (!file || !std::filesystem::exists(*file, error)) return ReplyJson(response, 404, kTrackNotFound);
      return ServeAudioFile(*file, request, response);
    }
    if (path == "/api/media/files") return offline_.List(response);
  }
  if (method == "DELETE" && StartsWith(path, kMediaFileRoute))
    return offline_.Delete(UrlDecode(std::string_view(path).substr(kMediaFileRoute.size())), response);
  if (method == "GET" && path == "/api/media/record/status") return recorder_.Status(response);

  if (method == "POST") {
    const json::object body = ParseObjectOrEmpty(request.body);
    if (path == "/api/media/delete") return offline_.Delete(JsonString(body, "fileName"), response);
    if (path == "/api/media/download") {
      std::optional<std::string> id;
      if (const json::value *member = JsonMember(body, "id"); member && member->is_string())
        id = std::string(member->as_string());
      std::string file_name = JsonString(body, "fileName", "audio");
      return offline_.Download(BodyText(body, "url"), BodyText(body, "ext", "mp3"), id ? &*id : nullptr,
                               file_name, response);
    }
    if (path == "/api/media/upload")
      return offline_.Upload(JsonString(body, "dataBase64"), JsonString(body, "fileName", "imported_track.mp3"),
                             response);
    if (path == "/api/media/record/start")
      return recorder_.Start(BodyText(body, "url"), BodyText(body, "station", "Live Radio"),
                             BodyText(body, "ext", "mp3"), response);
    if (path == "/api/media/record/stop") return recorder_.Stop(response);
    if (path == "/api/media/pick-folder") return PickFolder(response);
    if (path == "/api/media/scan-folder") return ScanFolder(BodyText(body, "folder"), response);
  }
  ReplyJson(response, 404, kNotAvailable);
}

void TSharedMediaManager::PickFolder(HttpResponse &response) {
  std::optional<std::string> folder;
  if (options_.pick_folder) {
    folder = options_.pick_folder();
  } else {
    FolderDialogRequest dialog;
    dialog.title = std::string(kMusicDialogTitle);
    folder = zavora::PickFolder(dialog);
  }
  if (!folder || Trim(*folder).empty()) return ReplyJson(response, 200, kCancelled);
  ReplyJson(response, 200, "{\"ok\":true,\"folder\":" + JsonQuote(Trim(*folder)) + "}");
}

void TSharedMediaManager::ScanFolder(const std::string &folder, HttpResponse &response) {
  std::string used = folder.empty() ? DefaultMusicFolder(options_.home).string() : folder;
  std::optional<MusicLibrary::ScanResult> scanned = library_.Scan(used);
  if (!scanned) return ReplyJson(response, 200, kFolderNotFound);
  ReplyJson(response, 200,
            "{\"ok\":true,\"folder\":" + JsonQuote(used) + ",\"count\":" + std::to_string(scanned->count) +
                ",\"tracks\":" + scanned->tracks_json + "}");
}

}  // namespace zavora

/*
 * Builds the media features on a data root. The constructor creates the media and icon-cache
 * folders, hands them to the icon cache, the offline store and the recorder, and then calls
 * RemoveStaleTemporaries on the offline store. AddRoutes registers the /api/media/ routes, each a
 * thin lambda that trims query or body values and forwards them to one of those parts, to the
 * relay, the library, or the feed and redirect functions. Any other path under the prefix gets a
 * not-found answer. ScanFolder fills the music library that ServeLocalTrack reads.
 */
#include "media/TSharedMediaManager.hpp"

#include "common/AppFolders.hpp"
#include "common/Files.hpp"
#include "common/Json.hpp"
#include "common/Text.hpp"
#include "common/Url.hpp"
#include "media/AudioFileServer.hpp"
#include "media/MediaText.hpp"
#include "media/StreamAndFeed.hpp"
#include "outside/FolderDialog.hpp"

#include <algorithm>
#include <system_error>

namespace zavora {

namespace {

constexpr std::string_view kMediaPrefix = "/api/media/";
constexpr std::string_view kNotAvailable = "Media action is not available.";
constexpr const char *kCancelled = "{\"ok\":false,\"cancelled\":true}";
constexpr std::string_view kFolderNotFound = "That folder could not be found on this device.";
constexpr std::string_view kTrackNotFound = "Local track could not be found. Re-scan your music folder.";
constexpr std::string_view kMusicDialogTitle = "Choose your Music folder";

std::filesystem::path CreateFolder(const std::filesystem::path &folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // Both the error code and is_directory are checked, so a path that does not end up as a folder
  // throws FileError even when no error code was set.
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

TSharedMediaManager::TSharedMediaManager(std::filesystem::path data_root)
    : TSharedMediaManager(std::move(data_root), Options{}) {}

// These initialisers depend on earlier members: relay_ reads options_.relay, and icons_, offline_
// and recorder_ take the folders. This holds only while the members are declared in this order,
// since C++ initialises members in declaration order.
TSharedMediaManager::TSharedMediaManager(std::filesystem::path data_root, Options options)
    : options_(std::move(options)),
      media_dir_(CreateFolder(data_root / kDataFolderName / "media")),
      icon_dir_(CreateFolder(data_root / kDataFolderName / "icon_cache")),
      icons_(icon_dir_),
      offline_(media_dir_),
      recorder_(media_dir_),
      relay_(options_.relay) {
  offline_.RemoveStaleTemporaries();
}

TSharedMediaManager::~TSharedMediaManager() = default;

void TSharedMediaManager::AddRoutes(RouteTable &routes) {
  using Request = const HttpRequest &;
  using Response = HttpResponse &;
  routes.Add("GET", "/api/media/fetch", Permission::kAny,
             [](Request q, Response r) { ServeFeed(QueryText(q, "url"), r); });
  routes.Add("GET", "/api/media/icon", Permission::kAny,
             [this](Request q, Response r) { icons_.Serve(QueryText(q, "url"), r); });
  routes.Add("GET", "/api/media/stream", Permission::kAny,
             [](Request q, Response r) { ServeStreamRedirect(QueryText(q, "url"), r); });
  routes.Add("GET", "/api/media/relay", Permission::kAny, [this](Request q, Response r) { relay_.ServeRelay(q, r); });
  routes.Add("GET", "/api/media/now-playing", Permission::kAny,
             [this](Request q, Response r) { relay_.ServeNowPlaying(q, r); });
  routes.Add("GET", "/api/media/now-playing/events", Permission::kAny,
             [this](Request q, Response r) { relay_.ServeNowPlayingEvents(q, r); });
  // The path after kMediaFileRoute is URL-decoded into a file name. Local track ids below are only
  // trimmed, not decoded.
  routes.AddPrefix("GET", std::string(kMediaFileRoute), Permission::kAny, [this](Request q, Response r) {
    offline_.Serve(UrlDecode(std::string_view(q.path).substr(kMediaFileRoute.size())), q, r);
  });
  routes.AddPrefix("GET", std::string(kMediaLocalRoute), Permission::kAny, [this](Request q, Response r) {
    ServeLocalTrack(Trim(std::string_view(q.path).substr(kMediaLocalRoute.size())), q, r);
  });
  routes.Add("GET", "/api/media/files", Permission::kAny, [this](Request, Response r) { offline_.List(r); });
  // This DELETE route needs kDelete, while POST /api/media/delete reaches the same offline_.Delete
  // with only kCreateOrEdit.
  routes.AddPrefix("DELETE", std::string(kMediaFileRoute), Permission::kDelete, [this](Request q, Response r) {
    offline_.Delete(UrlDecode(std::string_view(q.path).substr(kMediaFileRoute.size())), r);
  });
  routes.Add("GET", "/api/media/record/status", Permission::kAny,
             [this](Request, Response r) { recorder_.Status(r); });

  // add_post wraps a handler so it receives the request body run through ParseObjectOrEmpty
  // instead of the raw request.
  auto add_post = [&](const char *path, Permission permission,
                      std::function<void(const json::object &, HttpResponse &)> handler) {
    routes.Add("POST", path, permission, [handler = std::move(handler)](Request q, Response r) {
      handler(ParseObjectOrEmpty(q.body), r);
    });
  };
  add_post("/api/media/delete", Permission::kCreateOrEdit,
           [this](const json::object &body, Response r) { offline_.Delete(JsonString(body, "fileName"), r); });
  add_post("/api/media/download", Permission::kCreateOrEdit, [this](const json::object &body, Response r) {
    std::optional<std::string> id;
    // id is passed only when the member is a JSON string, otherwise nullptr. fileName, unlike url
    // and ext, is not trimmed and falls back to "audio".
    if (const json::value *member = JsonMember(body, "id"); member && member->is_string())
      id = std::string(member->as_string());
    std::string file_name = JsonString(body, "fileName", "audio");
    offline_.Download(BodyText(body, "url"), BodyText(body, "ext", "mp3"), id ? &*id : nullptr, file_name, r);
  });
  // Upload is registered directly rather than through add_post, because its body may arrive
  // spooled instead of in q.body. The SetMaxBody call lets this one route accept up to
  // kLargeMaxBody.
  routes.Add("POST", "/api/media/upload", Permission::kCreateOrEdit, [this](Request q, Response r) {
    if (q.spooled_body) return offline_.Upload(*q.spooled_body, r);
    json::object body = ParseObjectOrEmpty(q.body);
    offline_.Upload(JsonString(body, "dataBase64"), JsonString(body, "fileName", "imported_track.mp3"), r);
  });
  routes.SetMaxBody("POST", "/api/media/upload", kLargeMaxBody, LargeBody::kSpooled);
  add_post("/api/media/record/start", Permission::kCreateOrEdit, [this](const json::object &body, Response r) {
    // overlapSecs defaults to 2 and is clamped to the range 0 to kMaxOverlapSecs before the int
    // cast, so a huge or negative value cannot overflow the int.
    RecordingRequest request{BodyText(body, "url"), BodyText(body, "station", "Live Radio"),
                             BodyText(body, "ext", "mp3"), JsonBool(body, "splitByTrack"),
                             int(std::clamp<std::int64_t>(JsonInt(body, "overlapSecs", 2), 0,
                                                          LiveRecorder::kMaxOverlapSecs))};
    recorder_.Start(request, r);
  });
  add_post("/api/media/record/stop", Permission::kCreateOrEdit,
           [this](const json::object &, Response r) { recorder_.Stop(r); });
  add_post("/api/media/pick-folder", Permission::kCreateOrEdit,
           [this](const json::object &, Response r) { PickFolder(r); });
  add_post("/api/media/scan-folder", Permission::kAny,
           [this](const json::object &body, Response r) { ScanFolder(BodyText(body, "folder"), r); });
  routes.SetNotFound(std::string(kMediaPrefix), std::string(kNotAvailable));
}

void TSharedMediaManager::ServeLocalTrack(const std::string &id, const HttpRequest &request,
                                          HttpResponse &response) {
  std::optional<std::filesystem::path> file = library_.Find(id);
  std::error_code error;
  // A library track whose file has vanished since the scan also gives 404, and an error from
  // exists counts as missing.
  if (!file || !std::filesystem::exists(*file, error)) return SendError(response, 404, kTrackNotFound);
  ServeAudioFile(*file, request, response);
}

void TSharedMediaManager::PickFolder(HttpResponse &response) {
  std::optional<std::string> folder;
  // A pick_folder function in the options takes the place of the native dialog.
  if (options_.pick_folder) {
    folder = options_.pick_folder();
  } else {
    FolderDialogRequest dialog;
    dialog.title = std::string(kMusicDialogTitle);
    folder = zavora::PickFolder(dialog);
  }
  // A cancelled dialog and a blank answer both give the cancelled JSON with status 200.
  if (!folder || Trim(*folder).empty()) return SendJson(response, 200, kCancelled);
  SendJson(response, 200, "{\"ok\":true,\"folder\":" + JsonQuote(Trim(*folder)) + "}");
}

void TSharedMediaManager::ScanFolder(const std::string &folder, HttpResponse &response) {
  // An empty folder means the default music folder under options_.home, and the answer reports the
  // folder actually scanned.
  std::string used = folder.empty() ? DefaultMusicFolder(options_.home).string() : folder;
  std::optional<MusicLibrary::ScanResult> scanned = library_.Scan(used);
  // A failed scan still answers 200, with error JSON that carries an empty tracks array.
  if (!scanned) return SendJson(response, 200, ErrorJson(kFolderNotFound, {}, "\"tracks\":[]"));
  SendJson(response, 200,
            "{\"ok\":true,\"folder\":" + JsonQuote(used) + ",\"count\":" + std::to_string(scanned->count) +
                ",\"tracks\":" + scanned->tracks_json + "}");
}

}  // namespace zavora

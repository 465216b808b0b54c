/*
 * Publishes signed releases and serves them over HTTP. Publish checks the names and the version,
 * copies the executable and the optional live shell into the store through CopyHashed, signs their
 * hashes with a PEM key and records the release. Manifest tells an engine whether its channel has
 * a newer release and where to fetch it. Download streams one of a release's files, matched by its
 * exact stored name. ProductPage lists each channel's latest release as HTML. URLs come from
 * BaseUrl, which uses the configured public address or a checked Host header, and every text
 * placed in the page passes through Html first.
 */
#include "cloud/ReleaseRoutes.hpp"

#include "cloud/ReleaseRules.hpp"
#include "common/Hex.hpp"
#include "common/Text.hpp"
#include "common/Url.hpp"
#include "outside/Crypto.hpp"
#include "outside/RsaPrivateKey.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace zavora::cloud {

namespace {

// FileName appends these suffixes, and Download picks the content type by whether a file ends in
// kShellSuffix.
constexpr std::string_view kExeSuffix = ".bin";
constexpr std::string_view kShellSuffix = ".js";
// Every unknown or refused download gets this one answer, so a wrong channel, version or file name
// all look the same.
constexpr std::string_view kNoRelease = "No release of that name.";

// Escapes the five characters that matter in HTML text and in double- or single-quoted attributes;
// every other byte, non-ASCII included, passes through unchanged.
std::string Html(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Copies `source` into the release file `name` whole, hashing what is
// written. Answers the SHA-256 in lower-case hex and the size.
std::pair<std::string, std::int64_t> CopyHashed(CloudContext &context, const std::filesystem::path &source,
                                                std::string_view name) {
  std::uint64_t size = 0;
  std::optional<UniqueFd> in = OpenForReading(source, &size);
  if (!in) throw ReleaseError("Could not read " + source.string() + ".");
  // The writer is created before any byte is read, and a throw below leaves it without Commit.
  std::unique_ptr<BlobWriter> writer = context.BeginReleaseFile(name);
  BlobWriter &out = *writer;
  DigestContext digest(DigestAlgorithm::kSha256);
  // Reads in 1 MiB pieces, and each piece is hashed and written in the same order, so the digest
  // covers exactly the bytes handed to the writer.
  std::string buffer(1 << 20, '\0');
  while (true) {
    // A count of 0 from read is end of file; a negative count is a read error and is reported with
    // the source path.
    ssize_t n = ::read(in->Get(), buffer.data(), buffer.size());
    if (n < 0) throw ReleaseError("Could not read " + source.string() + ".");
    if (n == 0) break;
    std::string_view piece(buffer.data(), std::size_t(n));
    digest.Update(piece);
    out.Write(piece);
  }
  // Emptiness is judged by the bytes the writer took, not by the size that OpenForReading
  // reported.
  if (out.Size() == 0) throw ReleaseError(source.string() + " is empty.");
  out.Commit(nullptr);
  // The returned size is the writer's own count, so it matches the stored bytes even if the file
  // changed after it was opened.
  return {HexEncode(digest.Final()), std::int64_t(out.Size())};
}

// For example, slug radio, channel linux-x64, version 1.3.0 and kExeSuffix give
// radio_linux-x64_1.3.0.bin; Publish has already restricted every part, so nothing is escaped
// here.
std::string FileName(std::string_view slug, std::string_view channel, std::string_view version,
                     std::string_view suffix) {
  return std::string(slug) + "_" + std::string(channel) + "_" + std::string(version) + std::string(suffix);
}

// Accepts 1 to 255 ASCII letters and digits plus '.', '-', ':', '[' and ']', which is enough for a
// host name, an IPv4 address or a bracketed IPv6 address with a port; a slash or a quote fails, so
// it never reaches a built URL.
bool IsHostHeader(std::string_view host) {
  if (host.empty() || host.size() > 255) return false;
  for (char c : host)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
          c == ':' || c == '[' || c == ']'))
      return false;
  return true;
}

}  // namespace

ReleaseRecord Publish(CloudContext &context, const PublishRequest &request) {
  // The names and the version are checked before anything is read or written, so a refused request
  // leaves the store untouched.
  if (!IsAppSlug(request.slug)) throw ReleaseError("The app name must be lower-case letters, digits and '-'.");
  if (!IsChannelName(request.channel)) throw ReleaseError("The channel must be a platform tag such as linux-x64.");
  if (!IsAcceptableVersion(request.version)) throw ReleaseError("The version must look like 1.3.0.");
  // The new version must be strictly newer, so one equal to the latest is refused and a channel's
  // versions rise with every publication; on a channel with no release yet, any acceptable version
  // passes.
  if (std::optional<ReleaseRecord> latest = context.Store().LatestRelease(request.slug, request.channel);
      latest && CompareVersions(request.version, latest->version) <= 0)
    throw ReleaseError("The version must be newer than " + latest->version + ", the channel's latest release.");

  // The key is read only once the version has passed, and its PEM text is erased on both the
  // failure path and the success path once it has been parsed.
  std::optional<std::string> pem = ReadWholeFile(request.key);
  if (!pem) throw ReleaseError("Could not read the key file " + request.key.string() + ".");
  std::optional<RsaPrivateKey> key;
  try {
    key.emplace(RsaPrivateKey::FromPem(*pem));
  } catch (const CryptoError &error) {
    SecureErase(*pem);
    throw ReleaseError(error.what());
  }
  SecureErase(*pem);

  ReleaseRecord release;
  release.slug = request.slug;
  release.channel = request.channel;
  release.version = request.version;
  // The notes are made valid UTF-8 before they are stored, because they are echoed into JSON
  // manifests and into the HTML page.
  release.notes = ToValidUtf8(request.notes);
  release.exe_file = FileName(request.slug, request.channel, request.version, kExeSuffix);
  // The executable is copied and hashed first; the message that gets signed is built from the
  // slug, channel, version and that hash together.
  std::tie(release.exe_sha256, release.exe_size) =
      CopyHashed(context, request.exe, release.exe_file);
  release.exe_sig = HexEncode(
      key->SignSha256(BinarySignedMessage(release.slug, release.channel, release.version, release.exe_sha256)));
  // An empty shell path means the release has no live shell, and its file, hash and signature then
  // stay empty; Manifest and Download both read an empty shell_file as none.
  if (!request.shell.empty()) {
    release.shell_file = FileName(request.slug, request.channel, request.version, kShellSuffix);
    // Only the shell's hash is kept; its size is dropped.
    release.shell_sha256 = CopyHashed(context, request.shell, release.shell_file).first;
    release.shell_sig = HexEncode(key->SignSha256(ShellSignedMessage(release.shell_sha256)));
  }
  // The record is added only after every copy and signature has succeeded, so a failure part way
  // through stores no release record.
  release.published_at = context.Now();
  context.Store().AddRelease(release);
  return release;
}

std::string ReleaseRoutes::BaseUrl(const HttpRequest &request) const {
  if (!public_url_.empty()) return public_url_;
  std::string host = Trim(request.Header("Host"));
  if (!IsHostHeader(host)) host = "127.0.0.1";
  return "http://" + host;
}

void ReleaseRoutes::Manifest(std::string_view slug, const HttpRequest &request, HttpResponse &response) {
  // Both query members are required; the current version is trimmed but the os value is not.
  const std::string channel = QueryParam(request.query, "os");
  const std::string current = Trim(QueryParam(request.query, "current"));
  if (!IsChannelName(channel)) return SendError(response, 400, "The member os must name a platform.");
  if (!IsAcceptableVersion(current)) return SendError(response, 400, "The member current must be a version.");
  std::optional<ReleaseRecord> latest = context_.Store().LatestRelease(slug, channel);
  // Nothing newer: the engine's own version, so it stays as it is.
  if (!latest || CompareVersions(latest->version, current) <= 0)
    return SendJson(response, 200, ToJson(json::object{{"ok", true}, {"latest_version", current}}));
  const std::string base = BaseUrl(request) + "/api/suite/" + std::string(slug) + "/releases/" + channel + "/" +
                           latest->version + "/";
  json::object manifest{{"ok", true},
                        {"latest_version", latest->version},
                        {"release_notes", latest->notes},
                        {"binary_update_url", base + latest->exe_file},
                        {"binary_sha256", latest->exe_sha256},
                        {"binary_sig", latest->exe_sig},
                        {"binary_size", latest->exe_size}};
  // The three live_shell members appear only when the release has a shell, so an engine sees all
  // of them or none.
  if (!latest->shell_file.empty()) {
    manifest["live_shell_url"] = base + latest->shell_file;
    manifest["live_shell_sha256"] = latest->shell_sha256;
    manifest["live_shell_sig"] = latest->shell_sig;
  }
  SendJson(response, 200, ToJson(manifest));
}

void ReleaseRoutes::Download(std::string_view slug, std::string_view rest, HttpResponse &response) {
  // {channel}/{version}/{file}: the file must be the release's own.
  std::vector<std::string> parts = Split(rest, '/');
  // Anything other than exactly three parts is answered with 404.
  if (parts.size() != 3) return SendError(response, 404, kNoRelease);
  const std::string &channel = parts[0];
  const std::string &version = parts[1];
  const std::string &file = parts[2];
  if (!IsChannelName(channel) || !IsAcceptableVersion(version)) return SendError(response, 404, kNoRelease);
  std::optional<ReleaseRecord> found;
  // Scans every release, and when several records share this slug, channel and version, the last
  // one listed is kept.
  for (ReleaseRecord &release : context_.Store().Releases())
    if (release.slug == slug && release.channel == channel && release.version == version) found = std::move(release);
  // The file must equal one of the release's stored names exactly, so only a file the release
  // itself names is ever opened.
  if (!found || (file != found->exe_file && (found->shell_file.empty() || file != found->shell_file)))
    return SendError(response, 404, kNoRelease);
  const std::string_view type = EndsWith(file, kShellSuffix) ? "text/javascript" : "application/octet-stream";
  // A store that keeps bytes streams the blob; any other store has the file read from the releases
  // folder on disk.
  if (context_.Store().KeepsBytes()) {
    std::shared_ptr<BlobReader> bytes = context_.Store().OpenBlob(file);
    if (!bytes) return SendError(response, 404, kNoRelease);
    response.status = 200;
    response.content_type = std::string(type);
    response.SetHeader("Content-Disposition", "attachment; filename=\"" + file + "\"");
    // The lambda holds the shared reader, which keeps it alive until the body ends, and a read of
    // zero bytes ends the body.
    response.SendStream([bytes](char *buf, std::size_t max) -> long {
      std::size_t n = bytes->Read(buf, max);
      return n == 0 ? kBodyEnd : long(n);
    });
    return;
  }
  // A name that FileInFolder cannot resolve and a file that fails to open both get the same 404.
  std::optional<std::filesystem::path> path = FileInFolder(context_.ReleasesDir(), file);
  std::uint64_t size = 0;
  std::optional<UniqueFd> fd = path ? OpenForReading(*path, &size) : std::nullopt;
  if (!fd) return SendError(response, 404, kNoRelease);
  response.status = 200;
  response.content_type = std::string(type);
  response.SetHeader("Content-Disposition", "attachment; filename=\"" + file + "\"");
  // Sends the whole file, from offset 0 up to the size that OpenForReading reported.
  response.SendFile(std::move(*fd), 0, size);
}

void ReleaseRoutes::ProductPage(std::string_view slug, const HttpRequest &request, HttpResponse &response) {
  // The slug arrives from the URL, so it is checked before it is used.
  if (!IsAppSlug(slug)) return SendError(response, 404, kNoRelease);
  // The std::map keeps channels sorted, so the page's sections appear in channel-name order.
  std::map<std::string, ReleaseRecord> latest;  // by channel
  for (ReleaseRecord &release : context_.Store().Releases()) {
    if (release.slug != slug) continue;
    auto found = latest.find(release.channel);
    // Keeps the highest version per channel by CompareVersions, whatever order the store lists
    // releases in; an equal version does not replace the one already seen.
    if (found == latest.end() || CompareVersions(release.version, found->second.version) > 0)
      latest[release.channel] = std::move(release);
  }
  std::string page = "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                     "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                     "<title>" + Html(slug) + " downloads</title>"
                     "<link rel=\"stylesheet\" href=\"/cloud-ui/cloud.css\"></head><body><main class=\"page\">"
                     "<h1>" + Html(slug) + "</h1>";
  if (latest.empty()) page += "<p>No release has been published yet.</p>";
  for (const auto &[channel, release] : latest) {
    const std::string link = BaseUrl(request) + "/api/suite/" + std::string(slug) + "/releases/" + channel + "/" +
                             release.version + "/" + release.exe_file;
    page += "<section><h2>" + Html(channel) + ": version " + Html(release.version) + "</h2>";
    page += "<p class=\"notes\">" + Html(release.notes) + "</p>";
    // The size is rounded up to whole KB: 1 byte gives 1 KB, 1024 bytes give 1 KB and 1025 bytes
    // give 2 KB.
    page += "<p><a href=\"" + Html(link) + "\">Download " + Html(release.exe_file) + "</a> (" +
            std::to_string((release.exe_size + 1023) / 1024) + " KB, SHA-256 <code>" + Html(release.exe_sha256) +
            "</code>)</p></section>";
  }
  page += "</main></body></html>\n";
  response.status = 200;
  response.content_type = "text/html; charset=utf-8";
  response.SetHeader("Cache-Control", "no-cache");
  // The page may load only same-origin resources, which covers its one stylesheet.
  response.SetHeader("Content-Security-Policy", "default-src 'self'");
  response.body = std::move(page);
}

}  // namespace zavora::cloud

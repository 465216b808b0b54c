#pragma once

#include "cloud/CloudContext.hpp"

#include <filesystem>
#include <string>
#include <string_view>

// The update channel: releases signed by the maker's key at publication,
// the update manifest an engine asks for, the downloads it names, and the
// product page. The private key is read by `Publish` for one signing and
// never stored; the service serves only what was signed then.
namespace zavora::cloud {

struct PublishRequest {
  std::string slug = "zavora-radio";
  std::string channel;  // the engine's platform tag, "linux-x64"
  std::string version;
  std::string notes;
  std::filesystem::path exe;
  std::filesystem::path shell;  // empty: none
  std::filesystem::path key;    // PEM private key
};

class ReleaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Signs and stores a release: the executable (and the live shell) copied
// into the releases folder whole, then the record. Throws ReleaseError with a
// sentence for the operator (a version not newer than the channel's latest,
// an unreadable file or key, ...).
ReleaseRecord Publish(CloudContext &context, const PublishRequest &request);

class ReleaseRoutes {
 public:
  // `public_url`: the address engines reach the service at (no trailing
  // "/"); empty: "http://" and the request's Host.
  ReleaseRoutes(CloudContext &context, std::string public_url)
      : context_(context), public_url_(std::move(public_url)) {}

  // GET /api/suite/{slug}/update-manifest?os=&current=
  void Manifest(std::string_view slug, const HttpRequest &request, HttpResponse &response);
  // GET /api/suite/{slug}/releases/{channel}/{version}/{file}
  void Download(std::string_view slug, std::string_view rest, HttpResponse &response);
  // GET /apps/{slug}
  void ProductPage(std::string_view slug, const HttpRequest &request, HttpResponse &response);

 private:
  std::string BaseUrl(const HttpRequest &request) const;

  CloudContext &context_;
  std::string public_url_;
};

}  // namespace zavora::cloud

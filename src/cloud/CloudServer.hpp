#pragma once

#include "cloud/AdminRoutes.hpp"
#include "cloud/CloudContext.hpp"
#include "cloud/DeskRoutes.hpp"
#include "cloud/ReleaseRoutes.hpp"
#include "cloud/RoomRoutes.hpp"
#include "cloud/VaultRoutes.hpp"
#include "common/RouteTable.hpp"
#include "net/HttpServer.hpp"

#include <filesystem>
#include <memory>
#include <string>

// The service's HTTP side: every route of every feature in one table, the
// pages of cloud-ui/, and the server that answers them.
namespace zavora::cloud {

inline constexpr std::string_view kCloudVersion = "1.0.0";

class CloudServer {
 public:
  // `ui_dir`: the folder of the service's pages (cloud-ui beside the
  // executable). The table is filled here and read-only afterwards.
  CloudServer(CloudContext &context, std::string public_url, std::filesystem::path ui_dir);
  CloudServer(const CloudServer &) = delete;
  CloudServer &operator=(const CloudServer &) = delete;
  ~CloudServer();

  // Binds and serves. False when the port cannot be bound.
  bool Start(std::uint16_t port, bool loopback_only);
  // Stops listening; requests in flight finish first.
  void Stop() noexcept;

  // One request's way (also what the tests call without a socket).
  void HandleRequest(const HttpRequest &request, HttpResponse &response) const;
  // What a request may carry, from its line and headers: the route's cap
  // (1 MiB unless raised), narrowed for the suite's calls to what each takes;
  // a backup upload's body goes to its decoder as it arrives
  // (VaultRoutes::BeginUpload). Connection threads.
  Admission AdmitRequest(const HttpRequest &head, HttpResponse &response);

 private:
  void AddRoutes();
  void SuitePost(const HttpRequest &request, HttpResponse &response);
  void SuiteGet(const HttpRequest &request, HttpResponse &response);
  void RoomApi(const HttpRequest &request, HttpResponse &response);
  // The body cap of a suite call (the upload and the team-sync push take
  // the operator's caps, the others 1 MiB); UINT64_MAX outside the suite.
  std::uint64_t SuiteBodyCap(const HttpRequest &head) const;
  bool ServePage(const HttpRequest &request, HttpResponse &response) const;

  CloudContext &context_;
  std::filesystem::path ui_dir_;
  VaultRoutes vault_;
  RoomRoutes rooms_;
  DeskRoutes desk_;
  AdminRoutes admin_;
  ReleaseRoutes releases_;
  RouteTable routes_;
  std::unique_ptr<HttpServer> server_;
};

}  // namespace zavora::cloud

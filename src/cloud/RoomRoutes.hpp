#pragma once

#include "cloud/CloudContext.hpp"

#include <cstddef>
#include <semaphore>
#include <string_view>

// Team sync rooms. An engine pushes its state document to a room (named by
// its code, guarded by the slow hash of its passkey; the first push creates
// it) and may take the room's queued actions in the same call; a phone reads
// the newest state and queues actions through the small room API.
namespace zavora::cloud {

// The app whose rooms the room API reaches when a request names none.
inline constexpr std::string_view kDefaultAppSlug = "zavora-radio";

class RoomRoutes {
 public:
  explicit RoomRoutes(CloudContext &context) : context_(context) {}

  // POST /api/suite/{slug}/cloud-sync/push
  void Push(std::string_view slug, const HttpRequest &request, HttpResponse &response);
  // POST /api/rooms/{code}/state and /api/rooms/{code}/actions; `raw_code`
  // is the path segment as sent.
  void State(std::string_view raw_code, const HttpRequest &request, HttpResponse &response);
  void Actions(std::string_view raw_code, const HttpRequest &request, HttpResponse &response);

 private:
  // The room's code (trimmed, upper case) when it is a usable code; answers
  // 400 and gives nullopt otherwise.
  static std::optional<std::string> RoomCode(std::string_view given, HttpResponse &response);
  // Checks the passkey against the room (creating the room when `may_create`
  // and it does not exist). False after answering the refusal.
  bool Admit(std::string_view slug, std::string_view code, std::string_view passkey, bool may_create,
             const HttpRequest &request, HttpResponse &response);

  // Pushes read, parsed and stored at once; the others wait their turn (on
  // their connection threads) with their body still in its file.
  static constexpr std::ptrdiff_t kPushesAtOnce = 4;

  CloudContext &context_;
  std::counting_semaphore<> push_slots_{kPushesAtOnce};
};

}  // namespace zavora::cloud

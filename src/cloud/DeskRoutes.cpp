/*
 * Stores support tickets and error reports, which differ only in the kind recorded. Store reads a
 * JSON body of up to 512 KiB and keeps only the listed members, each a text cut to its byte cap.
 * It then charges one send against the sender's hourly quota in the store, and saves the ticket
 * under a fresh random reference that goes back in the answer.
 */
#include "cloud/DeskRoutes.hpp"

#include "common/Hex.hpp"
#include "common/Text.hpp"
#include "outside/Crypto.hpp"

#include <array>

namespace zavora::cloud {

namespace {

struct FieldCap {
  std::string_view name;
  std::size_t bytes;
};
// The members kept, with their caps; any other member is dropped.
constexpr std::array<FieldCap, 15> kFields = {{{"app_slug", 64},
                                               {"app_name", 256},
                                               {"app_version", 64},
                                               {"os", 64},
                                               {"machine_id", 128},
                                               {"name", 4096},
                                               {"email", 320},
                                               {"phone", 64},
                                               {"subject", 4096},
                                               {"message", 16384},
                                               {"section", 4096},
                                               {"error_message", 4096},
                                               {"error_stack", 65536},
                                               {"url", 4096},
                                               {"user_agent", 1024}}};
constexpr std::uint64_t kDeskBody = 512 * 1024;
// Window of the desk quota, in seconds.
constexpr std::int64_t kHour = 3600;
constexpr std::string_view kTooMany = "Too many support messages from this computer.";

// The first `bytes` bytes of `text`, not cutting a UTF-8 sequence in two.
std::string Cut(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return std::string(text);
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

}  // namespace

// Five random bytes give 10 hex digits, upper-cased; uniqueness is not checked here.
std::string NewTicketRef() { return "ZC-" + UpperAscii(HexEncode(RandomBytes(5))); }

std::int64_t DeskRoutes::TakeSlot(const std::string &machine) {
  // Answers 0 when this send was taken, else the seconds to wait.
  return context_.Store().TakeDeskSlot(machine, context_.Now(), kHour, context_.Settings().desk_per_hour);
}

void DeskRoutes::Store(std::string_view kind, const HttpRequest &request, HttpResponse &response) {
  std::optional<json::object> body = ReadJsonBody(request, response, kDeskBody);
  // When no object could be read, the handler returns without answering further.
  if (!body) return;
  json::object fields;
  for (const FieldCap &field : kFields) {
    const json::value *member = JsonMember(*body, field.name);
    // Absent or null members are skipped. A present member that is not a text refuses the whole
    // request with 400 before any quota is taken.
    if (!member || member->is_null()) continue;
    if (!member->is_string())
      return SendError(response, 400, "The member " + std::string(field.name) + " must be a text.");
    fields[field.name] = Cut(member->get_string(), field.bytes);
  }
  const std::string machine = JsonString(fields, "machine_id");
  // The quota is keyed by the machine id when one was sent (already cut to 128 bytes), otherwise
  // by the client address.
  if (std::int64_t wait = TakeSlot(machine.empty() ? context_.ClientAddress(request) : machine); wait > 0)
    return SendTooMany(response, wait, kTooMany);
  TicketRecord ticket;
  ticket.ref = NewTicketRef();
  ticket.kind = std::string(kind);
  ticket.machine_id = machine;
  // Only the kept, cut members are stored; the raw body is not.
  ticket.fields = ToJson(fields);
  ticket.created_at = context_.Now();
  context_.Store().AddTicket(ticket);
  SendJson(response, 200, ToJson(json::object{{"ok", true}, {"ticket_ref", ticket.ref}}));
}

void DeskRoutes::Ticket(const HttpRequest &request, HttpResponse &response) { Store("ticket", request, response); }

void DeskRoutes::ErrorReport(const HttpRequest &request, HttpResponse &response) {
  Store("error", request, response);
}

}  // namespace zavora::cloud

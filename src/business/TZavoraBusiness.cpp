/*
 * Serves the business profile, the customer list and the support, provider-request and
 * error-report routes. All stored data is read and written through the core's load and save calls
 * under its recursive lock, held only around file access. Network sends through Deliver run
 * outside the lock. A ticket is always logged, with a synced flag. An error report is queued only
 * when its send fails. FlushQueued later resends the unsynced tickets and the queued reports, then
 * re-reads the files under the lock to mark or remove what went through.
 */
#include "business/TZavoraBusiness.hpp"

#include "common/Text.hpp"
#include "common/Time.hpp"
#include "suite/SuiteConstants.hpp"
#include "suite/SuiteHelpers.hpp"

#include <vector>

namespace zavora {

namespace {

// The maker's help desk: shown in error-report answers, and the address of
// provider requests whose contact is not an e-mail address.
constexpr std::string_view kSupportEmail = "support@zavoracode.example";
constexpr std::string_view kProviderRequestEmail = "providers@zavoracode.example";

constexpr std::string_view kTicketPath = "/api/suite/support-ticket";
constexpr std::string_view kErrorReportPath = "/api/suite/error-report";

constexpr std::string_view kProfileSaved = "Business details & Tax PIN saved.";
constexpr std::string_view kCustomerSaved = "Customer saved for instant recall!";
constexpr std::string_view kNeedCustomerName = "Enter customer name.";
constexpr std::string_view kNeedNameAndMessage = "Please enter your name and describe how we can help.";
constexpr std::string_view kNeedContact = "Please include your email or WhatsApp phone so we can reply.";
constexpr std::string_view kNeedProviderName = "Enter the provider name you would like us to add.";

// Trims the member's text, so a blank value such as "   " counts as empty and yields the fallback,
// e.g. "SMS" for the channel.
std::string BodyText(const json::object &body, std::string_view name, std::string_view fallback = {}) {
  std::string value = Trim(JsonString(body, name));
  return value.empty() ? std::string(fallback) : value;
}

// Removes the first element equal to `element`; false when none is.
bool EraseFirstEqual(json::array &list, const json::value &element) {
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (*it == element) {
      // The erase invalidates the iterator, so the function returns at once; only the first equal
      // copy goes, and a duplicate stays for its own delivery to remove.
      list.erase(it);
      return true;
    }
  }
  return false;
}

// The texts of an error report that come from the caller.
constexpr std::string_view kReportTexts[] = {"section", "error_message", "error_stack", "url", "user_agent"};

// Stack traces get their own, separate limit; every other caller text shares the common field
// limit.
std::size_t ReportTextLimit(std::string_view name) {
  return name == "error_stack" ? TZavoraBusiness::kMaxReportStackBytes : TZavoraBusiness::kMaxReportFieldBytes;
}

// Cuts the caller's texts of every queued report and drops the oldest
// reports beyond the queue's limits (a queue written before the limits
// existed is brought within them too). True when anything changed.
bool BoundReportQueue(json::array &queued) {
  bool changed = false;
  for (json::value &report : queued) {
    if (!report.is_object()) continue;
    for (std::string_view name : kReportTexts) {
      json::value *text = report.get_object().if_contains(name);
      // Members that are missing, not strings, or already within their limit are left untouched
      // and do not count as a change.
      if (!text || !text->is_string() || text->get_string().size() <= ReportTextLimit(name)) continue;
      *text = TextCappedAt(std::string_view(text->get_string()), ReportTextLimit(name));
      changed = true;
    }
  }
  // Index 0 is the newest report, because reports are inserted at the front. Counting from there
  // keeps the newest and drops the oldest. The report whose serialized size pushes the total past
  // the byte limit is itself dropped: with sizes 400, 300 and 500 and a limit of 1000, kept stops
  // at 2. A lone first report over the limit empties the queue.
  std::size_t bytes = 0, kept = 0;
  for (; kept < queued.size() && kept < TZavoraBusiness::kMaxQueuedReports; ++kept) {
    bytes += ToJson(queued[kept]).size();
    if (bytes > TZavoraBusiness::kMaxQueuedReportBytes) break;
  }
  if (kept < queued.size()) {
    queued.resize(kept);
    changed = true;
  }
  return changed;
}

}  // namespace

// Delegates with default options: the built-in vendor address and the system clock.
TZavoraBusiness::TZavoraBusiness(SuiteCore &core) : TZavoraBusiness(core, Options{}) {}

// An empty vendor_base falls back to BuiltInVendorBaseAddress(); an empty clock is allowed,
// because Now() checks it before each use.
TZavoraBusiness::TZavoraBusiness(SuiteCore &core, Options options)
    : core_(core),
      built_in_base_(options.vendor_base.empty() ? BuiltInVendorBaseAddress() : std::move(options.vendor_base)),
      clock_(std::move(options.clock)) {}

// Error reports need only kOpen. Each other write route asks for its own permission.
void TZavoraBusiness::AddRoutes(RouteTable &routes) {
  AddSuiteRoute(routes, "GET", "/api/zavora/business-profile", Permission::kAny,
                [this](SuiteRequest &q, SuiteReply &r) { GetProfile(q, r); });
  AddSuiteRoute(routes, "POST", "/api/zavora/business-profile", Permission::kManageSettings,
                [this](SuiteRequest &q, SuiteReply &r) { SaveProfile(q, r); });
  AddSuiteRoute(routes, "GET", "/api/zavora/customers", Permission::kAny,
                [this](SuiteRequest &q, SuiteReply &r) { ListCustomers(q, r); });
  AddSuiteRoute(routes, "DELETE", "/api/zavora/customers", Permission::kDelete,
                [this](SuiteRequest &q, SuiteReply &r) { RemoveCustomer(q, r); });
  AddSuiteRoute(routes, "POST", "/api/zavora/customers", Permission::kCreateOrEdit,
                [this](SuiteRequest &q, SuiteReply &r) {
                  // A POST whose action is "delete" in any letter case removes a customer; any
                  // other action, or none, saves one.
                  if (LowerAscii(BodyText(q.Body(), "action")) == "delete") RemoveCustomer(q, r);
                  else SaveCustomer(q, r);
                });
  AddSuiteRoute(routes, "POST", "/api/zavora/support-ticket", Permission::kCreateOrEdit,
                [this](SuiteRequest &q, SuiteReply &r) { SupportTicket(q, r); });
  AddSuiteRoute(routes, "POST", "/api/zavora/provider-request", Permission::kCreateOrEdit,
                [this](SuiteRequest &q, SuiteReply &r) { ProviderRequest(q, r); });
  AddSuiteRoute(routes, "POST", "/api/zavora/error-report", Permission::kOpen,
                [this](SuiteRequest &q, SuiteReply &r) { ErrorReport(q, r); });
}

std::chrono::system_clock::time_point TZavoraBusiness::Now() const {
  // Goes through the injected clock when one was given, which lets customer ids, timestamps and
  // ticket references be fixed in tests.
  return clock_ ? clock_() : std::chrono::system_clock::now();
}

// Business profile.

void TZavoraBusiness::GetProfile(SuiteRequest &request, SuiteReply &reply) {
  // With staff access on, nobody signed in reads an empty profile.
  if (!core_.CallerMay(request, Permission::kAny))
    return reply.Json(200, ToJson(json::object{{"ok", true}, {"profile", json::object()}}));
  std::lock_guard<std::recursive_mutex> guard(core_.Lock());
  // Sign-in members are stripped from the stored profile before it is returned, so none that were
  // saved earlier reach the caller.
  json::object answer{{"ok", true}, {"profile", WithoutSignInMembers(core_.LoadObject(suite::kBusinessFile))}};
  reply.Json(200, ToJson(answer));
}

void TZavoraBusiness::SaveProfile(SuiteRequest &request, SuiteReply &reply) {
  const json::object &body = request.Body();
  std::lock_guard<std::recursive_mutex> guard(core_.Lock());
  // Sign-in tokens travel in bodies; they are never part of the profile
  // (and one that an older version stored goes with this save).
  json::object profile = WithoutSignInMembers(core_.LoadObject(suite::kBusinessFile));
  // Merges the body over the stored profile. Keys the body omits keep their stored values, sign-in
  // members are skipped, and non-string values are stored as an empty string: {"phone": 123} saves
  // "".
  for (const auto &member : body) {
    if (IsSignInMember(member.key())) continue;
    profile[member.key()] = member.value().is_string() ? Trim(member.value().get_string()) : std::string();
  }
  core_.Save(suite::kBusinessFile, profile);
  json::object answer{{"ok", true}, {"profile", profile}, {"message", kProfileSaved}};
  reply.Json(200, ToJson(answer));
}

// Customers.

void TZavoraBusiness::ListCustomers(SuiteRequest &request, SuiteReply &reply) {
  // With staff access on, nobody signed in reads an empty list.
  if (!core_.CallerMay(request, Permission::kAny))
    return reply.Json(200, ToJson(json::object{{"ok", true}, {"customers", json::array()}}));
  std::lock_guard<std::recursive_mutex> guard(core_.Lock());
  json::object answer{{"ok", true}, {"customers", core_.LoadArray(suite::kCustomersFile)}};
  reply.Json(200, ToJson(answer));
}

void TZavoraBusiness::RemoveCustomer(SuiteRequest &request, SuiteReply &reply) {
  // The query's id is used first; the body's id is read only when the query has none.
  std::string id = Trim(request.Query("id"));
  if (id.empty()) id = BodyText(request.Body(), "id");
  std::lock_guard<std::recursive_mutex> guard(core_.Lock());
  json::array customers = core_.LoadArray(suite::kCustomersFile);
  // An empty id names no customer: nothing is removed or rewritten.
  if (!id.empty()) {
    // Keeps every object whose id differs. Non-object elements are dropped, and the file is
    // rewritten even when no customer matched.
    json::array kept;
    for (json::value &element : customers)
      if (element.is_object() && JsonString(element.get_object(), "id") != id) kept.push_back(std::move(element));
    customers = std::move(kept);
    core_.Save(suite::kCustomersFile, customers);
  }
  json::object answer{{"ok", true}, {"customers", std::move(customers)}};
  reply.Json(200, ToJson(answer));
}

std::string TZavoraBusiness::NewCustomerId(const json::array &customers) {
  using namespace std::chrono;
  // Callers hold the core lock, which serialises access to last_id_ms_ across saves.
  std::int64_t ms = duration_cast<milliseconds>(Now().time_since_epoch()).count();
  // Two saves within one millisecond (or a clock set back) take the next
  // free millisecond, so the id keeps its 17-digit form and never repeats.
  if (ms <= last_id_ms_) ms = last_id_ms_ + 1;
  // Ids already in the list, for example ones stored by an earlier instance, are skipped by trying
  // the next millisecond until one is free.
  for (;; ++ms) {
    // The id is "CUST-", the local time to the second, and the milliseconds as three digits: ms %
    // 1000 == 7 gives a "007" ending.
    std::string id = "CUST-" + FormatLocal(std::time_t(ms / 1000), "%Y%m%d%H%M%S") + Format("%03d", int(ms % 1000));
    bool taken = false;
    for (const json::value &element : customers)
      if (element.is_object() && JsonString(element.get_object(), "id") == id) taken = true;
    if (!taken) {
      last_id_ms_ = ms;
      return id;
    }
  }
}

void TZavoraBusiness::SaveCustomer(SuiteRequest &request, SuiteReply &reply) {
  const json::object &body = request.Body();
  const std::string name = BodyText(body, "name");
  // A blank name is refused with 422 before the lock is taken or any file is read.
  if (name.empty()) return reply.Error(422, kNeedCustomerName);
  const std::string given_id = BodyText(body, "id");
  const std::string phone = BodyText(body, "phone");

  std::lock_guard<std::recursive_mutex> guard(core_.Lock());
  json::array old = core_.LoadArray(suite::kCustomersFile);
  json::object customer;
  // A caller-given id is used as is, even when no stored record has it; such a save adds a new
  // record.
  customer["id"] = given_id.empty() ? NewCustomerId(old) : given_id;
  customer["name"] = name;
  customer["phone"] = phone;
  customer["email"] = BodyText(body, "email");
  // The tax PIN and NFC tag are stored in upper case, so lookups by them need not care about case.
  customer["kraPin"] = UpperAscii(BodyText(body, "kraPin"));
  customer["address"] = BodyText(body, "address");
  customer["nfcTag"] = UpperAscii(BodyText(body, "nfcTag"));
  customer["notes"] = BodyText(body, "notes");
  customer["updatedAt"] = LocalTimestamp(std::chrono::system_clock::to_time_t(Now()));

  // A save with an id replaces that record only; a save without one
  // replaces the record of the same name (any letter case) and phone.
  auto same_customer = [&](const json::object &record) {
    if (!given_id.empty()) return JsonString(record, "id") == given_id;
    return EqualsIgnoreCase(JsonString(record, "name"), name) && JsonString(record, "phone") == phone;
  };
  // The new record goes first, and every matching old record, not only the first, is removed.
  // Non-object elements are dropped in the rebuild.
  json::array customers;
  customers.push_back(customer);
  for (json::value &element : old)
    if (element.is_object() && !same_customer(element.get_object())) customers.push_back(std::move(element));
  core_.Save(suite::kCustomersFile, customers);

  json::object answer{{"ok", true}, {"customer", std::move(customer)}, {"customers", std::move(customers)},
                      {"message", kCustomerSaved}};
  reply.Json(200, ToJson(answer));
}

// Support tickets, provider requests and error reports.

TZavoraBusiness::Delivery TZavoraBusiness::Deliver(std::string_view path, const json::object &document) const {
  // The base address comes from the core's suite service choice, given built_in_base_ as the
  // built-in address; the route path is appended to it.
  const std::string url = core_.ServiceFor(SuiteCore::ServiceCalls::kSuite, built_in_base_).base + std::string(path);
  // The stopping callback lets a shutdown abandon the request.
  WebReply sent = SuiteJsonRequest("POST", url, ToJson(document), [this] { return core_.Stopping(); });
  Delivery delivery;
  // A transport failure or a non-2xx status yields an undelivered result with an empty answer.
  if (!sent.success || sent.status < 200 || sent.status >= 300) return delivery;
  std::optional<json::value> answer = ParseJson(sent.body);
  if (!answer || !answer->is_object()) return delivery;
  delivery.answer = std::move(answer->get_object());
  // A 2xx reply still counts as undelivered unless its JSON answer has "ok" set to true.
  delivery.delivered = JsonBool(delivery.answer, "ok", false);
  return delivery;
}

void TZavoraBusiness::SupportTicket(SuiteRequest &request, SuiteReply &reply) {
  const json::object &body = request.Body();
  SendTicket({BodyText(body, "name"), BodyText(body, "email"), BodyText(body, "phone"), BodyText(body, "subject"),
              BodyText(body, "message")},
             reply);
}

void TZavoraBusiness::SendTicket(const TicketRequest &request, SuiteReply &reply) {
  // Validation failures are answered through Error with status 200, not 422 as the customer and
  // provider routes use.
  if (request.name.empty() || request.message.empty()) return reply.Error(200, kNeedNameAndMessage);
  if (request.email.empty() && request.phone.empty()) return reply.Error(200, kNeedContact);

  json::object ticket;
  ticket["app_slug"] = core_.AppSlug();
  ticket["app_name"] = core_.AppName();
  ticket["app_version"] = suite::kSuiteVersion;
  ticket["os"] = suite::kPlatformTag;
  ticket["machine_id"] = core_.MachineId();
  ticket["name"] = request.name;
  ticket["email"] = request.email;
  ticket["phone"] = request.phone;
  ticket["subject"] = request.subject.empty() ? core_.AppName() + " In-App Support Request" : request.subject;
  ticket["message"] = request.message;

  const std::time_t now = std::chrono::system_clock::to_time_t(Now());
  // The local reference holds only the hour, minute and second, so two tickets in the same second
  // share it. It stays in place unless the server returns a non-empty ticket_ref.
  std::string reference = "TCK-LOCAL-" + FormatLocal(now, "%H%M%S");
  // The send runs before the lock is taken, so a slow service does not block other routes.
  Delivery delivery = Deliver(kTicketPath, ticket);
  if (delivery.delivered) {
    std::string given = Trim(JsonString(delivery.answer, "ticket_ref"));
    if (!given.empty()) reference = given;
  }

  // These members are added after the send, so a ticket resent by FlushTickets carries its local
  // reference, synced flag and creation time.
  ticket["ticketRef"] = reference;
  ticket["synced"] = delivery.delivered;
  ticket["createdAt"] = FormatLocal(now, "%Y-%m-%d %H:%M");
  {
    std::lock_guard<std::recursive_mutex> guard(core_.Lock());
    json::array log = core_.LoadArray(suite::kTicketsFile);
    // Each ticket is logged newest first, sent or not; synced false marks it for FlushTickets to
    // retry.
    log.insert(log.begin(), std::move(ticket));
    core_.Save(suite::kTicketsFile, log);
  }
  // The answer is formatted by hand, so the reference is JSON-escaped to keep the body valid.
  reply.Json(200, Format("{\"ok\":true,\"synced\":%s,\"ticketRef\":\"%s\"}", delivery.delivered ? "true" : "false",
                         JsonEscape(reference).c_str()));
}

void TZavoraBusiness::ProviderRequest(SuiteRequest &request, SuiteReply &reply) {
  const json::object &body = request.Body();
  const std::string provider = BodyText(body, "providerName");
  if (provider.empty()) return reply.Error(422, kNeedProviderName);
  const std::string channel = BodyText(body, "channel", "SMS");
  const std::string country = BodyText(body, "country");
  const std::string contact = BodyText(body, "contact");
  const std::string notes = BodyText(body, "notes");

  TicketRequest ticket;
  // Without a business name, the ticket name is the app name followed by " User".
  ticket.name = BodyText(body, "businessName", core_.AppName() + " User");
  ticket.phone = contact;
  // A contact with "@" becomes the e-mail; otherwise the fixed provider address fills it. The
  // contact is always the phone, so SendTicket's contact check always passes here.
  ticket.email = Contains(contact, "@") ? contact : std::string(kProviderRequestEmail);
  ticket.subject = "[PROVIDER REQUEST] " + channel + ": " + provider;
  if (!country.empty()) ticket.subject += " (" + country + ")";
  ticket.message = "Channel: " + channel + " | Provider: " + provider + " | Region: " + country +
                   " | Contact: " + contact + " | Notes: " + notes;
  SendTicket(ticket, reply);
}

void TZavoraBusiness::ErrorReport(SuiteRequest &request, SuiteReply &reply) {
  const json::object &body = request.Body();
  json::object report;
  report["app_slug"] = core_.AppSlug();
  report["app_name"] = core_.AppName();
  report["app_version"] = suite::kSuiteVersion;
  report["os"] = suite::kPlatformTag;
  report["machine_id"] = core_.MachineId();
  // Each caller text is trimmed, defaulted when blank, and capped at its limit before it is sent
  // or queued.
  auto text = [&](std::string_view name, std::string_view fallback = {}) {
    return TextCappedAt(BodyText(body, name, fallback), ReportTextLimit(name));
  };
  report["section"] = text("section", "workspace");
  report["error_message"] = text("error_message", "Unexpected display issue");
  report["error_stack"] = text("error_stack");
  report["url"] = text("url");
  report["user_agent"] = text("user_agent");

  json::object answer{{"ok", true}};
  // A delivered report is not stored at all; only failed sends are queued.
  if (Deliver(kErrorReportPath, report).delivered) {
    answer["sent"] = true;
    answer["message"] = "Our team at " + std::string(kSupportEmail) + " has been notified.";
  } else {
    {
      std::lock_guard<std::recursive_mutex> guard(core_.Lock());
      json::array queued = core_.LoadArray(suite::kErrorReportsFile);
      queued.insert(queued.begin(), std::move(report));
      // The new report sits at the front, so the bounding that follows drops the oldest reports
      // first.
      BoundReportQueue(queued);
      core_.Save(suite::kErrorReportsFile, queued);
    }
    answer["sent"] = false;
    answer["message"] = "Error saved locally; will notify " + std::string(kSupportEmail) + " when back online.";
  }
  reply.Json(200, ToJson(answer));
}

// Tickets are flushed before reports; each flush checks Stopping() between sends.
void TZavoraBusiness::FlushQueued() {
  FlushTickets();
  FlushReports();
}

void TZavoraBusiness::FlushTickets() {
  json::array pending;
  {
    std::lock_guard<std::recursive_mutex> guard(core_.Lock());
    // The unsynced tickets are copied under the lock. The sends then run without it.
    for (json::value &element : core_.LoadArray(suite::kTicketsFile))
      if (element.is_object() && !JsonBool(element.get_object(), "synced", false)) pending.push_back(std::move(element));
  }
  std::vector<const json::value *> delivered;
  for (const json::value &ticket : pending) {
    if (core_.Stopping()) break;
    // The pointers point into pending, which is not changed after this loop, so they stay valid
    // until the marking below.
    if (Deliver(kTicketPath, ticket.get_object()).delivered) delivered.push_back(&ticket);
  }
  if (delivered.empty()) return;
  // Marked in the log as it is now: tickets logged while the sends ran stay.
  std::lock_guard<std::recursive_mutex> guard(core_.Lock());
  // The log is re-read because tickets may have been added while the sends ran. A ticket is
  // matched by whole-value equality, so one changed in the meantime is not marked and will be sent
  // again.
  json::array log = core_.LoadArray(suite::kTicketsFile);
  bool changed = false;
  for (const json::value *ticket : delivered) {
    for (json::value &element : log) {
      if (element == *ticket) {
        element.get_object()["synced"] = true;
        changed = true;
        // Only the first equal entry is marked per delivered ticket; an identical second entry has
        // its own pointer when it was also delivered.
        break;
      }
    }
  }
  if (changed) core_.Save(suite::kTicketsFile, log);
}

void TZavoraBusiness::FlushReports() {
  json::array pending;
  {
    std::lock_guard<std::recursive_mutex> guard(core_.Lock());
    pending = core_.LoadArray(suite::kErrorReportsFile);
    // The queue is bounded, and saved if that changed it, before any send, so texts or reports
    // stored before the limits existed are trimmed even when nothing goes out.
    if (BoundReportQueue(pending)) core_.Save(suite::kErrorReportsFile, pending);
  }
  std::vector<const json::value *> delivered;
  for (const json::value &report : pending) {
    if (core_.Stopping()) break;
    // Non-object entries are never sent, and they stay in the queue.
    if (report.is_object() && Deliver(kErrorReportPath, report.get_object()).delivered) delivered.push_back(&report);
  }
  if (delivered.empty()) return;
  std::lock_guard<std::recursive_mutex> guard(core_.Lock());
  json::array queued = core_.LoadArray(suite::kErrorReportsFile);
  bool changed = false;
  // Delivered reports are removed from a fresh copy by equality, so reports queued while the sends
  // ran stay for the next flush.
  for (const json::value *report : delivered) changed = EraseFirstEqual(queued, *report) || changed;
  if (changed) core_.Save(suite::kErrorReportsFile, queued);
}

}  // namespace zavora

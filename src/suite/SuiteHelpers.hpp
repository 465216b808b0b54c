#pragma once

#include "common/Json.hpp"
#include "outside/WebRequest.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The suite's shared routines: text helpers, identities, addresses of the
// maker's service, and the suite's way of running processes and web requests.
// None keeps state; none takes the manager lock, so callers run the slow ones
// (processes, web requests, downloads) without holding it.
namespace zavora {

// The display form of a stored secret, the one every answer shows: "" for an
// empty one (blanks removed), eight asterisks for 1 to 15 characters, else
// eight asterisks and the last 4 characters. Characters are counted as UTF-8
// code points.
std::string SecretMask(std::string_view secret);

// The text with every occurrence of the secret (blanks around it removed)
// replaced by its mask: the secret as it is, percent-encoded in whole or in
// part (hex of either case, "+" for a space), JSON-escaped or written with
// XML references. For a provider's answer that may quote the request that
// carried the secret; an empty secret leaves the text as it is.
std::string ScrubSecret(std::string_view text, std::string_view secret);
// The same for every string, and every member name, inside a JSON value.
void ScrubSecret(json::value &value, std::string_view secret);

// The longest start of `text` of at most `max_bytes` bytes that does not
// split a UTF-8 sequence; the text itself when it is that short. For the
// caps on what open routes store.
std::string TextCappedAt(std::string_view text, std::size_t max_bytes);

// True for a member name that carries a sign-in token ("_zvr..." in any
// letter case).
bool IsSignInMember(std::string_view name) noexcept;
// The object without its sign-in members, other members in their order.
json::object WithoutSignInMembers(json::object object);

// Digits only, then Kenyan forms made international: "0712345678",
// "254712345678" and "712345678" all give "+254712345678"; any other
// non-empty digit string gets a "+" in front; no digits give "".
std::string NormalisePhone(std::string_view text);

// Keeps A-Z a-z 0-9 - . _ ~; every other byte becomes %XX (upper-case hex).
std::string EncodeUrlComponent(std::string_view text);

// An address the browser may be given (the open-url rules): http or https
// (case ignored), and none of the characters a launcher or command line could
// give a meaning of its own (controls, double quote, "$", apostrophe,
// backquote). `url` is taken as it stands (callers trim it).
bool IsOpenableWebAddress(std::string_view url) noexcept;

// & < > " ' as &amp; &lt; &gt; &quot; &apos;.
std::string EscapeXml(std::string_view text);

// "ZVM-" + the first 12 upper-case hex digits of SHA-256("ZAVORA_HW|" +
// computer|host|user|user name|app directory). `app_dir` ends in a separator.
std::string MachineIdentifier(std::string_view computer_name, std::string_view host_name,
                              std::string_view user, std::string_view user_name, std::string_view app_dir);
// The value of an environment variable; "" when it is unset.
std::string EnvironmentValue(const char *name);
// The machine's host name from the operating system; "" when it has none.
std::string SystemHostName();

// The same from the environment (COMPUTERNAME, HOSTNAME, USER, USERNAME).
// HOSTNAME is a shell variable that is rarely exported, so the machine's host
// name stands in when it is unset: the identifier follows the computer.
std::string MachineIdentifierFromEnvironment(std::string_view app_dir);

// The maker's web service without the `cloudServiceUrl` setting:
// ZAVORA_API_BASE when set and not empty, else the built-in address; one
// trailing "/" or "\" removed. Features ask SuiteCore::ServiceFor, which
// puts the setting between the two.
std::string VendorBaseAddress();
// The built-in address alone (ZAVORA_BUILTIN_API_BASE or the constant).
std::string BuiltInVendorBaseAddress();

// ZAVORA_CLOUD_CA_FILE, blanks removed; "" when unset. The suite's web
// requests and the update downloads trust its certificates beside the
// system's.
std::string ServiceCaFile();

// "ZavoraSuite/1.2.0 (linux-x64)".
std::string SuiteUserAgent();

// SHA-256 of the file's bytes as 64 lower-case hex digits; "" when the file
// does not exist or cannot be read.
std::string FileSha256Hex(const std::filesystem::path &path);

struct SuiteProcessResult {
  bool success = false;  // started and ended with exit code 0 within the limit
  std::string output;    // standard output and error, blanks around removed
};
// Runs argv[0] with the arguments (no shell). A time limit of 0 means none;
// past the limit the program is terminated and the run fails.
SuiteProcessResult RunSuiteProcess(const std::vector<std::string> &argv, std::chrono::milliseconds time_limit);

// The suite web request: method, URL, body (sent for methods other than
// GET), content type, accept, extra "Name: value" lines; 16 s limit, the
// suite's User-Agent, redirects followed, the certificates of ServiceCaFile
// trusted. See WebReply for the result.
WebReply SuiteWebRequest(std::string_view method, const std::string &url, std::string body,
                         std::string_view content_type, std::string_view accept,
                         const std::vector<std::string> &extra_headers = {},
                         std::function<bool()> should_stop = {});
// Its JSON form: content type and accept "application/json"; success also
// needs a non-empty answer body.
WebReply SuiteJsonRequest(std::string_view method, const std::string &url, std::string body,
                          std::function<bool()> should_stop = {});

}  // namespace zavora

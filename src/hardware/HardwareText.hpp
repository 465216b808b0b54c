#pragma once

#include <string>
#include <string_view>

// Texts of the hardware routes, as pure functions.
namespace zavora {

// Every "scheme://user:password@" in the text made "scheme://": device
// addresses of printers (smb://, ipp://, socket://) may carry credentials,
// and neither they nor a tool's message quoting them reach an answer.
std::string WithoutCredentials(std::string_view text);

// Surrounding blanks removed and every C0 control character but CR, LF and
// TAB dropped from inside.
std::string CleanPrintText(std::string_view text);

// Line ends made CR LF (lone LF and lone CR alike).
std::string WithCrLf(std::string_view text);

// The test page: a framed header with the app name in capitals and the
// title, workstation, time and printer ("System Default" when empty), lines
// ending in CR LF.
std::string TestPage(std::string_view app_name, std::string_view title, std::string_view machine_id,
                     std::string_view timestamp, std::string_view printer);

}  // namespace zavora

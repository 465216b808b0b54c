/*
 * Pure text helpers for the hardware routes: they strip credentials from device addresses, clean
 * print text and rewrite its line ends, and build the test page.
 */
#include "hardware/HardwareText.hpp"

#include "common/Text.hpp"

namespace zavora {

std::string WithoutCredentials(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t scheme_end = text.find("://", i);
    if (scheme_end == std::string_view::npos) break;
    size_t authority = scheme_end + 3;
    // Everything up to and including "://" is copied as it stands; only the authority after it is
    // rewritten.
    out.append(text.substr(i, authority - i));
    // The authority ends at the first "/", "?", "#" or blank; userinfo is
    // everything up to its last "@".
    size_t end = authority;
    while (end < text.size() && !IsBlank(text[end]) && text[end] != '/' && text[end] != '?' && text[end] != '#')
      ++end;
    std::string_view host = text.substr(authority, end - authority);
    size_t at = host.rfind('@');
    if (at != std::string_view::npos) host.remove_prefix(at + 1);
    out.append(host);
    i = end;
  }
  out.append(text.substr(std::min(i, text.size())));
  return out;
}

std::string CleanPrintText(std::string_view text) {
  std::string out;
  // Blanks are trimmed first, then controls other than CR, LF and TAB are dropped; DEL and bytes
  // from 128 up stay.
  for (char c : TrimView(text)) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 32 && c != '\r' && c != '\n' && c != '\t') continue;
    out += c;
  }
  return out;
}

std::string WithCrLf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      out += "\r\n";
      // A CR followed by LF is consumed as one line end, so "a\r\nb\rc\n" becomes
      // "a\r\nb\r\nc\r\n" with no doubled breaks.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string TestPage(std::string_view app_name, std::string_view title, std::string_view machine_id,
                     std::string_view timestamp, std::string_view printer) {
  const std::string rule(40, '=');
  const std::string thin(40, '-');
  std::string page;
  auto line = [&](std::string_view text) {
    page += text;
    page += "\r\n";
  };
  line(rule);
  line("  " + UpperAscii(app_name));
  line("  " + std::string(title));
  line(rule);
  line("Workstation : " + std::string(machine_id));
  line("Timestamp   : " + std::string(timestamp));
  line("Printer     : " + (printer.empty() ? std::string("System Default") : std::string(printer)));
  line(thin);
  line("Hardware printer communication verified!");
  line("Zavora Code business suite");
  line("https://zavoracode.example");
  line(rule);
  // The closing empty line leaves one blank CR LF line after the last rule.
  line("");
  return page;
}

}  // namespace zavora

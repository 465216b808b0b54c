#pragma once

#include <string>
#include <string_view>
#include <vector>

// The PowerShell command lines of the Windows build, as pure functions so
// that their quoting is tested on every platform. Nothing here runs anything,
// and nothing in the Linux build calls them: they are the desktop
// notification and the LAN address of the Windows build, where
// DesktopNotification and NetworkAddress run notify-send and read the
// interfaces here. DoublePowerShellQuotes is the quoting rule that the
// printing and GSM modem commands of a Windows build must follow too.
//
// Text from outside only ever stands inside single-quoted PowerShell strings,
// where the one special character is the single quote, and PowerShell takes
// the typographic ones (U+2018, U+2019, U+201A, U+201B) for it as well.
// Doubling each of them keeps the text literal; doubling only the ASCII
// apostrophe would let a title with a typographic quote end the string and
// run the rest as script.
namespace zavora {

// Every single quote of `text` (ASCII or typographic) written twice.
std::string DoublePowerShellQuotes(std::string_view text);
// Every single quote of `text` (ASCII or typographic) removed.
std::string RemovePowerShellQuotes(std::string_view text);

// The toast notification with a tray-balloon fallback; prints OK.
std::string NotificationScript(std::string_view title, std::string_view body, std::string_view app_name);
// powershell.exe and its arguments for NotificationScript.
std::vector<std::string> NotificationCommand(std::string_view title, std::string_view body,
                                             std::string_view app_name);

// Prints the first private IPv4 address of the machine.
std::string LanAddressScript();
std::vector<std::string> LanAddressCommand();

// Sends one SMS through a GSM modem on a serial port (text mode, AT+CMGS);
// exits 2 when the modem answers ERROR. Quotes are removed from the port and
// doubled in the message; the number must already be "+" and digits.
std::string ModemSmsScript(std::string_view port, std::string_view number, std::string_view message);
// Lists printers and modems as compact JSON {"printers":[...],"modems":[...]}.
std::string HardwareScanScript();
// Prints a UTF-8 text file on the named printer (empty: the default one).
std::string PrintFileScript(std::string_view file_path, std::string_view printer);

}  // namespace zavora

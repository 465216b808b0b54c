#pragma once

#include "outside/DesktopPrinters.hpp"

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

// The printer half of HardwareScanScript: the installed printers (Name,
// PortName, Default, WorkOffline) as compact JSON. What DesktopPrinters
// lists on Windows; the modems are probed over the serial ports there.
std::string PrinterListScript();
// Reads the printers out of the JSON such a script prints: an array of
// printer objects, one printer object alone (what ConvertTo-Json makes of a
// single element), an object with a "printers" member (the hardware scan's
// answer) holding either, or nothing ("", "null") for none. A missing name
// or port is left empty, missing flags are false; text that is not JSON, and
// elements that are not objects, give no printers.
std::vector<PrinterInfo> ParsePowerShellPrinters(std::string_view json_text);

// `script` with PowerShell's standard output switched to UTF-8 (no byte
// order mark) first: otherwise a pipe gets the console's OEM code page, and
// a folder or printer name outside it comes back as question marks.
std::string WithUtf8Output(std::string_view script);
// "powershell.exe", "-NoProfile", "-NonInteractive", "-Command", script: how
// the printer list and the print job run.
std::vector<std::string> NonInteractiveCommand(std::string script);

}  // namespace zavora

/*
 * Builds PowerShell command texts and reads the JSON they print, running nothing itself. Each
 * outside string is spliced into a single-quoted PowerShell literal only after ScanQuotes has
 * found each ASCII or typographic single quote in it: DoublePowerShellQuotes doubles them and
 * RemovePowerShellQuotes drops them. The printer parser accepts the shapes ConvertTo-Json
 * produces: an array, a lone object, or an object whose "printers" member holds either.
 */
#include "outside/PowerShellScripts.hpp"

#include "common/Json.hpp"
#include "common/Text.hpp"

#include <array>

namespace zavora {

namespace {

// UTF-8 forms of the quote characters PowerShell accepts as a single quote.
constexpr std::array<std::string_view, 5> kSingleQuotes = {
    "'", "\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A", "\xE2\x80\x9B"};

// Calls `on_quote` for each quote found and `on_other` for every other byte.
template <typename OnQuote, typename OnOther>
void ScanQuotes(std::string_view text, OnQuote on_quote, OnOther on_other) {
  // Quotes are tried at each position before falling back to one byte, so a three-byte typographic
  // quote is copied or dropped whole, never split. Example: it’s with U+2019 becomes it’’s when
  // doubled and its when removed.
  size_t i = 0;
  while (i < text.size()) {
    bool matched = false;
    for (std::string_view quote : kSingleQuotes) {
      if (text.substr(i, quote.size()) == quote) {
        on_quote(quote);
        i += quote.size();
        matched = true;
        break;
      }
    }
    // Bytes of other multibyte characters pass one by one; continuation bytes cannot begin a quote
    // match, so they reach on_other unchanged.
    if (!matched) on_other(text[i++]);
  }
}

}  // namespace

std::string DoublePowerShellQuotes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  ScanQuotes(
      text,
      [&](std::string_view quote) {
        out += quote;
        out += quote;
      },
      [&](char c) { out += c; });
  return out;
}

std::string RemovePowerShellQuotes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  ScanQuotes(text, [](std::string_view) {}, [&](char c) { out += c; });
  return out;
}

std::string NotificationScript(std::string_view title, std::string_view body, std::string_view app_name) {
  // Each text is quoted once and reused, since title and body appear in both the toast and the
  // balloon fallback.
  const std::string t = DoublePowerShellQuotes(title);
  const std::string b = DoublePowerShellQuotes(body);
  const std::string a = DoublePowerShellQuotes(app_name);
  std::string s;
  // Naming the two WinRT types first loads them; the ToastText02 template holds two text nodes,
  // item 0 for the title and item 1 for the body.
  s += "try { [Windows.UI.Notifications.ToastNotificationManager, Windows.UI.Notifications, "
       "ContentType = WindowsRuntime] | Out-Null; [Windows.Data.Xml.Dom.XmlDocument, "
       "Windows.Data.Xml.Dom.XmlDocument, ContentType = WindowsRuntime] | Out-Null; $xml = "
       "[Windows.UI.Notifications.ToastNotificationManager]::GetTemplateContent("
       "[Windows.UI.Notifications.ToastTemplateType]::ToastText02); $nodes = "
       "$xml.GetElementsByTagName('text'); $nodes.Item(0).AppendChild($xml.CreateTextNode('";
  s += t;
  s += "')) | Out-Null; ";
  s += "$nodes.Item(1).AppendChild($xml.CreateTextNode('";
  s += b;
  s += "')) | Out-Null; ";
  s += "$toast = [Windows.UI.Notifications.ToastNotification]::new($xml); ";
  s += "[Windows.UI.Notifications.ToastNotificationManager]::CreateToastNotifier('";
  s += a;
  s += "').Show($toast); ";
  s += "Write-Output 'OK' ";
  // If any toast step throws, this catch shows a tray balloon instead; both branches end by
  // printing OK.
  s += "} catch { ";
  s += "Add-Type -AssemblyName System.Windows.Forms; ";
  s += "$n = New-Object System.Windows.Forms.NotifyIcon; ";
  s += "$n.Icon = [System.Drawing.SystemIcons]::Information; ";
  s += "$n.Visible = $true; ";
  s += "$n.ShowBalloonTip(4000, '";
  s += t;
  s += "', '";
  s += b;
  s += "', [System.Windows.Forms.ToolTipIcon]::Info); ";
  // The icon is disposed after a 900 ms pause, and the script ends there.
  s += "Start-Sleep -Milliseconds 900; $n.Dispose(); Write-Output 'OK' }";
  return s;
}

std::vector<std::string> NotificationCommand(std::string_view title, std::string_view body,
                                             std::string_view app_name) {
  // The whole script travels as the one argument after -Command; -WindowStyle Hidden keeps a
  // console window from showing.
  return {"powershell.exe", "-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden", "-Command",
          NotificationScript(title, body, app_name)};
}

std::string LanAddressScript() {
  // Takes the first address whose text starts with 192.168., 10. or 172. in the order listed, and
  // prints nothing when none does.
  return "(Get-NetIPAddress -AddressFamily IPv4 -ErrorAction SilentlyContinue | Where-Object { "
         "$_.IPAddress -match '^(192\\.168\\.|10\\.|172\\.)' } | Select-Object -First 1).IPAddress";
}

std::vector<std::string> LanAddressCommand() {
  return {"powershell.exe", "-NoProfile", "-NonInteractive", "-Command", LanAddressScript()};
}

std::string ModemSmsScript(std::string_view port, std::string_view number, std::string_view message) {
  std::string s;
  s += "$sp = New-Object System.IO.Ports.SerialPort '";
  // Removing the port's quotes rather than doubling them leaves no quote at all inside its
  // literal.
  s += RemovePowerShellQuotes(port);
  s += "',115200,None,8,one; ";
  s += "$sp.ReadTimeout = 3000; $sp.WriteTimeout = 3000; $sp.Open(); ";
  // AT+CMGF=1 switches the modem to text mode; backtick-r is PowerShell's carriage return inside
  // double quotes, and each sleep gives the modem time to answer before the next command.
  s += "$sp.Write(\"AT+CMGF=1`r\"); Start-Sleep -Milliseconds 300; ";
  s += "$sp.Write(\"AT+CMGS=`\"";
  s += number;
  s += "`\"`r\"); Start-Sleep -Milliseconds 350; ";
  s += "$sp.Write('";
  s += DoublePowerShellQuotes(message);
  // [char]26 is Ctrl-Z, which ends the message text after AT+CMGS and sends it.
  s += "' + [char]26); Start-Sleep -Milliseconds 1500; ";
  s += "$resp = $sp.ReadExisting(); $sp.Close(); ";
  // Whatever the modem wrote during the 1500 ms pause is read at once; any ERROR in it exits with
  // code 2, otherwise OK is printed.
  s += "if ($resp -match \"ERROR\") { exit 2 } else { Write-Output \"OK\" }";
  return s;
}

std::string HardwareScanScript() {
  // On each serial port, AT+GMM asks the model and AT+CGSN the serial, whose first run of 15
  // digits becomes the IMEI. A port is added when it gave an IMEI or no Win32_POTSModem already
  // names it. A port that fails to open keeps the default model text. @() keeps both lists arrays
  // with one or no element.
  return "$pr = @(Get-CimInstance Win32_Printer -ErrorAction SilentlyContinue | Select-Object "
         "Name,PortName,Default,WorkOffline); $md = @(); Get-CimInstance Win32_POTSModem -ErrorAction "
         "SilentlyContinue | ForEach-Object { $md += @{ model=$_.Name; port=$_.AttachedTo; status=$_.Status; "
         "imei=\"\" } }; [System.IO.Ports.SerialPort]::GetPortNames() | ForEach-Object {   $cp = $_;   $imei = "
         "\"\"; $mdl = \"Serial / USB GSM Modem (\" + $cp + \")\";   try {     $sp = New-Object "
         "System.IO.Ports.SerialPort $cp,115200,None,8,one;     $sp.ReadTimeout = 500; $sp.WriteTimeout = 500; "
         "$sp.Open();     $sp.Write(\"AT+GMM`r`n\"); Start-Sleep -Milliseconds 180; $r1 = $sp.ReadExisting();     "
         "$sp.Write(\"AT+CGSN`r`n\"); Start-Sleep -Milliseconds 220; $r2 = $sp.ReadExisting();     $sp.Close();     "
         "if ($r2 -match \"(\\d{15})\") { $imei = $Matches[1] }     if ($r1 -and ($r1 -notmatch \"ERROR\")) { "
         "$clean = ($r1 -replace \"AT\\+GMM|OK|\\r|\\n\",\"\").Trim(); if ($clean) { $mdl = $clean } }   } catch {}   "
         "if ($imei -or ($md | Where-Object { $_.port -eq $cp }).Count -eq 0) { $md += @{ model=$mdl; port=$cp; "
         "status=\"Ready\"; imei=$imei } } }; @{ printers=$pr; modems=$md } | ConvertTo-Json -Compress -Depth 4";
}

std::string PrintFileScript(std::string_view file_path, std::string_view printer) {
  std::string s = "Get-Content -Raw -Encoding UTF8 '";
  s += DoublePowerShellQuotes(file_path);
  // With no printer name, -Name is left out, so Out-Printer uses the default printer.
  if (printer.empty()) {
    s += "' | Out-Printer";
  } else {
    s += "' | Out-Printer -Name '";
    s += DoublePowerShellQuotes(printer);
    s += "'";
  }
  return s;
}

std::string PrinterListScript() {
  // -InputObject keeps the array an array (the pipeline would hand over one
  // printer as an object and none as nothing); the parser takes both anyway.
  return "$pr = @(Get-CimInstance Win32_Printer -ErrorAction SilentlyContinue | Select-Object "
         "Name,PortName,Default,WorkOffline); ConvertTo-Json -InputObject $pr -Compress -Depth 2";
}

namespace {

// A flag of ConvertTo-Json's output: a boolean, or (from older providers) a
// number or the text "True".
bool JsonFlag(const json::object &object, std::string_view name) {
  // A missing member reads false, as does any other JSON kind, such as null or a fractional
  // number.
  const json::value *value = JsonMember(object, name);
  if (!value) return false;
  if (value->is_bool()) return value->get_bool();
  if (value->is_int64()) return value->get_int64() != 0;
  // Case is ignored, so "True" and "TRUE" both read true; the text "1" does not.
  if (value->is_string()) return LowerAscii(std::string(value->get_string())) == "true";
  return false;
}

void AddPrinter(const json::value &element, std::vector<PrinterInfo> &printers) {
  // Elements that are not objects, such as the null of a "null" answer, add nothing.
  if (!element.is_object()) return;
  const json::object &object = element.get_object();
  PrinterInfo printer;
  printer.name = Trim(JsonString(object, "Name"));
  printer.port = Trim(JsonString(object, "PortName"));
  printer.is_default = JsonFlag(object, "Default");
  printer.offline = JsonFlag(object, "WorkOffline");
  printers.push_back(std::move(printer));
}

void AddPrinters(const json::value &value, std::vector<PrinterInfo> &printers) {
  // A lone object stands for one printer, which is how ConvertTo-Json writes a single element.
  if (value.is_array())
    for (const json::value &element : value.get_array()) AddPrinter(element, printers);
  else
    AddPrinter(value, printers);
}

}  // namespace

std::vector<PrinterInfo> ParsePowerShellPrinters(std::string_view json_text) {
  std::vector<PrinterInfo> printers;
  std::string text = Trim(json_text);
  // A UTF-8 byte order mark before the JSON is dropped so parsing starts at the bracket or brace.
  if (StartsWith(text, "\xEF\xBB\xBF")) text.erase(0, 3);
  std::optional<json::value> parsed = ParseJson(text);
  if (!parsed) return printers;
  if (parsed->is_object()) {
    // Only an object with a "printers" member is read as the hardware scan's answer; any other
    // object is taken as one printer.
    if (const json::value *listed = JsonMember(parsed->get_object(), "printers")) {
      AddPrinters(*listed, printers);
      return printers;
    }
  }
  AddPrinters(*parsed, printers);
  return printers;
}

std::string WithUtf8Output(std::string_view script) {
  // Passing $false to UTF8Encoding omits the byte order mark, and putting the switch first makes
  // it apply to all the script prints.
  return "[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false; " + std::string(script);
}

std::vector<std::string> NonInteractiveCommand(std::string script) {
  // Unlike NotificationCommand, no -WindowStyle is passed.
  return {"powershell.exe", "-NoProfile", "-NonInteractive", "-Command", std::move(script)};
}

}  // namespace zavora

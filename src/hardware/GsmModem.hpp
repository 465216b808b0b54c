#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// GSM modems on serial ports, spoken to with AT commands (3GPP TS 27.005 text
// mode for SMS). Only ports this computer lists are used, one exchange per
// port at a time: a lock per port inside the process, and the port opened
// exclusively against other programs.
namespace zavora {

// Ports offered and accepted: the serial ports the system lists (USB and ACM
// adapters, built-in ports with a UART) and those named in
// ZAVORA_SERIAL_PORTS (colon-separated device paths), sorted, no repeats.
inline constexpr const char *kSerialPortsVariable = "ZAVORA_SERIAL_PORTS";
std::vector<std::string> AllowedSerialPorts();
bool IsAllowedSerialPort(std::string_view port);

// The process-wide lock of one port, held for a whole send or probe. The
// returned lock owns it (or not, for TryLockPort when another holds it).
std::unique_lock<std::mutex> LockPort(const std::string &port);
std::unique_lock<std::mutex> TryLockPort(const std::string &port);

// Waits of one exchange. The defaults suit real modems; tests shorten them.
struct ModemTimings {
  std::chrono::milliseconds command{1500};  // an "OK" after ATE0 / AT+CMGF=1
  std::chrono::milliseconds prompt{5000};   // the "> " after AT+CMGS
  std::chrono::milliseconds submit{9000};   // "+CMGS:" and "OK" after the text
  std::chrono::milliseconds probe{400};     // each answer while scanning
};

// The message text as it may go after the prompt: C0 control characters
// other than CR and LF removed (Ctrl-Z would end the message early, ESC would
// cancel it), so the text can neither end the SMS nor run AT commands.
std::string CleanSmsText(std::string_view text);

enum class SmsResult {
  kSent,      // "+CMGS:" then "OK"
  kRefused,   // "ERROR" or "+CMS ERROR" at any step
  kNoAnswer,  // a step timed out
  kPortError  // the port could not be opened, is in use, or failed
};

// Sends one SMS to `number` ("+" and digits, from the phone normaliser):
// ATE0 (so echoes are not read as answers), AT+CMGF=1, AT+CMGS="number",
// the cleaned text only after the "> " prompt, then Ctrl-Z. The caller
// checks IsAllowedSerialPort; this takes the port's lock itself.
SmsResult SendSms(const std::string &port, const std::string &number, std::string_view text,
                  const ModemTimings &timings = {});

struct ModemProbe {
  bool opened = false;  // false: the port could not be opened (skip it)
  bool busy = false;    // another send or scan holds the port
  bool answered = false;  // it gave a final result ("OK", "ERROR") to either command: a modem
  std::string model;    // the AT+GMM answer, empty when none
  std::string imei;     // 15 digits from AT+CGSN, or empty
};
// Asks the modem on `port` for its model and identity. Never throws.
ModemProbe ProbeModem(const std::string &port, const ModemTimings &timings = {});

}  // namespace zavora

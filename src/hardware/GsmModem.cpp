/*
 * Talks to GSM modems over serial ports with AT commands, to send SMS in text mode and to probe
 * ports for a model and IMEI. Each exchange first takes a per-port mutex from a process-wide
 * table, so a send and a scan never interleave on one port. SendSms waits for that lock, while
 * ProbeModem only tries it. Answers are read until a final result code, and small parsers pick the
 * model, the IMEI and any errors out of the text.
 */
#include "hardware/GsmModem.hpp"

#include "common/Text.hpp"
#include "outside/SerialPort.hpp"
#include "suite/SuiteHelpers.hpp"

#include <algorithm>
#include <map>
#include <memory>

namespace zavora {

namespace {

constexpr int kModemBaud = 115200;

// A final result code ends an answer (TS 27.007 §5.7): OK, ERROR or
// +CME/+CMS ERROR, on a line of its own.
bool HasFinalResult(std::string_view answer) {
  // Each line is trimmed, so CR LF endings and surrounding blanks do not hide a result code.
  for (const std::string &raw : Split(answer, '\n')) {
    std::string line = Trim(raw);
    if (line == "OK" || line == "ERROR" || StartsWith(line, "+CME ERROR") || StartsWith(line, "+CMS ERROR"))
      return true;
  }
  return false;
}

bool HasError(std::string_view answer) {
  for (const std::string &raw : Split(answer, '\n')) {
    std::string line = Trim(raw);
    if (line == "ERROR" || StartsWith(line, "+CME ERROR") || StartsWith(line, "+CMS ERROR")) return true;
  }
  return false;
}

bool HasOk(std::string_view answer) {
  for (const std::string &raw : Split(answer, '\n'))
    if (Trim(raw) == "OK") return true;
  return false;
}

// The command's answer up to its final result code; nullopt on time-out.
std::optional<std::string> Command(SerialPort &port, std::string_view command, std::chrono::milliseconds wait) {
  port.Write(command, wait);
  std::string answer = port.ReadUntil(HasFinalResult, wait);
  // The answer is checked again, so a partial answer left when the wait ends counts as a time-out.
  if (!HasFinalResult(answer)) return std::nullopt;
  return answer;
}

struct PortLockTable {
  std::mutex mutex;  // guards locks
  std::map<std::string, std::unique_ptr<std::mutex>> locks;  // entries are never removed

  // The reference is used after the guard is released; it stays valid because entries are never
  // removed and each mutex sits behind its own pointer.
  std::mutex &For(const std::string &port) {
    std::lock_guard<std::mutex> guard(mutex);
    auto &slot = locks[port];
    if (!slot) slot = std::make_unique<std::mutex>();
    return *slot;
  }
};

PortLockTable &PortLocks() {
  static PortLockTable table;
  return table;
}

// The model line of an AT+GMM answer: echo, "OK" and empty lines dropped.
std::string ModelFrom(std::string_view answer) {
  if (HasError(answer)) return "";
  std::string model;
  for (const std::string &raw : Split(answer, '\n')) {
    std::string line = Trim(raw);
    if (line.empty() || line == "OK" || StartsWith(line, "AT")) continue;
    if (!model.empty()) model += ' ';
    model += line;
  }
  return ToValidUtf8(model.substr(0, 80));
}

std::string ImeiFrom(std::string_view answer) {
  std::string run;
  for (char c : answer) {
    if (c >= '0' && c <= '9') {
      run += c;
      continue;
    }
    // Only a run of exactly 15 digits counts, so runs of 14 or 16 are dropped and the first
    // 15-digit run wins. A run that ends the text is checked after the loop.
    if (run.size() == 15) return run;
    run.clear();
  }
  return run.size() == 15 ? run : "";
}

}  // namespace

std::vector<std::string> AllowedSerialPorts() {
  std::vector<std::string> ports = ListSerialPorts();
  for (const std::string &named : Split(EnvironmentValue(kSerialPortsVariable), ':')) {
    std::string port = Trim(named);
    if (!port.empty()) ports.push_back(port);
  }
  std::sort(ports.begin(), ports.end());
  // Sorting and then std::unique removes a port that the system lists and the variable also names.
  ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
  return ports;
}

bool IsAllowedSerialPort(std::string_view port) {
  if (port.empty()) return false;
  // The list is rebuilt on every call, so a change to the variable or to the attached devices
  // counts at the next check.
  std::vector<std::string> ports = AllowedSerialPorts();
  return std::find(ports.begin(), ports.end(), port) != ports.end();
}

std::unique_lock<std::mutex> LockPort(const std::string &port) {
  return std::unique_lock<std::mutex>(PortLocks().For(port));
}

std::unique_lock<std::mutex> TryLockPort(const std::string &port) {
  return std::unique_lock<std::mutex>(PortLocks().For(port), std::try_to_lock);
}

std::string CleanSmsText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    // The byte is compared as unsigned, so bytes of 128 and above, as in UTF-8 text, are kept.
    if (byte < 32 && c != '\r' && c != '\n') continue;
    out += c;
  }
  return out;
}

SmsResult SendSms(const std::string &port_path, const std::string &number, std::string_view text,
                  const ModemTimings &timings) {
  // The lock is taken before the port is opened and is held until return, through every step and
  // error.
  std::unique_lock<std::mutex> lock = LockPort(port_path);
  try {
    SerialPort port(port_path, kModemBaud, true);
    for (std::string_view command : {std::string_view("ATE0\r"), std::string_view("AT+CMGF=1\r")}) {
      std::optional<std::string> answer = Command(port, command, timings.command);
      if (!answer) return SmsResult::kNoAnswer;
      // An error to either set-up command stops the send before any number is given.
      if (HasError(*answer)) return SmsResult::kRefused;
    }
    port.Write("AT+CMGS=\"" + number + "\"\r", timings.command);
    std::string prompt = port.ReadUntil(
        [](std::string_view seen) { return Contains(seen, ">") || HasError(seen); }, timings.prompt);
    if (HasError(prompt)) return SmsResult::kRefused;
    if (!Contains(prompt, ">")) {
      // Leave text entry, should the prompt come late.
      port.Write("\x1B", timings.command);
      return SmsResult::kNoAnswer;
    }
    port.Write(CleanSmsText(text) + "\x1A", timings.command);
    std::string result = port.ReadUntil(HasFinalResult, timings.submit);
    if (HasError(result)) return SmsResult::kRefused;
    // Success needs both the "+CMGS:" reference and a final OK; any other answer without an error
    // counts as no answer.
    if (Contains(result, "+CMGS:") && HasOk(result)) return SmsResult::kSent;
    return SmsResult::kNoAnswer;
  } catch (const SerialError &) {
    return SmsResult::kPortError;
  }
}

ModemProbe ProbeModem(const std::string &port_path, const ModemTimings &timings) {
  ModemProbe probe;
  std::unique_lock<std::mutex> lock = TryLockPort(port_path);
  if (!lock.owns_lock()) {
    // A held lock means another exchange is using the port. It is reported as opened and busy, and
    // Scan lists it as in use.
    probe.opened = true;
    probe.busy = true;
    return probe;
  }
  try {
    SerialPort port(port_path, kModemBaud, true);
    probe.opened = true;
    if (auto model = Command(port, "AT+GMM\r", timings.probe)) {
      // An ERROR answer also sets answered, since any final result shows that something on the
      // port speaks AT.
      probe.answered = true;
      probe.model = ModelFrom(*model);
    }
    if (auto identity = Command(port, "AT+CGSN\r", timings.probe)) {
      probe.answered = true;
      probe.imei = ImeiFrom(*identity);
    }
  } catch (const SerialError &) {
    // A port that cannot be opened or fails is no modem.
  }
  return probe;
}

}  // namespace zavora

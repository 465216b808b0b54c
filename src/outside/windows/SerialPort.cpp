// The Windows form of outside/SerialPort.hpp: COM ports through their device
// names ("COM3" or "\\.\COM12"), set up with a DCB. Windows opens a COM port
// for one holder only, so every open is exclusive here; a port another
// program holds fails with "in use". Reads and writes use the port's
// time-outs (COMMTIMEOUTS) in place of poll.
#include "outside/SerialPort.hpp"

#include "common/Time.hpp"
#include "outside/windows/WideText.hpp"

#include <windows.h>

#include <algorithm>
#include <io.h>

namespace zavora {

namespace {

bool SupportedSpeed(int baud) {
  switch (baud) {
    case 9600: case 19200: case 38400: case 57600: case 115200: case 230400: return true;
    default: return false;
  }
}

std::string WindowsErrorText() {
  return "Windows error " + std::to_string(GetLastError());
}

// "COM3" and "\\.\COM3" both name the device; the long form is the one that
// works past COM9.
std::wstring DevicePath(const std::string &path) {
  std::wstring wide = Utf8ToWide(path);
  if (wide.rfind(L"\\\\.\\", 0) == 0) return wide;
  return L"\\\\.\\" + wide;
}

HANDLE PortHandle(const UniqueFd &fd) { return HANDLE(_get_osfhandle(fd.Get())); }

// Each read returns at once with what has arrived, or waits at most
// `wait_ms` for the first byte.
void SetReadWait(HANDLE port, DWORD wait_ms) {
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
  timeouts.ReadTotalTimeoutConstant = std::max<DWORD>(1, wait_ms);
  timeouts.WriteTotalTimeoutConstant = 0;
  SetCommTimeouts(port, &timeouts);
}

int Remaining(std::uint64_t deadline) {
  std::uint64_t now = MonotonicMs();
  return now >= deadline ? 0 : int(std::min<std::uint64_t>(deadline - now, 60000));
}

}  // namespace

SerialPort::SerialPort(const std::string &path, int baud, bool exclusive) : path_(path), exclusive_(exclusive) {
  if (!SupportedSpeed(baud)) throw SerialError("Serial speed " + std::to_string(baud) + " is not supported.");
  HANDLE port = CreateFileW(DevicePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (port == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_ACCESS_DENIED || GetLastError() == ERROR_SHARING_VIOLATION)
      throw SerialError("Serial port " + path + " is in use by another program.");
    throw SerialError("Could not open serial port " + path + ": " + WindowsErrorText());
  }
  int fd = _open_osfhandle(intptr_t(port), 0);
  if (fd < 0) {
    CloseHandle(port);
    throw SerialError("Could not open serial port " + path + ".");
  }
  fd_ = UniqueFd(fd);
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(port, &dcb)) throw SerialError(path + " is not a serial port: " + WindowsErrorText());
  dcb.BaudRate = DWORD(baud);
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  if (!SetCommState(port, &dcb)) throw SerialError("Could not set up serial port " + path + ": " + WindowsErrorText());
  PurgeComm(port, PURGE_RXCLEAR | PURGE_TXCLEAR);
}

SerialPort::~SerialPort() = default;

void SerialPort::Write(std::string_view bytes, std::chrono::milliseconds timeout) {
  HANDLE port = PortHandle(fd_);
  COMMTIMEOUTS timeouts{};
  GetCommTimeouts(port, &timeouts);
  timeouts.WriteTotalTimeoutMultiplier = 0;
  timeouts.WriteTotalTimeoutConstant = DWORD(std::max<long long>(1, timeout.count()));
  SetCommTimeouts(port, &timeouts);
  const std::uint64_t deadline = MonotonicMs() + std::uint64_t(timeout.count());
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(port, bytes.data(), DWORD(std::min<std::size_t>(bytes.size(), 1 << 20)), &written, nullptr))
      throw SerialError("Could not write to " + path_ + ": " + WindowsErrorText());
    bytes.remove_prefix(written);
    if (!bytes.empty() && (written == 0 || Remaining(deadline) == 0))
      throw SerialError("Serial port " + path_ + " did not take the data in time.");
  }
}

std::string SerialPort::ReadFor(std::chrono::milliseconds wait) {
  return ReadUntil([](std::string_view) { return false; }, wait);
}

std::string SerialPort::ReadUntil(const std::function<bool(std::string_view)> &done,
                                  std::chrono::milliseconds wait) {
  HANDLE port = PortHandle(fd_);
  const std::uint64_t deadline = MonotonicMs() + std::uint64_t(wait.count());
  std::string data;
  char buf[4096];
  for (;;) {
    int left = Remaining(deadline);
    if (left == 0) break;
    SetReadWait(port, DWORD(left));
    DWORD n = 0;
    if (!ReadFile(port, buf, sizeof buf, &n, nullptr))
      throw SerialError("Could not read from " + path_ + ": " + WindowsErrorText());
    if (n > 0) {
      data.append(buf, n);
      if (done(data)) break;
    }
  }
  return data;
}

std::vector<std::string> ListSerialPorts() {
  // The ports the system knows, from the device map in the registry.
  std::vector<std::string> ports;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
    return ports;
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    DWORD name_length = 256;
    wchar_t value[256];
    DWORD value_bytes = sizeof value, type = 0;
    LONG status = RegEnumValueW(key, index, name, &name_length, nullptr, &type, reinterpret_cast<BYTE *>(value), &value_bytes);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS || type != REG_SZ) continue;
    ports.push_back(WideToUtf8(std::wstring_view(value, wcsnlen(value, value_bytes / sizeof(wchar_t)))));
  }
  RegCloseKey(key);
  std::sort(ports.begin(), ports.end());
  return ports;
}

}  // namespace zavora

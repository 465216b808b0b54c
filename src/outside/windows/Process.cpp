// The Windows form of outside/Process.hpp: CreateProcessW with a command
// line quoted by the rules the C runtime's argument parser reads back
// (CommandLineToArgvW), so each argument arrives whole and literal; no
// shell (cmd.exe) is ever involved.
#include "outside/Process.hpp"

#include "outside/windows/WideText.hpp"

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <thread>

namespace zavora {

namespace {

// One argument as the runtime's parser reads it back: quoted when it has a
// blank or a quote or is empty; backslashes doubled before a quote.
void AppendQuoted(std::wstring &line, const std::wstring &arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') line.append(backslashes * 2 + 1, L'\\');
    else line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

std::wstring CommandLine(const std::string &program, const std::vector<std::string> &argv) {
  std::wstring line;
  AppendQuoted(line, Utf8ToWide(program));
  for (std::size_t i = 1; i < argv.size(); ++i) {
    line += L' ';
    AppendQuoted(line, Utf8ToWide(argv[i]));
  }
  return line;
}

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle &) = delete;
  Handle &operator=(const Handle &) = delete;
  ~Handle() { Reset(); }
  void Reset(HANDLE handle = nullptr) {
    if (handle_ && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = handle;
  }
  HANDLE Get() const { return handle_; }
  HANDLE *Out() { return &handle_; }

 private:
  HANDLE handle_ = nullptr;
};

HANDLE NullDevice(DWORD access) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
}

// Starts `program` with the three standard handles given (inherited, and
// only those); the process and thread handles land in `info`.
bool Start(const std::string &program, const std::vector<std::string> &argv, HANDLE input, HANDLE output,
           DWORD flags, PROCESS_INFORMATION &info) {
  std::wstring line = CommandLine(program, argv);
  const std::wstring path = Utf8ToWide(program);
  HANDLE handles[2] = {input, output};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::string storage(size, '\0');
  auto *attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return false;
  const DWORD count = input == output ? 1 : 2;
  bool listed = UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                          count * sizeof(HANDLE), nullptr, nullptr);
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input;
  startup.StartupInfo.hStdOutput = output;
  startup.StartupInfo.hStdError = output;
  startup.lpAttributeList = listed ? attributes : nullptr;
  BOOL started = CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, TRUE,
                                flags | CREATE_UNICODE_ENVIRONMENT | (listed ? EXTENDED_STARTUPINFO_PRESENT : 0),
                                nullptr, nullptr, &startup.StartupInfo, &info);
  DeleteProcThreadAttributeList(attributes);
  return started != FALSE;
}

}  // namespace

std::optional<std::string> FindProgram(const std::string &program) {
  if (program.empty()) return std::nullopt;
  const std::wstring name = Utf8ToWide(program);
  const bool has_folder = program.find_first_of("/\\:") != std::string::npos;
  const bool has_extension = std::filesystem::path(name).has_extension();
  for (const wchar_t *extension : {L"", L".exe", L".com"}) {
    if (*extension && has_extension) break;
    if (!*extension && !has_extension && !has_folder) continue;
    std::wstring found(MAX_PATH * 4, L'\0');
    DWORD length = 0;
    if (has_folder) {
      std::wstring candidate = name + extension;
      DWORD attributes = GetFileAttributesW(candidate.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return WideToUtf8(candidate);
      continue;
    }
    // The PATH only: SearchPathW's default order would try the working
    // folder first.
    const wchar_t *path = _wgetenv(L"PATH");
    if (!path) return std::nullopt;
    length = SearchPathW(path, name.c_str(), *extension ? extension : nullptr, DWORD(found.size()), found.data(), nullptr);
    if (length > 0 && length < found.size()) {
      found.resize(length);
      return WideToUtf8(found);
    }
  }
  return std::nullopt;
}

ProcessResult RunProcess(const std::vector<std::string> &argv, std::chrono::milliseconds timeout,
                         std::size_t max_output) {
  ProcessResult result;
  if (argv.empty()) return result;
  auto program = FindProgram(argv[0]);
  if (!program) return result;

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  Handle read_end, write_end;
  if (!CreatePipe(read_end.Out(), write_end.Out(), &inherit, 0)) return result;
  SetHandleInformation(read_end.Get(), HANDLE_FLAG_INHERIT, 0);
  Handle input(NullDevice(GENERIC_READ));
  PROCESS_INFORMATION info{};
  if (!Start(*program, argv, input.Get(), write_end.Get(), CREATE_NO_WINDOW, info)) return result;
  Handle process(info.hProcess), thread(info.hThread);
  write_end.Reset();
  result.started = true;

  // The output is read on a thread of its own, so a child that fills the
  // pipe never stalls the wait for its end.
  std::thread reader([&result, &read_end, max_output] {
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(read_end.Get(), buffer, sizeof buffer, &n, nullptr) && n > 0) {
      std::size_t room = result.output.size() < max_output ? max_output - result.output.size() : 0;
      result.output.append(buffer, std::min<std::size_t>(room, n));
    }
  });
  DWORD waited = WaitForSingleObject(process.Get(), DWORD(std::max<long long>(0, timeout.count())));
  if (waited != WAIT_OBJECT_0) {
    result.timed_out = true;
    TerminateProcess(process.Get(), 1);
    WaitForSingleObject(process.Get(), 1000);
  }
  reader.join();
  DWORD code = 0;
  if (!result.timed_out && GetExitCodeProcess(process.Get(), &code)) result.exit_code = int(code);
  return result;
}

std::string ReplaceProcess(const std::string &program, const std::vector<std::string> &argv) {
  // Windows has no exec: the new program starts with this one's console and
  // standard handles, and this process ends with its exit code when it ends,
  // so whoever waits for the engine waits for the new one.
  PROCESS_INFORMATION info{};
  std::wstring line = CommandLine(program, argv);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (!CreateProcessW(Utf8ToWide(program).c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                      nullptr, nullptr, &startup, &info))
    return "The new program could not be started (Windows error " + std::to_string(GetLastError()) + ").";
  CloseHandle(info.hThread);
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(info.hProcess, &code);
  ExitProcess(code);
}

bool SpawnDetached(const std::vector<std::string> &argv) {
  if (argv.empty()) return false;
  auto program = FindProgram(argv[0]);
  if (!program) return false;
  Handle device(NullDevice(GENERIC_READ | GENERIC_WRITE));
  PROCESS_INFORMATION info{};
  if (!Start(*program, argv, device.Get(), device.Get(), DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, info))
    return false;
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return true;
}

}  // namespace zavora

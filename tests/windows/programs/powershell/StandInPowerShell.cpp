// powershell.exe for the Wine tests (Wine has none): placed first on the
// engine's PATH, it records each call and answers as the real one would.
// ZAVORA_STAND_IN_DIR names its folder:
//   calls.txt        one line per call: each argument in hex, blank
//                    separated; for a print job also " file=" and the hex
//                    of the file Get-Content was given (read at once: the
//                    engine deletes it after the job)
//   printers.json    printed for a script naming Win32_Printer
//   folder.txt       printed for a folder browser (missing: cancelled)
//   print.txt        printed for Out-Printer; print-exit.txt its exit code
// Everything is read and written as bytes.
#include <windows.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <string>

namespace {

std::string Utf8(const wchar_t *text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring Wide(const std::string &text) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring out(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
  return out;
}

std::string Hex(const std::string &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out.empty() ? "-" : out;
}

bool Read(const std::wstring &path, std::string &out) {
  FILE *file = _wfopen(path.c_str(), L"rb");
  if (!file) return false;
  char buffer[4096];
  size_t n;
  out.clear();
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) out.append(buffer, n);
  std::fclose(file);
  return true;
}

// The path of "Get-Content -Raw -Encoding UTF8 '...'", doubled quotes read
// back as one.
std::string PrintedFile(const std::string &script) {
  const std::string marker = "Get-Content -Raw -Encoding UTF8 '";
  size_t at = script.find(marker);
  if (at == std::string::npos) return {};
  std::string path;
  for (size_t i = at + marker.size(); i < script.size(); ++i) {
    if (script[i] == '\'') {
      if (i + 1 < script.size() && script[i + 1] == '\'') {
        path += '\'';
        ++i;
        continue;
      }
      break;
    }
    path += script[i];
  }
  return path;
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  const wchar_t *dir_value = _wgetenv(L"ZAVORA_STAND_IN_DIR");
  if (!dir_value) return 3;
  const std::wstring dir = std::wstring(dir_value) + L"\\";
  std::string line, script;
  for (int i = 1; i < argc; ++i) {
    script = Utf8(argv[i]);
    line += (i > 1 ? " " : "") + Hex(script);
  }
  std::string answer;
  int code = 0;
  if (script.find("Out-Printer") != std::string::npos) {
    std::string content;
    line += " file=" + (Read(Wide(PrintedFile(script)), content) ? Hex(content) : std::string("missing"));
    Read(dir + L"print.txt", answer);
    std::string exit_text;
    if (Read(dir + L"print-exit.txt", exit_text)) code = std::atoi(exit_text.c_str());
  } else if (script.find("Win32_Printer") != std::string::npos) {
    Read(dir + L"printers.json", answer);
  } else if (script.find("FolderBrowserDialog") != std::string::npos) {
    Read(dir + L"folder.txt", answer);
  }
  if (FILE *calls = _wfopen((dir + L"calls.txt").c_str(), L"ab")) {
    std::fprintf(calls, "%s\n", line.c_str());
    std::fclose(calls);
  }
  std::fwrite(answer.data(), 1, answer.size(), stdout);
  return code;
}

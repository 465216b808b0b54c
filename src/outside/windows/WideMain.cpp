// The Windows program's entry: wmain receives the arguments in UTF-16 (a
// narrow main would get them in the ANSI code page, which turns "Zürich"
// into question marks), hands them to the engine's main in UTF-8, and sets
// the console to UTF-8 for the engine's lines.
#include "outside/windows/WideText.hpp"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include <string>
#include <vector>

int ZavoraMain(int argc, char **argv);

int wmain(int argc, wchar_t **argv) {
  SetConsoleOutputCP(CP_UTF8);
  // The engine's lines end in "\n" alone, as on Linux, wherever its output
  // goes (binmode.o makes every file it opens binary; these were open
  // before).
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // No dialog box for a failure the engine handles itself (a missing disk,
  // a library that cannot load): the call returns an error instead.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  std::vector<std::string> args;
  args.reserve(std::size_t(argc));
  for (int i = 0; i < argc; ++i) args.push_back(zavora::WideToUtf8(argv[i]));
  std::vector<char *> pointers;
  for (std::string &arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  return ZavoraMain(argc, pointers.data());
}

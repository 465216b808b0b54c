// The Windows folder browser's script, the same text on every system (the
// Windows form of PickFolder runs it: windows/FolderDialog.cpp).
#include "outside/FolderDialog.hpp"

#include "common/Text.hpp"

namespace zavora {

namespace {

// Text for a double-quoted PowerShell string: backtick, dollar sign and the
// double quotes PowerShell accepts (ASCII and typographic) escaped with a
// backtick; line breaks become blanks.
std::string PowerShellDoubleQuoted(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    std::string_view rest = text.substr(i);
    if (c == '`' || c == '$' || c == '"') {
      out += '`';
      out += c;
    } else if (StartsWith(rest, "\xE2\x80\x9C") || StartsWith(rest, "\xE2\x80\x9D") ||
               StartsWith(rest, "\xE2\x80\x9E")) {
      out += '`';
      out.append(rest.substr(0, 3));
      i += 2;
    } else if (c == '\r' || c == '\n' || c == '\0') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string PowerShellFolderDialogScript(std::string_view description) {
  return "Add-Type -AssemblyName System.Windows.Forms; $d = New-Object System.Windows.Forms.FolderBrowserDialog; "
         "$d.Description = \"" +
         PowerShellDoubleQuoted(description) +
         "\"; if ($d.ShowDialog() -eq \"OK\") { Write-Output $d.SelectedPath }";
}

std::vector<std::string> PowerShellFolderDialogArgs(std::string_view description) {
  return {"powershell.exe", "-NoProfile", "-Command", PowerShellFolderDialogScript(description)};
}

}  // namespace zavora

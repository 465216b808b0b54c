#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The desktop's folder chooser. On Linux it is zenity's directory selection,
// started with an argument list; the call blocks until the user closes the
// dialog (or the time limit passes). On Windows it is the Windows Forms
// folder browser, a PowerShell script built here as text
// (windows/FolderDialog.cpp runs it).
namespace zavora {

struct FolderDialogRequest {
  std::string title;           // shown as the dialog's title (its description on Windows)
  std::string initial_folder;  // where the dialog opens; empty: the tool's default
  std::chrono::milliseconds timeout{0};  // 0: wait until the dialog is closed
  std::string program = "zenity";        // the dialog tool; tests name a stand-in
  // What the Windows build runs, program first ("powershell.exe"); empty:
  // PowerShellFolderDialogArgs(title). Linux ignores it.
  std::vector<std::string> windows_command;
};

// The folder the user chose, or nullopt when the dialog was cancelled or
// closed, the time limit passed, the tool is missing or cannot show a window.
// Never throws.
std::optional<std::string> PickFolder(const FolderDialogRequest &request);

// The argument list PickFolder runs (program first).
std::vector<std::string> ZenityFolderDialogArgs(const FolderDialogRequest &request);

// The PowerShell script that shows the Windows folder browser with
// `description` and writes the chosen path to standard output. The
// description goes into a double-quoted PowerShell string, with the
// characters that have a meaning there ("`", "$", double quotes) escaped.
std::string PowerShellFolderDialogScript(std::string_view description);

// The argument list for that script: "powershell.exe", "-NoProfile",
// "-Command", script.
std::vector<std::string> PowerShellFolderDialogArgs(std::string_view description);

}  // namespace zavora

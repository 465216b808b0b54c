#pragma once

// What both window libraries do alike: start GTK, give a window its icon, and
// close the one window a run shows when the engine asks from another thread.
// Header only: each library is a shared object of its own.
#include <gtk/gtk.h>

#include <atomic>

namespace zavora::window {

// The name under which the desktop file and the icon theme know the
// application (the window class, so the desktop groups its windows).
inline constexpr const char *kDesktopName = "zavora-radio";

// Starts GTK on the calling thread (once per process; later calls answer at
// once). False when there is no display to show a window on.
inline bool StartGtk() {
  // GTK would otherwise switch the whole process to the user's locale, and
  // numbers the engine writes (JSON, "%.2f") would get decimal commas.
  gtk_disable_setlocale();
  if (!g_get_prgname()) g_set_prgname(kDesktopName);
  return gtk_init_check(nullptr, nullptr);
}

// The icon from `icon_path`; when that is empty or cannot be read, the one
// the icon theme has under the application's name (installed with its
// desktop file).
inline void SetWindowIcon(GtkWindow *window, const char *icon_path) {
  if (icon_path && *icon_path && gtk_window_set_icon_from_file(window, icon_path, nullptr)) return;
  gtk_window_set_icon_name(window, kDesktopName);
}

// The one window of a run, and requests from other threads to close it. The
// window pointer is touched on the GTK thread only; a request arriving
// before the window exists is kept and honoured when it appears.
class WindowCloser {
 public:
  // Any thread.
  void Request() noexcept {
    requested_.store(true);
    // Hands the work to the GTK thread; g_idle_add may be called from any
    // thread and wakes the main loop.
    g_idle_add(&WindowCloser::CloseNow, this);
  }
  // GTK thread: the window a run shows. True when a close was already asked
  // for (the window is then destroyed at once).
  bool Adopt(GtkWidget *window) {
    window_ = window;
    g_signal_connect(window, "destroy", G_CALLBACK(&WindowCloser::OnDestroy), this);
    if (!requested_.load()) return false;
    gtk_widget_destroy(window);
    return true;
  }
  // GTK thread: destroys the window (ending the run's loop).
  void CloseWindow() {
    if (window_) gtk_widget_destroy(window_);
  }

 private:
  static gboolean CloseNow(gpointer self) {
    static_cast<WindowCloser *>(self)->CloseWindow();
    return G_SOURCE_REMOVE;
  }
  static void OnDestroy(GtkWidget *, gpointer self) {
    static_cast<WindowCloser *>(self)->window_ = nullptr;
    if (gtk_main_level() > 0) gtk_main_quit();
  }

  std::atomic<bool> requested_{false};
  GtkWidget *window_ = nullptr;
};

}  // namespace zavora::window

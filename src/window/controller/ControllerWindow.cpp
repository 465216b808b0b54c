// zavora_controller.so: the small window that stays open while the page is
// shown in the desktop's browser. It tells where the engine answers, opens
// the page again on request, and ends the engine when it closes.
#include "window/GtkWindowSupport.hpp"
#include "window/WindowEntryPoints.hpp"

#include <string>

#define ZAVORA_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace zavora;

constexpr const char *kTitleSuffix = " \u2014 Engine Running";
constexpr const char *kActiveAt = " local database engine is active at ";
constexpr const char *kKeepOpen =
    "Keep this window open while working, or install WebKitGTK (libwebkit2gtk-4.1-0) for native "
    "single-window mode.";
constexpr const char *kOpenLabel = "Open Application Window";
constexpr const char *kQuitLabel = "Save & Quit";

// The layout in pixels: the window's inside (a frame of about 8 px at the
// sides and a 31 px caption make it 480 x 190 outside) and its three parts.
struct Box {
  int x, y, width, height;
};
constexpr Box kWindow{180, 180, 464, 151};
constexpr Box kText{18, 16, 430, 68};
constexpr Box kOpenButton{18, 98, 210, 36};
constexpr Box kQuitButton{244, 98, 200, 36};

// The run's state, touched on the GTK thread only.
struct Controller {
  std::string address;
  OpenAddressFn *open_address = nullptr;
};
Controller g_controller;
window::WindowCloser g_closer;

void OnOpenClicked(GtkButton *, gpointer) {
  if (g_controller.open_address) g_controller.open_address(g_controller.address.c_str());
}

// "Save & Quit" saves nothing itself: every change is stored when it is made.
void OnQuitClicked(GtkButton *, gpointer) { g_closer.CloseWindow(); }

GtkWidget *Place(GtkLayout *layout, GtkWidget *child, const Box &box) {
  gtk_widget_set_size_request(child, box.width, box.height);
  gtk_layout_put(layout, child, box.x, box.y);
  return child;
}

GtkWidget *BuildWindow(const char *title, const char *address, const char *icon_path) {
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), (std::string(title) + kTitleSuffix).c_str());
  gtk_window_set_role(GTK_WINDOW(window), "ZavoraEngineControllerWin");
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_move(GTK_WINDOW(window), kWindow.x, kWindow.y);
  window::SetWindowIcon(GTK_WINDOW(window), icon_path);

  // A layout, not a GtkFixed: its size is its own, so the wrapped text's
  // height (asked for at its narrowest) does not stretch the window.
  GtkWidget *layout = gtk_layout_new(nullptr, nullptr);
  gtk_widget_set_size_request(layout, kWindow.width, kWindow.height);
  gtk_container_add(GTK_CONTAINER(window), layout);

  std::string text = std::string(title) + kActiveAt + address + "\n" + kKeepOpen;
  GtkWidget *label = Place(GTK_LAYOUT(layout), gtk_label_new(text.c_str()), kText);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_label_set_yalign(GTK_LABEL(label), 0);

  GtkWidget *open = Place(GTK_LAYOUT(layout), gtk_button_new_with_label(kOpenLabel), kOpenButton);
  g_signal_connect(open, "clicked", G_CALLBACK(OnOpenClicked), nullptr);
  GtkWidget *quit = Place(GTK_LAYOUT(layout), gtk_button_new_with_label(kQuitLabel), kQuitButton);
  g_signal_connect(quit, "clicked", G_CALLBACK(OnQuitClicked), nullptr);

  gtk_widget_set_can_default(open, TRUE);
  gtk_widget_grab_default(open);
  gtk_widget_grab_focus(open);
  return window;
}

}  // namespace

ZAVORA_EXPORT std::int32_t zavora_run_controller(const char *title, const char *address, const char *icon_path,
                                                 OpenAddressFn *open_address) {
  if (!title || !address || !window::StartGtk()) return 0;
  g_controller.address = address;
  g_controller.open_address = open_address;
  GtkWidget *window = BuildWindow(title, address, icon_path);
  // The close box, "Save & Quit" and a close request all destroy the window,
  // which ends the loop.
  if (!g_closer.Adopt(window)) {
    gtk_widget_show_all(window);
    gtk_main();
  }
  return 1;
}

ZAVORA_EXPORT void zavora_controller_request_close() { g_closer.Request(); }

#pragma once

// The one C entry of the velmora-app library. The runner creates the
// QApplication, loads this library at run time and calls the entry, which
// builds the main window and runs the event loop until the app quits.

#if defined(VELMORA_APP_BUILDING)
#define VELMORA_APP_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define VELMORA_APP_EXPORT extern "C"
#endif

#define VELMORA_APP_ENTRY_SYMBOL "velmora_app_main"

using VelmoraAppEntry = int (*)(int argc, char** argv);

VELMORA_APP_EXPORT int velmora_app_main(int argc, char** argv);

class QWidget;

// The runner places and shows the main window. The app hands it the window
// as soon as it is made, unshown (`place`), and again once its first view is
// ready (`reveal`), in place of showing it. Set before the entry runs; a
// child chat window's process does not use it.
struct VelmoraWindowHost {
  void (*place)(QWidget* window);
  void (*reveal)(QWidget* window);
};

#define VELMORA_WINDOW_HOST_SYMBOL "velmora_set_window_host"

using VelmoraSetWindowHost = void (*)(VelmoraWindowHost host);

VELMORA_APP_EXPORT void velmora_set_window_host(VelmoraWindowHost host);

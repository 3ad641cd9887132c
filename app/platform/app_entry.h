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

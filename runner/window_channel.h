#pragma once

class QWidget;

namespace platform {
class MethodChannels;
}

// Serves "kavri/window" for a child chat window: its title and its close.
void installWindowChannel(platform::MethodChannels& channels);

// Sets up the child chat window when it first shows: titled "Velmora",
// 760 by 840, centred on the screen under the pointer, each further window
// (by `number`, its window id) stepped down and right so none hides another.
void dressChildWindow(int number);

// The process's own top-level window: its first QMainWindow, else its first
// plain top-level window; nullptr while there is none.
QWidget* processMainWindow();

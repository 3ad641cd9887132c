#pragma once

class QWidget;

namespace platform {
class MethodChannels;
}

// Serves "kavri/window" for a child chat window: its title and its close.
void installWindowChannel(platform::MethodChannels& channels);

// The process's own top-level window: its first QMainWindow, else its first
// plain top-level window; nullptr while there is none.
QWidget* processMainWindow();

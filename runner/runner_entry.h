#pragma once

// The entry of the runner's library (libvelmora-runner), which the program
// Velmora loads at its start: the program itself links no Qt, so the font
// configuration it starts on a thread loads while Qt and the app load.

#define VELMORA_RUNNER_ENTRY_SYMBOL "velmora_runner_main"

// `fontsReady` waits until the font configuration has loaded.
using VelmoraRunnerEntry = int (*)(int argc, char** argv, void (*fontsReady)(void* context), void* context);

#pragma once

// The demo chat's voice messages: speech made at build time (fake_voice.cmake),
// served ranged as attachments; the last one fails to load.

#include <string>
#include <vector>

#include "fake_chats.h"

namespace vtest {

class FakeLimits;
class FakeSpeech;

struct DemoVoice {
  std::string id, name, transcript;
  std::string bytes;  // AAC in an .m4a box
  double seconds = 0;
  std::vector<int> bars;  // 48 levels 0..31
  bool fails = false;
};

// The 48 waveform bars a sender makes of 16-bit mono samples: the loudest
// sample of each of 48 equal stretches in dBFS, -50 dB and quieter at 0, full
// scale at 31.
std::vector<int> waveformBars(const std::string& pcm16);

// Empty when the build made no speech.
const std::vector<DemoVoice>& demoVoices();
// Puts them on the user messages before the newest ones of the long chat.
void addDemoVoices(FakeChat& chat);
// Their bytes (the last one fails) and their recognised texts.
void seedDemoVoices(FakeLimits& limits);
void seedDemoTranscripts(FakeSpeech& speech);

}  // namespace vtest

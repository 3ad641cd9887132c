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

// Empty when the build made no speech.
const std::vector<DemoVoice>& demoVoices();
// Puts them on the user messages before the newest ones of the long chat.
void addDemoVoices(FakeChat& chat);
// Their bytes (the last one fails) and their recognised texts.
void seedDemoVoices(FakeLimits& limits);
void seedDemoTranscripts(FakeSpeech& speech);

}  // namespace vtest

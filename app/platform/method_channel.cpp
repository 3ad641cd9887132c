#include "platform/method_channel.h"

#include "platform/app_entry.h"

platform::MethodChannels& platform::MethodChannels::instance() {
  static MethodChannels channels;
  return channels;
}

VELMORA_APP_EXPORT platform::MethodChannels* velmora_channels() { return &platform::MethodChannels::instance(); }

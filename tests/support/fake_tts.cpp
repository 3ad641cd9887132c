#include "fake_tts.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vtest {

std::optional<std::string> espeakWav(const std::string& text, const std::string& voice, std::chrono::seconds limit) {
  char in[] = "/tmp/velmora-tts-XXXXXX";
  const int fd = mkstemp(in);
  if (fd < 0) return std::nullopt;
  const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
  ::close(fd);
  const std::string input = in, output = input + ".wav";
  std::optional<std::string> wav;
  if (written) {
    const std::string command = "timeout -k 1 " + std::to_string(limit.count()) + " espeak-ng -v " +
                                (voice == "m" ? "ru+m3" : "ru+f3") + " -w " + output + " -f " + input +
                                " > /dev/null 2>&1";
    if (std::system(command.c_str()) == 0) {
      std::ifstream file(output, std::ios::binary);
      std::ostringstream bytes;
      bytes << file.rdbuf();
      if (!bytes.str().empty()) wav = bytes.str();
    }
  }
  std::remove(input.c_str());
  std::remove(output.c_str());
  return wav;
}

const std::string& mp3Encoder() {
  static const std::string found = [] {
    if (std::system("command -v lame > /dev/null 2>&1") == 0) return std::string("lame");
    if (std::system("ffmpeg -hide_banner -encoders 2>/dev/null | grep -q libmp3lame") == 0) return std::string("ffmpeg");
    return std::string();
  }();
  return found;
}

std::optional<std::string> mp3FromWav(const std::string& wav, std::chrono::seconds limit) {
  const std::string& encoder = mp3Encoder();
  if (encoder.empty() || wav.empty()) return std::nullopt;
  char in[] = "/tmp/velmora-mp3-XXXXXX";
  const int fd = mkstemp(in);
  if (fd < 0) return std::nullopt;
  const bool written = ::write(fd, wav.data(), wav.size()) == ssize_t(wav.size());
  ::close(fd);
  const std::string input = in, output = input + ".mp3";
  std::optional<std::string> mp3;
  if (written) {
    const std::string run = "timeout -k 1 " + std::to_string(limit.count()) + " ";
    const std::string command =
        encoder == "lame" ? run + "lame --quiet -b 64 " + input + " " + output
                          : run + "ffmpeg -nostdin -loglevel error -y -f wav -i " + input +
                                " -c:a libmp3lame -b:a 64k -f mp3 " + output;
    if (std::system((command + " > /dev/null 2>&1").c_str()) == 0) {
      std::ifstream file(output, std::ios::binary);
      std::ostringstream bytes;
      bytes << file.rdbuf();
      if (!bytes.str().empty()) mp3 = bytes.str();
    }
  }
  std::remove(input.c_str());
  std::remove(output.c_str());
  return mp3;
}

std::string& fakeSpeechFormat() {
  static std::string format = "wav";
  return format;
}

std::function<std::optional<std::string>(const std::string&, const std::string&)>& fakeSpeechMaker() {
  static std::function<std::optional<std::string>(const std::string&, const std::string&)> maker;
  return maker;
}

}  // namespace vtest

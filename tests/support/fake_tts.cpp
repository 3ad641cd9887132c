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

std::function<std::optional<std::string>(const std::string&, const std::string&)>& fakeSpeechMaker() {
  static std::function<std::optional<std::string>(const std::string&, const std::string&)> maker;
  return maker;
}

}  // namespace vtest

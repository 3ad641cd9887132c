#include "fake_voice.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

#include "fake_limits.h"
#include "fake_seed.h"
#include "fake_speech.h"

namespace vtest {

namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::vector<int> waveformBars(const std::string& pcm) {
  const std::size_t n = pcm.size() / 2;
  std::vector<int> out(48, 0);
  if (n == 0) return out;
  for (std::size_t b = 0; b < 48; ++b) {
    const std::size_t start = b * n / 48;
    const std::size_t end = std::min(n, std::max(start + 1, (b + 1) * n / 48));
    int peak = 0;
    for (std::size_t i = start; i < end; ++i) {
      int16_t s;
      std::memcpy(&s, pcm.data() + 2 * i, 2);
      peak = std::max(peak, std::abs(int(s)));
    }
    const double db = peak > 0 ? 20 * std::log10(peak / 32768.0) : -160;
    out[b] = int(std::lround(std::clamp((db + 50) / 50, 0.0, 1.0) * 31));
  }
  return out;
}

const std::vector<DemoVoice>& demoVoices() {
  static const std::vector<DemoVoice> all = [] {
    std::vector<DemoVoice> out;
    const char* transcripts[] = {
        "Привет! Посмотри, пожалуйста, план на выходные: в субботу едем на дачу, а в воскресенье в гости.",
        "И ещё одно: не забудь купить хлеб, молоко и яблоки. Спасибо!",
        "Это сообщение не загрузится."};
    for (int i = 1; i <= 3; ++i) {
      const std::string stem = std::string(VELMORA_FAKE_VOICE_DIR) + "/note" + std::to_string(i);
      DemoVoice v;
      v.bytes = readAll(stem + ".m4a");
      const std::string pcm = readAll(stem + ".pcm");
      if (v.bytes.empty() || pcm.empty()) return std::vector<DemoVoice>{};
      v.id = std::string(DemoLongChat::id) + "-voice-" + std::to_string(i);
      v.name = "Голосовое " + std::to_string(i) + ".m4a";
      v.transcript = transcripts[i - 1];
      v.seconds = std::round(double(pcm.size() / 2) / 8000.0 * 10) / 10;
      v.bars = waveformBars(pcm);
      v.fails = i == 3;
      out.push_back(std::move(v));
    }
    return out;
  }();
  return all;
}

void addDemoVoices(FakeChat& chat) {
  const auto& voices = demoVoices();
  std::size_t n = chat.messages.size();
  if (voices.empty() || n < 2 * voices.size() + 2) return;
  // The user messages of the pairs before the newest two, oldest first.
  for (std::size_t i = 0; i < voices.size(); ++i) {
    FakeJson& m = chat.messages[n - 2 * (voices.size() + 1 - i)];
    if (m.value("role", "") != "user") continue;
    const DemoVoice& v = voices[i];
    m["text"] = "Голосовое сообщение.";
    m["attachments"] = FakeJson::array({FakeJson{{"id", v.id},
                                                 {"name", v.name},
                                                 {"kind", "audio"},
                                                 {"mime", "audio/mp4"},
                                                 {"size", v.bytes.size()},
                                                 {"seconds", v.seconds},
                                                 {"waveform", v.bars}}});
  }
}

void seedDemoVoices(FakeLimits& limits) {
  for (const DemoVoice& v : demoVoices()) {
    limits.putAttachment(v.id, v.bytes);
    if (v.fails) limits.failAttachment(v.id, 500, "storage_unavailable");
  }
}

void seedDemoTranscripts(FakeSpeech& speech) {
  for (const DemoVoice& v : demoVoices()) speech.transcript(v.id, v.transcript);
}

}  // namespace vtest

#include "fake_seed_magic.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "fake_files_view.h"
#include "fake_reply.h"
#include "fake_seed.h"
#include "fake_seed_markdown.h"
#include "fake_voice.h"

namespace vtest {

using std::chrono::minutes;
using std::chrono::system_clock;

namespace {

std::string le(std::uint32_t v, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s += char((v >> (8 * i)) & 0xff);
  return s;
}

// One second of a quiet 440 Hz tone, 8 kHz mono.
// One second of a tone that swells four times, as 8-bit samples around 128.
std::vector<int> toneSamples() {
  std::vector<int> out;
  for (int i = 0; i < 8000; ++i) {
    const double swell = 0.1 + 0.9 * std::abs(std::sin(3.14159265358979 * i / 2000.0));
    out.push_back(int(std::lround(swell * 100)) * ((i / 9) % 2 ? 1 : -1));
  }
  return out;
}

std::string toneWav() {
  std::string samples;
  for (int v : toneSamples()) samples += char(128 + v);
  return "RIFF" + le(36 + std::uint32_t(samples.size()), 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) +
         le(8000, 4) + le(8000, 4) + le(1, 2) + le(8, 2) + "data" + le(std::uint32_t(samples.size()), 4) + samples;
}

std::vector<int> toneBars() {
  std::string pcm;
  for (int v : toneSamples()) {
    const int s = v * 256;
    pcm += char(s & 0xff);
    pcm += char((s >> 8) & 0xff);
  }
  return waveformBars(pcm);
}

std::string smallPdf() {
  return "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
         "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n";
}

std::string tallReply() {
  std::string text = "План поездки по дням, с анкетой в конце.\n\n";
  for (int i = 1; i <= 200; ++i)
    text += "День " + std::to_string(i) + ": прогулка по центру, обед в местном кафе и вечер у реки.\n\n";
  text += R"md(```velmora-form
{"title": "Анкета поездки", "submit": "Отправить", "fields": [
  {"id": "name", "type": "text", "label": "Имя", "required": true},
  {"id": "phone", "type": "text", "label": "Телефон"}
]}
```)md";
  return text;
}

const std::vector<std::string>& versionTexts() {
  static const std::vector<std::string> texts{
      "Казань — город на Волге. Главная пешеходная улица — ул. Баумана.",
      "Казань стоит на Волге; гуляйте по ул. Баумана и в Кремле.",
      "В Казани: Кремль, ул. Баумана, Кул-Шариф — 3 места за 1 день.",
  };
  return texts;
}

std::string fnv1a32Hex(const std::string& utf8) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : utf8) {
    h ^= c;
    h *= 16777619u;
  }
  char out[9];
  std::snprintf(out, sizeof out, "%08x", h);
  return out;
}

}  // namespace

FakeVersions::FakeVersions(FakeAuth& auth, FakeChats& chats) : _chats(chats) {
  auth.protectedRoute("GET", "/v1/threads/*/messages/*/versions", [this](const RecordedRequest& req, const std::string&) {
    std::lock_guard lock(_mu);
    auto it = _entries.find({pathSegment(req, 2), pathSegment(req, 4)});
    if (it == _entries.end()) return jsonReply(404, {{"detail", "not_found"}});
    FakeJson list = FakeJson::array();
    for (std::size_t i = 0; i < it->second.texts.size(); ++i)
      list.push_back({{"id", "v" + std::to_string(i + 1)}, {"current", int(i) == it->second.current}});
    return jsonReply(200, {{"versions", list}});
  });
  auth.protectedRoute("POST", "/v1/threads/*/messages/*/versions/*/use",
                      [this](const RecordedRequest& req, const std::string&) {
                        const std::string chat = pathSegment(req, 2), message = pathSegment(req, 4);
                        const std::string version = pathSegment(req, 6);
                        std::lock_guard lock(_mu);
                        auto it = _entries.find({chat, message});
                        if (it == _entries.end() || version.size() < 2 || version[0] != 'v')
                          return jsonReply(404, {{"detail", "not_found"}});
                        const int index = std::atoi(version.c_str() + 1) - 1;
                        if (index < 0 || index >= int(it->second.texts.size()))
                          return jsonReply(404, {{"detail", "not_found"}});
                        it->second.current = index;
                        const std::string text = it->second.texts[std::size_t(index)];
                        _chats.changeChat(chat, [&](FakeChat& c) {
                          for (auto& m : c.messages)
                            if (m.value("id", "") == message) m["text"] = text;
                        });
                        return jsonReply(200, {{"ok", true}});
                      });
}

void FakeVersions::put(const std::string& chat, const std::string& message, std::vector<std::string> texts,
                       int current) {
  std::lock_guard lock(_mu);
  _entries[{chat, message}] = Entry{std::move(texts), current};
}

void FakeVersions::carry(const std::string& chat, const std::string& earlier, const std::string& earlierText,
                         const std::string& message, const std::string& text) {
  std::lock_guard lock(_mu);
  std::vector<std::string> texts{earlierText};
  if (auto it = _entries.find({chat, earlier}); it != _entries.end()) {
    texts = std::move(it->second.texts);
    _entries.erase(it);
  }
  texts.push_back(text);
  const int current = int(texts.size()) - 1;
  _entries[{chat, message}] = Entry{std::move(texts), current};
}

void seedDemoMagic(FakeChats& chats, FakeLimits& limits, FakeVersions& versions, FakePins& pins) {
  const auto updated = system_clock::now() - minutes(3);
  FakeChat chat = questionsChat(
      DemoMagicChat::id,
      {
          {"Что взять в поход?", R"md(Вот список:

```velmora-checklist
{"title": "Поход на выходные", "items": [{"text": "Палатка"}, {"text": "Спальник"}, {"text": "Фонарик"}]}
```)md"},
          {"Распиши поездку по дням и пришли анкету.", tallReply()},
          {"Пришли материалы встречи.", "Запись, видео и протокол встречи — ниже."},
          {"Расскажи о Казани.", versionTexts()[2]},
      },
      updated);
  const std::string checklist =
      R"({"title": "Поход на выходные", "items": [{"text": "Палатка"}, {"text": "Спальник"}, {"text": "Фонарик"}]})";
  std::string lastId, mediaId, listId;
  int assistant = 0;
  for (auto& m : chat.messages) {
    if (m.value("role", "") != "assistant") continue;
    ++assistant;
    if (assistant == 1) listId = m.value("id", "");
    if (assistant == 3) mediaId = m.value("id", "");
    lastId = m.value("id", "");
  }
  for (auto& m : chat.messages) {
    if (m.value("id", "") == mediaId)
      m["attachments"] = FakeJson::array(
          {{{"id", "magic-audio"}, {"name", "Запись встречи.wav"}, {"kind", "audio"}, {"mime", "audio/wav"},
            {"seconds", 1}, {"waveform", toneBars()}},
           {{"id", "magic-video"}, {"name", "Экран.mp4"}, {"kind", "video"}, {"mime", "video/mp4"}},
           {{"id", "magic-pdf"}, {"name", "Протокол.pdf"}, {"kind", "file"}, {"mime", "application/pdf"},
            {"size", smallPdf().size()}}});
    if (m.value("id", "") == lastId) m["versions_count"] = 3;
  }
  limits.putAttachment("magic-audio", toneWav());
  limits.putAttachment("magic-video", demoMedia("tour.mp4"));
  limits.putAttachment("magic-pdf", smallPdf());
  versions.put(DemoMagicChat::id, lastId, versionTexts(), 2);
  // The checklist's pin key: its item texts, one a line.
  pins.known(DemoMagicChat::id, listId, "checklist#" + fnv1a32Hex("Палатка\nСпальник\nФонарик"),
             "velmora-checklist", checklist);
  addDemoChat(chats, DemoMagicChat::id, DemoMagicChat::title, isoUtc(updated), isoUtc(updated - minutes(1)),
              std::move(chat));
}

}  // namespace vtest

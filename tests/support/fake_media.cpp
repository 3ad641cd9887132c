#include "fake_media.h"

#include <QDateTime>

#include "fake_reply.h"

namespace vtest {

namespace {

std::string nowText() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString(); }

FakeJson model(const char* id, const char* title, const char* gateway, const char* price, const char* billing,
               bool ready, FakeJson tags = FakeJson::array(), FakeJson estimate = nullptr) {
  return {{"id", id},           {"title", title}, {"gateway", gateway}, {"price", price},
          {"billing", billing}, {"ready", ready}, {"tags", tags},       {"estimate", estimate}};
}

FakeJson mode(const char* id, const char* title, const char* icon, const char* byDefault, const char* recommended,
              const char* automatic, FakeJson models) {
  const std::string kind = std::string(id).substr(0, std::string(id).find('.'));
  return {{"id", id},
          {"kind", kind},
          {"title", title},
          {"icon", icon},
          {"default", byDefault},
          {"recommended", recommended},
          {"auto", automatic},
          {"models", models}};
}

}  // namespace

FakeJson FakeMedia::demoCatalogue() {
  FakeJson modes = FakeJson::array();
  modes.push_back(mode("image.create", "Создать изображение", "image", "auto", "chatgpt:gpt-image", "flux:schnell",
                       FakeJson::array({model("chatgpt:gpt-image", "GPT Image", "chatgpt", "", "subscription", true),
                                        model("flux:schnell", "FLUX Schnell", "fal", "2 ₽", "api", true, FakeJson::array(), 2),
                                        model("sd:local", "Stable Diffusion на сервере", "local", "", "included",
                                              false)})));
  modes.push_back(mode("image.background", "Убрать фон", "eraser", "rembg:local", "", "rembg:local",
                       FakeJson::array({model("rembg:local", "Вырезка фона", "local", "0 ₽", "included", true,
                                              FakeJson::array({"free"}), 0)})));
  modes.push_back(mode("video.text", "Видео по описанию", "film", "auto", "kling:2.1", "kling:2.1",
                       FakeJson::array({model("kling:2.1", "Kling 2.1", "kling", "от 35 ₽", "api", true, FakeJson::array(), 35),
                                        model("runway:gen4", "Gen-4", "runway", "от 60 ₽", "api", false)})));
  modes.push_back(mode("video.extend", "Продлить видео", "plus", "kling:2.1", "", "",
                       FakeJson::array({model("kling:2.1", "Kling 2.1", "kling", "от 35 ₽", "api", true, FakeJson::array(), 35)})));
  modes.push_back(mode("audio.song", "Песня", "music", "auto", "eleven:music", "eleven:music",
                       FakeJson::array({model("eleven:music", "Eleven Music", "elevenlabs", "от 20 ₽", "api",
                                              true)})));
  modes.push_back(mode("audio.speech", "Озвучка текста", "mic", "eleven:tts", "", "eleven:tts",
                       FakeJson::array({model("eleven:tts", "ElevenLabs TTS", "elevenlabs", "1 ₽ за 100 знаков",
                                              "api", true)})));
  return {{"modes", modes}};
}

FakeMedia::FakeMedia(FakeAuth& auth, FakeChats& chats) : _chats(chats), _catalogue(demoCatalogue().dump()) {
  serve(auth, kModes, [this](const RecordedRequest&) {
    std::lock_guard lock(_mu);
    Reply r;
    r.status = 200;
    r.body = _catalogue;
    r.contentType = "application/json";
    return r;
  });
  serve(auth, kVideoChat, [this](const RecordedRequest& req) {
    return dialog(kVideoChat, req, "Понял задачу. Предлагаю план: общий план, затем крупный, 8 секунд, мягкий свет.");
  });
  serve(auth, kPhotoChat, [this](const RecordedRequest& req) {
    return dialog(kPhotoChat, req, "Посмотрел. Предлагаю осветлить фон и добавить тёплый контровой свет.");
  });
  serve(auth, kAudioChat, [this](const RecordedRequest& req) {
    return dialog(kAudioChat, req, "Хорошая идея. Жанр — инди-поп, темп около 100 ударов в минуту.");
  });
  serve(auth, kLyrics, [this](const RecordedRequest& req) {
    return dialog(kLyrics, req, "Куплет:\nПо лужам бегут огни,\nИ город поёт со мной.\n\nПрипев:\nЛетим, пока горят огни!");
  });
  serve(auth, kEnhance, [this](const RecordedRequest& req) { return enhance(kEnhance, req); });
  serve(auth, kEnhanceNew, [this](const RecordedRequest& req) { return enhance(kEnhanceNew, req); });
}

FakeMedia::~FakeMedia() { releaseAll(); }

void FakeMedia::setCatalogue(FakeJson answer) {
  std::lock_guard lock(_mu);
  _catalogue = answer.dump();
}

void FakeMedia::setCatalogueText(std::string body) {
  std::lock_guard lock(_mu);
  _catalogue = std::move(body);
}

std::vector<FakeJson> FakeMedia::bodies(const std::string& route) const {
  std::lock_guard lock(_mu);
  auto it = _bodies.find(route);
  return it == _bodies.end() ? std::vector<FakeJson>{} : it->second;
}

std::vector<std::string> FakeMedia::chatsOf(const std::string& route) const {
  std::lock_guard lock(_mu);
  auto it = _chatIds.find(route);
  return it == _chatIds.end() ? std::vector<std::string>{} : it->second;
}

Reply FakeMedia::dialog(const std::string& route, const RecordedRequest& req, const std::string& replyText) {
  const std::string chat = pathSegment(req, 2);
  FakeJson body = FakeJson::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object() || !body["id"].is_string() || !body["text"].is_string())
    return jsonReply(422, {{"detail", "bad_body"}});
  const std::string id = body["id"];
  {
    std::lock_guard lock(_mu);
    _bodies[route].push_back(body);
    _chatIds[route].push_back(chat);
    if (auto it = _answers.find(id); it != _answers.end()) return jsonReply(200, it->second);
  }
  FakeJson message, reply;
  const std::string now = nowText();
  const bool known = _chats.changeChat(chat, [&](FakeChat& c) {
    const long long seq = c.messages.empty() ? 1 : c.messages.back().value("seq", 0LL) + 1;
    message = {{"id", id},   {"thread_id", chat}, {"role", "user"},
               {"text", body["text"]}, {"seq", seq},     {"created_at", now}};
    if (body.contains("reply_to_id")) message["reply_to_id"] = body["reply_to_id"];
    reply = {{"id", "r-" + id}, {"thread_id", chat}, {"role", "assistant"},
             {"text", replyText}, {"seq", seq + 1},  {"created_at", now}};
    c.messages.push_back(message);
    c.messages.push_back(reply);
    c.updatedAt = now;
  });
  if (!known) return jsonReply(404, {{"detail", "not_found"}});
  FakeJson answer{{"message", message}, {"reply", reply}};
  std::lock_guard lock(_mu);
  _answers[id] = answer;
  return jsonReply(200, answer);
}

Reply FakeMedia::enhance(const std::string& route, const RecordedRequest& req) {
  FakeJson body = FakeJson::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object() || !body["text"].is_string())
    return jsonReply(422, {{"detail", "bad_body"}});
  {
    std::lock_guard lock(_mu);
    _bodies[route].push_back(body);
    _chatIds[route].push_back(route == kEnhance ? pathSegment(req, 2) : std::string());
  }
  const std::string text = body["text"];
  if (body.value("improve", "") == "lyrics")
    return jsonReply(200, {{"text", ""},
                           {"lyrics", text + "\n\nПрипев:\nИ снова в небо, снова в путь!"},
                           {"summary", "Добавлен припев"},
                           {"changes", FakeJson::array({"припев", "ритм"})}});
  return jsonReply(200, {{"text", text + ", мягкий свет, высокая детализация"},
                         {"summary", "Уточнены свет и детали"},
                         {"model", body.value("model", "auto")},
                         {"options", FakeJson::object()},
                         {"changes", FakeJson::array({"свет", "детали"})}});
}

}  // namespace vtest

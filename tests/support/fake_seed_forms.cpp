#include "fake_seed_forms.h"

#include <cstdint>
#include <cstdio>

#include "fake_rich.h"
#include "fake_seed.h"

namespace vtest {

namespace {

// The block key of a form: FNV-1a of its field ids, one a line.
std::string formKey(const std::string& ids) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : ids) {
    h ^= c;
    h *= 16777619u;
  }
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", h);
  return std::string("form#") + hex;
}

}  // namespace

std::string demoFormsReply() {
  return R"md(Чтобы собрать поездку, ответьте на пару вопросов и заполните анкету.

```velmora-choice
{"title": "Пара вопросов о поездке", "questions": [
  {"q": "Куда едем?", "options": ["Море", "Горы", {"label": "Город", "hint": "музеи, кафе, прогулки"}], "other": false},
  {"q": "Что важно взять?", "mode": "multi", "options": ["Палатку", "Фотоаппарат", "Книгу"], "max": 3},
  {"q": "Расставьте по важности", "mode": "rank", "options": ["Цена", "Время в пути", "Комфорт"]}
]}
```

```velmora-form
{"title": "Анкета путешественника", "intro": "Заполните, чтобы я подобрал варианты", "submit": "Отправить анкету",
 "fields": [
  {"id": "name", "type": "text", "label": "Имя", "required": true, "placeholder": "Как к вам обращаться"},
  {"id": "wishes", "type": "textarea", "label": "Пожелания", "hint": "Что точно должно быть в поездке"},
  {"id": "people", "type": "number", "label": "Сколько человек", "unit": "чел.", "min": 1, "max": 12, "step": 1},
  {"id": "city", "type": "select", "label": "Откуда выезжаете", "options": ["Москва", "Санкт-Петербург", "Казань"]},
  {"id": "start", "type": "date", "label": "Когда", "min": "2026-01-01"},
  {"id": "kids", "type": "toggle", "label": "С детьми", "hint": "Подберу места для семей"},
  {"id": "mail_password", "type": "text", "label": "Пароль от почты"}
 ]}
```

```velmora-checklist
{"title": "Сборы в дорогу", "items": [
  {"text": "Паспорт", "group": "Документы"},
  {"text": "Билеты", "group": "Документы", "note": "распечатать или сохранить в телефон"},
  {"text": "Страховка", "group": "Документы"},
  {"text": "Зарядка", "group": "Вещи"},
  {"text": "Аптечка", "group": "Вещи"}
 ], "done": [0]}
```

```velmora-copy
{"kind": "email", "title": "Письмо в гостиницу", "to": "booking@hotel.example; manager@hotel.example",
 "subject": "Бронирование номера",
 "variants": [
  {"label": "Официально", "text": "Здравствуйте!\n\nПрошу забронировать двухместный номер с 5 по 9 марта.\n\nС уважением,\nАнна"},
  {"label": "Коротко", "text": "Добрый день! Есть ли свободный номер на 5–9 марта?"}
 ]}
```)md";
}

std::string demoFormsOlderReply() {
  return R"md(Сначала уточню контакты.

```velmora-form
{"title": "Контакты", "fields": [
  {"id": "name", "type": "text", "label": "Имя"},
  {"id": "phone", "type": "text", "label": "Телефон"}
 ]}
```)md";
}

std::string demoFormsOlderKey() { return formKey("name\nphone"); }

void seedDemoForms(FakeChats& chats, FakeRich& rich, std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const std::string id = DemoFormsChat::id;
  const std::string t1 = isoUtc(now - minutes(30)), t2 = isoUtc(now - minutes(29)), t3 = isoUtc(now - minutes(20)),
                    t4 = isoUtc(now - minutes(19));
  FakeChat chat = questionChat(id, "Помоги спланировать поездку", demoFormsOlderReply(), t1, t2);
  chat.messages.push_back({{"id", id + "-m3"},
                           {"thread_id", id},
                           {"seq", 3},
                           {"role", "user"},
                           {"text", "Анкета «Контакты»: Имя — Анна; Телефон — +7 900 000-00-00"},
                           {"created_at", t3}});
  chat.messages.push_back({{"id", id + "-m4"},
                           {"thread_id", id},
                           {"seq", 4},
                           {"role", "assistant"},
                           {"text", demoFormsReply()},
                           {"turn_id", id + "-t2"},
                           {"created_at", t4}});
  chat.turns.push_back({{"id", id + "-t2"}, {"user_message_id", id + "-m3"}, {"status", "done"}});
  chat.updatedAt = t4;
  addDemoChat(chats, id, DemoFormsChat::title, t4, t3, std::move(chat));
  // Agent mode on, so the letter offers the mail draft.
  FakeJson rows = chats.threads();
  for (auto& row : rows)
    if (row.value("id", "") == id) row["agent"] = true;
  chats.setThreads(std::move(rows));
  rich.setState(id, id + "-m2", demoFormsOlderKey(),
                {{"values", {{"name", "Анна"}, {"phone", "+7 900 000-00-00"}}}, {"sent", true}});
}

}  // namespace vtest

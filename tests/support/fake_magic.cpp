#include "fake_magic.h"

#include <map>

namespace vtest {

FakeJson cannedMagic(const std::string& action, const std::string& messageId) {
  static const std::map<std::string, std::pair<std::string, std::string>> canned{
      {"summary", {"Краткая выжимка", "- Главное первое.\n- Главное второе.\n- Главное третье."}},
      {"table",
       {"Сводная таблица",
        "| Город | Жители |\n|---|---|\n| Москва | 13 |\n| Казань | 1,3 |\n\n"
        "| Год | Рост |\n|---|---|\n| 2024 | 2 |\n| 2025 | 3 |"}},
      {"checklist",
       {"Чек-лист задач",
        "```velmora-checklist\n{\"title\": \"Дела\", \"items\": [{\"text\": \"Первое\"}, {\"text\": \"Второе\"}]}\n```"}},
      {"steps", {"Пошаговый план", "1. Начать.\n2. Продолжить.\n3. Закончить."}},
      {"email", {"Деловое письмо", "**Тема:** Итоги\n\nДобрый день!\n\nКоротко об итогах.\n\nС уважением."}},
      {"telegram", {"Пост для Telegram", "Итоги в трёх строках.\n\n#итоги"}},
      {"translate_en", {"Перевод на английский", "The main points, in English."}},
      {"translate_zh", {"Перевод на китайский", "要点。"}},
      {"translate_ru", {"Перевод на русский", "Главное по-русски."}},
  };
  FakeJson out = {{"action", action}, {"message_id", messageId}, {"text", "Готово: " + action}};
  if (auto it = canned.find(action); it != canned.end()) {
    out["title"] = it->second.first;
    out["model"] = "Velmora Fast";
    out["markdown"] = it->second.second;
  }
  return out;
}

}  // namespace vtest

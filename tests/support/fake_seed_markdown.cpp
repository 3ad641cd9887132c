// The markdown chat of the demo account and its long streamed reply.

#include "fake_seed_markdown.h"

#include <QString>
#include <algorithm>
#include <cstdint>
#include <ctime>

#include "fake_seed.h"
#include "fake_turns.h"

namespace vtest {

namespace {

using namespace std::chrono;


const char* const kStructure = R"md(# Заголовки и списки

Ниже — все уровни заголовков, списки и задачи.

## Второй уровень

### Третий уровень

#### Четвёртый уровень

- Первый пункт
- Второй пункт с **жирным** и *курсивом*
  - Вложенный пункт
  - Ещё один, с `кодом`
    1. Нумерация внутри
    2. И второй номер
- Третий пункт

1. Купить билеты
2. Забронировать гостиницу
3. Собрать вещи

Список задач:

- [x] Написать план
- [x] Согласовать бюджет
- [ ] Отправить приглашения
- [ ] Заказать торт)md";

const char* const kTable = R"md(## Крупнейшие города

| Город | Население, тыс. | Основан | Заметка |
|:------|----------------:|:-------:|---------|
| Москва | 13 104 | 1147 | столица [1](https://ru.wikipedia.org/wiki/Москва) |
| Санкт-Петербург | 5 601 | 1703 | `Северная столица` |
| Новосибирск | 1 634 | 1893 | крупнейший за Уралом |
| Екатеринбург | 1 539 | 1723 | [сайт города](https://екатеринбург.рф) |
| Казань | 1 318 | 1005 | третья столица [2](https://ru.wikipedia.org/wiki/Казань) |

Данные о населении взяты из переписи [3](https://ru.wikipedia.org/wiki/Всероссийская_перепись_населения_2021_года) и округлены до тысяч. Плотность: 4 950,3 чел./км² у Москвы.)md";

const char* const kFormulas = R"md(## Формулы

Площадь квадрата со стороной $x$ равна $x^2$, а длина окружности — \(2\pi r\).

Корни квадратного уравнения:

$$
x_{1,2} = \frac{-b \pm \sqrt{b^2 - 4ac}}{2a}
$$

То же в другой записи:

\[
\int_0^1 x^2\,dx = \frac{1}{3}
\]

А это не формулы: $5 and $10, как и «билет за $5 и обед за $10».)md";

const char* const kOther = R"md(## Цитаты, сноски и ссылки

> Лучшее — враг хорошего.
>
> — *Вольтер*

Эта мысль часто встречается в книгах по управлению[^1]. ~~Старая версия совета~~ уже не актуальна.

Пишите на anna.smirnova@example.ru или заходите на www.example.ru — там [подробности](https://example.ru/details "Подробности").

Числа в тексте: 1 234,5 и −42; проценты: 12,5%.

---

Напишите «длинный ответ», и я пришлю длинный текст по кусочкам.

[^1]: Например, в «Принципах» Рэя Далио.)md";

std::string codeReply() {
  std::string out =
      "## Код\n\nФункция `fib(n)` считает числа Фибоначчи, а `sorted()` сортирует список.\n\n"
      "```python\ndef fib(n: int) -> int:\n    a, b = 0, 1\n    for _ in range(n):\n        a, b = b, a + b\n"
      "    return a\n\nprint([fib(i) for i in range(10)])\n```\n\nДлинный пример — разбор журнала:\n\n```python\n"
      "import re\nfrom collections import Counter\n\nLINE = re.compile(r\"(?P<ip>\\S+) \\S+ \\S+ \\[(?P<when>[^\\]]+)\\] "
      "\\\"(?P<method>\\w+) (?P<path>\\S+)\")\n\n\n";
  for (int i = 1; i <= 60; ++i) {
    out += "def step_" + std::to_string(i) + "(lines):\n";
    out += "    \"\"\"Шаг " + std::to_string(i) + ": считает запросы к разделу /section/" + std::to_string(i) +
           " с очень длинной строкой комментария, чтобы проверить горизонтальную прокрутку блока кода.\"\"\"\n";
    out += "    return Counter(m['ip'] for m in map(LINE.match, lines) if m and m['path'].startswith('/section/" +
           std::to_string(i) + "'))\n\n";
  }
  out += "```\n\nИ однострочник в тексте: `python3 -m http.server 8000`.";
  return out;
}

// One section of the long reply.
std::string longSection(int n) {
  const std::string k = std::to_string(n);
  std::string s = "## Раздел " + k + "\n\n";
  s += "Это абзац номер " + k + " длинного ответа. В нём есть **жирный текст**, *курсив*, `код` и ссылка "
       "[на справку](https://example.ru/help/" + k + "), а также сноска-источник [" + std::to_string(n % 9 + 1) +
       "](https://ru.wikipedia.org/wiki/Статья_" + k + "). Формула $a_" + k + " = " + k + "^2$ стоит в строке.\n\n";
  s += "- Пункт " + k + ".1\n- Пункт " + k + ".2\n  - Вложенный " + k + ".2.1\n- [ ] Задача " + k + "\n\n";
  if (n % 3 == 0) {
    s += "| Показатель | Значение |\n|---|---:|\n| Выручка | " + std::to_string(1000 + n * 37) +
         ",5 |\n| Расходы | " + std::to_string(700 + n * 11) + " |\n\n";
  }
  if (n % 4 == 0) {
    s += "```python\nfor i in range(" + k + "):\n    print(i * i)\n```\n\n";
  }
  if (n % 5 == 0) s += "$$\n\\sum_{i=1}^{" + k + "} i = \\frac{" + k + "(" + k + "+1)}{2}\n$$\n\n";
  if (n % 7 == 0) s += "> Цитата в разделе " + k + ": короткая мысль, выделенная слева.\n\n";
  return s;
}

}  // namespace

std::string demoLongMarkdown() {
  std::string out = "# Длинный ответ\n\nНиже много разделов подряд: ответ приходит по кусочкам.\n\n";
  for (int n = 1; QString::fromStdString(out).size() < 20000; ++n) out += longSection(n);
  out += "Конец длинного ответа.";
  return out;
}

std::vector<std::string> markdownPieces(const std::string& text) {
  const QString all = QString::fromStdString(text);
  std::vector<std::string> out;
  std::uint32_t seed = 12345;
  qsizetype at = 0;
  while (at < all.size()) {
    seed = seed * 1103515245u + 12345u;
    qsizetype n = std::min<qsizetype>(20 + qsizetype((seed >> 16) % 21), all.size() - at);
    if (at + n < all.size() && all[at + n - 1].isHighSurrogate()) ++n;
    out.push_back(all.mid(at, n).toStdString());
    at += n;
  }
  return out;
}

FakeChat questionsChat(const std::string& id, const std::vector<std::pair<std::string, std::string>>& pairs,
                       system_clock::time_point last) {
  FakeChat chat;
  chat.updatedAt = isoUtc(last);
  const long long count = static_cast<long long>(pairs.size() * 2);
  long long seq = 1;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const std::string turn = id + "-t" + std::to_string(i + 1);
    for (int assistant = 0; assistant < 2; ++assistant, ++seq) {
      FakeJson m{{"id", id + "-m" + std::to_string(seq)},
                 {"thread_id", id},
                 {"seq", seq},
                 {"role", assistant ? "assistant" : "user"},
                 {"text", assistant ? pairs[i].second : pairs[i].first},
                 {"created_at", isoUtc(last - minutes(count - seq))}};
      if (assistant) m["turn_id"] = turn;
      chat.messages.push_back(std::move(m));
    }
    chat.turns.push_back({{"id", turn}, {"user_message_id", id + "-m" + std::to_string(seq - 2)}, {"status", "done"}});
  }
  return chat;
}

FakeChat demoMarkdownChat(system_clock::time_point last) {
  return questionsChat(DemoMarkdownChat::id,
                       {
                           {"Покажи заголовки, списки и задачи.", kStructure},
                           {"Сравни крупные города таблицей с источниками.", kTable},
                           {"Напиши пример кода на Python.", codeReply()},
                           {"Объясни пару формул.", kFormulas},
                           {"А цитаты, сноски и ссылки?", kOther},
                       },
                       last);
}

void seedDemoMarkdown(FakeChats& chats, system_clock::time_point now) {
  const auto updated = now - minutes(25);
  addDemoChat(chats, DemoMarkdownChat::id, DemoMarkdownChat::title, isoUtc(updated), isoUtc(updated - minutes(1)),
              demoMarkdownChat(updated));
}

std::optional<MarkdownStream> demoMarkdownStream(const std::string& chat, const std::string& message) {
  if (chat != DemoMarkdownChat::id) return std::nullopt;
  if (!QString::fromStdString(message).toLower().contains(QString::fromUtf8(DemoMarkdownChat::trigger)))
    return std::nullopt;
  constexpr milliseconds kPause(15);
  MarkdownStream s{demoLongMarkdown(), {}, {}};
  for (const std::string& piece : markdownPieces(s.text))
    s.deltas.push_back(FakeTurns::event("delta", {{"text", piece}}, kPause));
  s.lasts = kPause * qsizetype(s.deltas.size()) + milliseconds(200);
  return s;
}

}  // namespace vtest

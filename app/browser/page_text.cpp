#include "browser/page_text.h"

#include <QRegularExpression>
#include <QStringList>

#include "browser/address.h"
#include "core/js_text.h"
#include "core/json.h"
#include "core/link_target.h"

namespace browser {

namespace {

const char* kPageScript = R"JS((function () {
  var sel = '';
  try { sel = String(window.getSelection() || '').slice(0, 4000); } catch (e) {}
  var body = document.body ? String(document.body.innerText || '').slice(0, 20000) : '';
  return JSON.stringify({title: String(document.title || ''), url: String(location.href), text: body, sel: sel});
})())JS";

const char* kSelectionScript = R"JS((function () {
  try { return String(window.getSelection() || '').slice(0, 4000); } catch (e) { return ''; }
})())JS";

QString textOf(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

QString head(const PageText& page) {
  const QString title = page.title.isEmpty() ? hostOf(page.url) : page.title;
  return QStringLiteral("Страница: ") + title + u' ' + page.url;
}

QString quote(const QString& text) {
  QStringList lines = text.split(u'\n');
  for (QString& line : lines) line = line.isEmpty() ? QStringLiteral(">") : QStringLiteral("> ") + line;
  return lines.join(u'\n');
}

}  // namespace

QString tidyText(const QString& text) {
  static const QRegularExpression trailing(QStringLiteral("[ \\t]+\\n"));
  static const QRegularExpression blanks(QStringLiteral("\\n{3,}"));
  QString out = text;
  out.remove(u'\r');
  out.replace(trailing, QStringLiteral("\n"));
  out.replace(blanks, QStringLiteral("\n\n"));
  return jsTrim(out);
}

QCoro::Task<std::optional<PageText>> readPage(QPointer<BrowserEngine> engine) {
  if (!engine) co_return std::nullopt;
  auto running = engine->runJs(QString::fromUtf8(kPageScript));
  const std::optional<QString> answer = co_await std::move(running);
  if (!engine || !answer || answer->isEmpty() || answer->size() > kMaxScriptAnswer) co_return std::nullopt;
  const Json json = jsonParseOrDiscarded(answer->toUtf8());
  if (!json.is_object()) co_return std::nullopt;
  PageText page;
  page.url = textOf(json, "url");
  if (page.url.isEmpty()) page.url = engine->value().url;
  if (!isWebLink(page.url)) co_return std::nullopt;
  page.text = tidyText(textOf(json, "text")).left(20000);
  const QString title = jsTrim(textOf(json, "title"));
  page.title = title.isEmpty() ? jsTrim(engine->value().title) : title;
  page.selection = tidyText(textOf(json, "sel"));
  co_return page;
}

QCoro::Task<QString> readSelection(QPointer<BrowserEngine> engine) {
  if (!engine) co_return QString();
  auto running = engine->runJs(QString::fromUtf8(kSelectionScript));
  const std::optional<QString> answer = co_await std::move(running);
  if (!answer || answer->size() > kMaxScriptAnswer) co_return QString();
  co_return tidyText(*answer);
}

QString askPageTemplate(const PageText& page) {
  if (page.text.isEmpty()) return head(page) + QStringLiteral("\n\nВопрос: ");
  return head(page) + QStringLiteral("\n\n") + quote(page.text) + QStringLiteral("\n\nВопрос: ");
}

QString askSelectionTemplate(const PageText& page, const QString& selected) {
  return head(page) + QStringLiteral("\n\n") + quote(jsTrim(selected)) + QStringLiteral("\n\nВопрос: ");
}

}  // namespace browser

#include "usage/featherless.h"

#include <QRegularExpression>
#include <cmath>

#include "core/js_text.h"

namespace router {

namespace {

const QString kUnknown = QStringLiteral("неизвестно");

// A finite number; none for anything else.
std::optional<double> num(const Json& v) {
  if (!v.is_number()) return std::nullopt;
  const double d = v.get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

std::optional<double> numAt(const Json& j, const char* key) {
  const Json* v = jsonFind(j, key);
  return v ? num(*v) : std::nullopt;
}

const Json& at(const Json& j, const char* key) {
  static const Json none;
  const Json* v = jsonFind(j, key);
  return v ? *v : none;
}

// Drops a trailing run of zeros, with the point before it, from a text with a point.
QString trimmed(QString s) {
  if (!s.contains(u'.')) return s;
  static const QRegularExpression tail(QStringLiteral("\\.?0+$"));
  return s.remove(tail);
}

// v with `decimals` digits after a decimal comma.
QString fixedComma(double v, int decimals, bool trim) {
  QString s = QString::number(v, 'f', decimals);
  if (trim) s = trimmed(s);
  return s.replace(u'.', u',');
}

QString grouped(QString digits) {
  const bool negative = digits.startsWith(u'-');
  if (negative) digits.remove(0, 1);
  for (qsizetype i = digits.size() - 3; i > 0; i -= 3) digits.insert(i, QChar(0x00A0));
  return negative ? u'-' + digits : digits;
}

}  // namespace

QString moneyText(const Json& v) {
  const std::optional<double> d = num(v);
  if (!d) return kUnknown;
  if (*d <= 0) return QStringLiteral("$0");
  if (*d < 0.0001) return QStringLiteral("<$0,0001");
  if (*d >= 1) return u'$' + fixedComma(*d, 2, false);
  return u'$' + fixedComma(*d, 4, true);
}

QString usdText(const Json& v) {
  const std::optional<double> d = num(v);
  if (!d) return kUnknown;
  if (*d < 0) return QStringLiteral("−") + usdText(Json(-*d));
  if (*d == std::round(*d) && *d < 1e12) return u'$' + QString::number(*d, 'f', 0);
  if (*d >= 0.01) return u'$' + fixedComma(*d, 2, false);
  return moneyText(v);
}

QString priceText(const Json& v) {
  const std::optional<double> d = num(v);
  if (!d) return kUnknown;
  if (*d <= 0) return QStringLiteral("$0");
  return u'$' + fixedComma(*d, *d >= 10 ? 2 : 3, true);
}

QString pricesText(const Json& in, const Json& out) {
  return priceText(in) + QStringLiteral(" / ") + priceText(out) + QStringLiteral(" за 1 млн");
}

QString pricesOf(const Json& model) {
  if (jsonText(model, "model_class") == QLatin1String("router"))
    return QStringLiteral("цена — по модели, которую выберет роутер");
  return pricesText(at(model, "price_in"), at(model, "price_out"));
}

std::pair<QString, QString> priceParts(const Json& model) {
  if (jsonText(model, "model_class") == QLatin1String("router"))
    return {QStringLiteral("по модели"), QStringLiteral("цену берёт выбранная")};
  return {priceText(at(model, "price_in")) + QStringLiteral(" / ") + priceText(at(model, "price_out")),
          QStringLiteral("за 1 млн")};
}

QString contextText(const Json& v) {
  const std::optional<qint64> n = v.is_number_integer() ? jsonWhole(v) : std::nullopt;
  if (!n || *n <= 0) return QStringLiteral("?");
  if (*n >= 1048576) return trimmed(QString::number(double(*n) / 1048576.0, 'f', 1)) + u'M';
  if (*n < 1024) return QString::number(*n);
  return QString::number(std::llround(double(*n) / 1024.0)) + u'K';
}

QString tokensText(const Json& v) {
  if (v.is_number_unsigned()) return grouped(QString::number(v.get<quint64>()));
  if (v.is_number_integer()) return grouped(QString::number(v.get<qint64>()));
  return QStringLiteral("0");
}

QString spendText(const Json& usage) {
  const Json& u = usage.is_object() ? usage : Json::object();
  if (numAt(u, "calls").value_or(0) == 0) return QStringLiteral("Ещё не использовалась");
  return QStringLiteral("↑ ") + tokensText(at(u, "input")) + QStringLiteral(" · ↓ ") + tokensText(at(u, "output")) +
         QStringLiteral(" ток. · ") + moneyText(at(u, "cost_usd")) + QStringLiteral(" за всё время");
}

QStringList modelTraits(const Json& model) {
  QStringList out;
  if (jsonTrue(model, "vision")) out << QStringLiteral("картинки");
  if (jsonTrue(model, "gated")) out << QStringLiteral("нужен доступ HuggingFace");
  return out;
}

QString agentNote(const Json& cap, const QString& title) {
  const std::optional<double> c = num(cap);
  const QString suffix =
      c && *c > 0 ? QStringLiteral(" Предел расходов одного хода — ") + moneyText(cap) + u'.' : QString();
  return QStringLiteral("В чате с «Агент» модели ") + title +
         QStringLiteral(" работают на сервере как Claude: файлы проекта, команды, пакеты, git и интернет — и на "
                        "ваших машинах, выбранных в «Где». Каждый шаг агента — отдельный платный запрос со всей "
                        "перепиской хода, поэтому агентный ход дороже обычного ответа.") +
         suffix;
}

BalanceTexts balanceText(const Json& balance, const QString& title, bool shared) {
  const Json& b = balance.is_object() ? balance : Json::object();
  const QString state = jsonText(b, "state");
  const Json& usd = at(b, "usd");
  const bool known = num(usd).has_value();
  const bool money = state == QLatin1String("ok") || state == QLatin1String("usd") || state == QLatin1String("low") ||
                     state == QLatin1String("empty");
  if (money && !known)
    return {QStringLiteral("Баланс неизвестен"), title + QStringLiteral(" не сообщил баланс"), BalanceTone::quiet};
  const bool isShared = shared || jsonTrue(b, "shared");
  const Json& low = at(b, "low_usd");
  const bool threshold = num(low).value_or(0) > 0;
  const QString warning = isShared    ? QStringLiteral("Общий баланс подключения")
                          : threshold ? QStringLiteral("Предупрежу в Telegram, когда останется ") + usdText(low) +
                                            QStringLiteral(" или меньше")
                                      : QStringLiteral("Предупрежу в Telegram, когда деньги кончатся");
  const QString amount = QStringLiteral("Баланс: ") + usdText(usd);
  if (state == QLatin1String("ok") || state == QLatin1String("usd")) return {amount, warning, BalanceTone::ok};
  if (state == QLatin1String("low")) {
    const QString why = !isShared && threshold
                            ? QStringLiteral("Не больше порога ") + usdText(low) +
                                  QStringLiteral(": пополните счёт, пока модели ") + title + QStringLiteral(" отвечают")
                        : isShared ? QStringLiteral("Общий баланс заканчивается — сообщите администратору")
                                   : QStringLiteral("Баланс заканчивается: пополните счёт, пока модели ") + title +
                                         QStringLiteral(" отвечают");
    return {amount + QStringLiteral(" — заканчивается"), why, BalanceTone::warn};
  }
  if (state == QLatin1String("empty"))
    return {amount + QStringLiteral(" — деньги кончились"),
            isShared ? QStringLiteral("Модели ") + title + QStringLiteral(" не ответят, пока администратор не пополнит счёт")
                     : QStringLiteral("Модели ") + title + QStringLiteral(" не ответят, пока счёт не пополнен"),
            BalanceTone::error};
  if (state == QLatin1String("zero"))
    return {QStringLiteral("Баланс: $0"),
            QStringLiteral("На счёте нет кредитов — на плане с подпиской так и должно быть: модели работают по плану"),
            BalanceTone::quiet};
  if (state == QLatin1String("no_access"))
    return {QStringLiteral("Баланс не виден"),
            QStringLiteral("Это ключ не администратора организации ") + title +
                QStringLiteral(": баланс видит только ключ администратора"),
            BalanceTone::quiet};
  if (state == QLatin1String("unknown"))
    return {known ? amount + QStringLiteral(" (последнее, что известно)") : QStringLiteral("Баланс не узнать"),
            title + QStringLiteral(" сейчас не сказал баланс — проверю позже"), BalanceTone::quiet};
  return {QStringLiteral("Баланс ещё не проверен"), QStringLiteral("Сервер проверит его в ближайшие минуты"),
          BalanceTone::quiet};
}

QString updatedText(const Json& at, const QDateTime& now) {
  const QString never = QStringLiteral("Ещё не обновлялся");
  if (!at.is_string()) return never;
  const QDateTime t = QDateTime::fromString(jsonQString(at), Qt::ISODateWithMs);
  if (!t.isValid()) return never;
  const qint64 ms = t.msecsTo(now);
  const qint64 minutes = ms / 60'000, hours = ms / 3'600'000, days = ms / 86'400'000;
  if (ms / 1000 < 60) return QStringLiteral("Обновлено только что");
  if (minutes < 60) return QStringLiteral("Обновлено ") + QString::number(minutes) + QStringLiteral(" мин назад");
  if (hours > 23) return QStringLiteral("Обновлено ") + QString::number(days) + QStringLiteral(" дн. назад");
  return QStringLiteral("Обновлено ") + QString::number(hours) + QStringLiteral(" ч назад");
}

QString defaultModelLabel(const QString& id) {
  const qsizetype slash = id.indexOf(u'/');
  QString s = slash >= 0 ? id.mid(slash + 1) : id;
  static const QRegularExpression runs(QStringLiteral("[-_]+"));
  s.replace(runs, QStringLiteral(" "));
  qsizetype a = 0, b = s.size();
  while (a < b && s[a] == u' ') ++a;
  while (b > a && s[b - 1] == u' ') --b;
  return s.mid(a, b - a);
}

std::optional<double> lowUsdOf(const QString& typed) {
  QString s = jsTrim(typed);
  s.remove(u'$').replace(u',', u'.').remove(u' ');
  bool ok = false;
  const double v = s.toDouble(&ok);
  if (!ok || !(v >= 0 && v <= 100000)) return std::nullopt;
  return v == 0 ? 0.0 : v;
}

QString lowUsdField(const Json& v) {
  const double d = num(v).value_or(5);
  if (d == std::round(d)) return QString::number(d, 'f', 0);
  return fixedComma(d, 2, true);
}

const QList<RouterSpec>& routerSpecs() {
  static const QList<RouterSpec> specs = {
      {QStringLiteral("featherless"), QStringLiteral("Featherless"),
       QStringLiteral("Открытые модели — DeepSeek, Qwen, Kimi, GLM, Llama и тысячи других. Оплата по токенам с вашего "
                      "ключа Featherless."),
       QStringLiteral("https://featherless.ai/account/api-keys"), QStringLiteral("rc_…"),
       QStringLiteral("deepseek, qwen3, kimi, llama 70b…"),
       QStringLiteral("Популярные семейства, новые сначала. Всего в каталоге — тысячи моделей: ищите по названию."),
       QStringLiteral("Расход — по ценам каталога Featherless, которые сервер знал в момент ответа (обновляются при "
                      "поиске моделей); точную сумму показывает кабинет Featherless."),
       Brand::featherless, false},
      {QStringLiteral("orcarouter"), QStringLiteral("OrcaRouter"),
       QStringLiteral("Один ключ — модели многих провайдеров: Claude, GPT, Gemini, DeepSeek, Qwen, Kimi, GLM, Grok… "
                      "Оплата с баланса вашего аккаунта OrcaRouter."),
       QStringLiteral("https://orcarouter.ai/console/token"), QStringLiteral("sk-…"),
       QStringLiteral("claude, gpt, gemini, deepseek, cyber…"),
       QStringLiteral("Сначала роутеры и модели самого OrcaRouter (Cyber — если они открыты вашему аккаунту), затем "
                      "крупные разработчики, новые сначала. Ищите по названию модели или разработчика."),
       QStringLiteral("Расход — сумма, которую OrcaRouter списал за каждый ответ (он сообщает её сам); весь счёт — в "
                      "кабинете OrcaRouter."),
       Brand::orcarouter, true},
      {QStringLiteral("openrouter"), QStringLiteral("OpenRouter"),
       QStringLiteral("Один ключ — сотни моделей: Claude, GPT, Gemini, DeepSeek, Qwen, Kimi, GLM, Grok… есть "
                      "бесплатные (:free). Оплата с баланса вашего аккаунта OpenRouter."),
       QStringLiteral("https://openrouter.ai/settings/keys"), QStringLiteral("sk-or-v1-…"),
       QStringLiteral("claude, gpt, gemini, deepseek, free…"),
       QStringLiteral("Сначала роутеры OpenRouter, затем модели крупных разработчиков, новые сначала. Ищите по "
                      "названию модели или разработчика."),
       QStringLiteral("Расход — сумма, которую OpenRouter списал за каждый ответ (он сообщает её сам; у бесплатных "
                      "моделей — $0); весь счёт — в кабинете OpenRouter."),
       Brand::openrouter, true},
      // Brenvik keeps the id the server and the other screens know it by.
      {QStringLiteral("daduda"), QStringLiteral("Brenvik"), QStringLiteral("Модели по вашему API-ключу Brenvik."),
       QStringLiteral("https://brenvik.com/"), QStringLiteral("bk-…"), QStringLiteral("Название модели…"),
       QStringLiteral("Ищите модель по названию."),
       QStringLiteral("Расход показан по данным использования и доступным ценам; подробности — в кабинете Brenvik."),
       Brand::tollvane, true},
  };
  return specs;
}

const RouterSpec* routerSpecOf(const QString& id) {
  for (const RouterSpec& s : routerSpecs())
    if (s.id == id) return &s;
  return nullptr;
}

}  // namespace router

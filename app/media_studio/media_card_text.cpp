#include "media_studio/media_card_text.h"

#include <QHash>
#include <QRegularExpression>
#include <cmath>

#include "core/js_text.h"
#include "files/media_cards.h"

std::optional<double> mediaAmount(const Json& value) {
  if (value.is_number()) {
    const double v = value.get<double>();
    return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
  }
  if (!value.is_string()) return std::nullopt;
  const QString text = jsTrim(jsonQString(value));
  static const QRegularExpression number(QStringLiteral("^-?[0-9]{1,15}(\\.[0-9]{1,15})?$"));
  if (!number.match(text).hasMatch()) return std::nullopt;
  return text.toDouble();
}

namespace media_card {

namespace {

struct Label {
  const char* id;
  const char* text;
};

constexpr Label kImageStyles[] = {{"photo", "Фото"},         {"design", "Дизайн"},
                                  {"typography", "Текст"},   {"3d", "3D / Хром"},
                                  {"illustration", "Иллюстрация"}, {"minimal", "Минимал"}};
constexpr Label kCamera[] = {{"static", "Штатив"},   {"dolly_in", "Наезд"},      {"dolly_out", "Отъезд"},
                             {"pan", "Панорама"},    {"orbit", "Облет 360°"},    {"tracking", "Следование"},
                             {"handheld", "С рук"},  {"drone", "Дрон / Сверху"}};
constexpr Label kVideoStyles[] = {{"cinematic", "Кино"}, {"commercial", "Реклама"}, {"documentary", "Док / Лайв"},
                                  {"anime", "Аниме"},    {"3d", "3D / CGI"},        {"minimal", "Минимал"}};
constexpr Label kMusic[] = {{"pop", "Поп"},           {"lofi", "Лоу-фай"},   {"cinematic", "Кино"},
                            {"synthwave", "Синтвейв"}, {"rock", "Рок"},       {"jazz", "Джаз"},
                            {"ambient", "Эмбиент"},    {"acoustic", "Акустика"}, {"electronic", "Электроника"}};
constexpr Label kVoice[] = {{"narrator", "Диктор"}, {"warm", "Тёплый"},     {"energetic", "Энергично"},
                            {"whisper", "Шёпот"},   {"dramatic", "Актёрски"}};
constexpr Label kSound[] = {{"nature", "Природа"},       {"cinema", "Кино / Фоли"}, {"ambience", "Атмосфера"},
                            {"ui", "UI / Сигнал"},       {"scifi", "Sci-Fi"}};

template <std::size_t N>
std::optional<QString> labelIn(const Label (&table)[N], const QString& id) {
  for (const Label& l : table)
    if (id == QLatin1String(l.id)) return QString::fromUtf8(l.text);
  return std::nullopt;
}

// Whole seconds above 0, or none.
std::optional<QString> seconds(const Json& options) {
  const Json* d = jsonFind(options, "duration");
  if (!d || !d->is_number()) return std::nullopt;
  const double v = d->get<double>();
  if (!std::isfinite(v) || v <= 0 || v > 1e9) return std::nullopt;
  return QString::number(qint64(v)) + QStringLiteral(" с");
}

QString aspect(const Json& options) {
  const QString a = jsonMemberText(options, "aspect");
  return a == QLatin1String("auto") ? QString() : a;
}

QString brandOfGenerator(const MediaJob& job) {
  const QString all = (job.gateway + u' ' + job.model + u' ' + job.modelTitle).toLower();
  if (all.contains(QLatin1String("chatgpt")) || all.contains(QLatin1String("gpt-image")) ||
      all.contains(QLatin1String("dall-e")))
    return QStringLiteral("chatgpt");
  if (all.contains(QLatin1String("gemini")) || all.contains(QLatin1String("nano-banana")) ||
      all.contains(QLatin1String("nano banana")) || all.contains(QLatin1String("imagen")))
    return QStringLiteral("gemini");
  if (all.contains(QLatin1String("grok"))) return QStringLiteral("grok");
  if (all.contains(QLatin1String("qwen"))) return QStringLiteral("qwen");
  return QString();
}

// The provider of a model id: what stands before "/" or ":", lower case.
QString providerOf(const QString& model) {
  const qsizetype cut = model.indexOf(QRegularExpression(QStringLiteral("[/:]")));
  return cut > 0 ? model.left(cut).toLower() : QString();
}

QString authorProvider(const MediaJob& job) {
  const QString p = job.authorProvider.toLower();
  return p.isEmpty() ? providerOf(job.authorModel) : p;
}

QString brandOfAuthor(const MediaJob& job) {
  const QString m = job.authorModel.toLower();
  const QString p = authorProvider(job);
  if (m.contains(QLatin1String("gemini"))) return QStringLiteral("gemini");
  if (m.contains(QLatin1String("grok"))) return QStringLiteral("grok");
  if (m.contains(QLatin1String("qwen"))) return QStringLiteral("qwen");
  if (m.contains(QLatin1String("gpt"))) return QStringLiteral("chatgpt");
  if (p == QLatin1String("chatgpt")) return QStringLiteral("chatgpt");
  if (m.contains(QLatin1String("claude")) || p == QLatin1String("claude")) return QStringLiteral("claude");
  if (m.contains(QLatin1String("kimi")) || p == QLatin1String("kimi")) return QStringLiteral("kimi");
  if (m.contains(QLatin1String("glm")) || p == QLatin1String("zai")) return QStringLiteral("zai");
  return p;
}

QString providerName(const QString& p) {
  static const Label names[] = {{"claude", "Claude"}, {"claude2", "Claude"}, {"chatgpt", "ChatGPT"},
                                {"zai", "GLM"},       {"gemini", "Gemini"},  {"gemini2", "Gemini"},
                                {"kimi", "Kimi"},     {"qwen", "Qwen"},      {"grok", "Grok"}};
  return labelIn(names, p).value_or(QString());
}

QString shortAuthorName(const MediaJob& job, const Json& chatModels) {
  if (chatModels.is_array())
    for (const Json& m : chatModels)
      if (m.is_object() && jsonMemberText(m, "id") == job.authorModel)
        if (auto label = jsonNonEmpty(m, "label")) {
          QString l = *label;
          const qsizetype dot = l.indexOf(QStringLiteral(" · "));
          if (dot >= 0) l.replace(dot, 3, QStringLiteral(" "));
          return l;
        }
  const QString p = authorProvider(job);
  const qsizetype slash = job.authorModel.lastIndexOf(u'/');
  const QString tail = slash >= 0 ? job.authorModel.mid(slash + 1) : job.authorModel;
  const QString name = providerName(p);
  const QString lower = tail.toLower();
  if (name.isEmpty() || lower.contains(p) || lower.contains(name.toLower())) return tail;
  return name + u' ' + tail;
}

}  // namespace

std::optional<QString> jobIdOf(const QString& body) {
  if (body.size() > kMaxBody) return std::nullopt;
  const Json j = jsonParseOrDiscarded(body);
  if (!j.is_object()) return std::nullopt;
  return jsonNonEmpty(j, "job");
}

QString title(const MediaJob& job) {
  if (job.done()) {
    if (!job.title.isEmpty()) return job.title;
    if (job.isVideo()) return QStringLiteral("Видео");
    if (job.isAudio())
      return job.mode == QLatin1String("audio.transcribe") ? QStringLiteral("Расшифровка") : QStringLiteral("Звук");
    return QStringLiteral("Фото");
  }
  // A provider that did not answer may still have made it: not a failure yet.
  if (job.failed() && job.errorCode == QLatin1String("outcome_unknown")) return QStringLiteral("Исход неизвестен");
  if (job.failed()) return QStringLiteral("Не получилось");
  if (job.canceled()) return QStringLiteral("Отменено");
  if (job.isAudio())
    return job.mode == QLatin1String("audio.transcribe") ? QStringLiteral("Расшифровываю запись…")
                                                          : QStringLiteral("Создаю звук…");
  if (job.isVideo()) return QStringLiteral("Делаю видео…");
  if (job.mode.endsWith(QLatin1String(".edit"))) return QStringLiteral("Меняю фото…");
  return QStringLiteral("Делаю фото…");
}

QString whoLabel(const MediaJob& job, const Json& chatModels) {
  QStringList parts;
  const QString model = job.modelTitle.isEmpty() ? job.model : job.modelTitle;
  if (!model.isEmpty()) parts << model;
  if (!job.gateway.isEmpty()) parts << gatewayName(job.gateway);
  QString out = parts.join(QStringLiteral(" · "));
  if (!job.authorModel.isEmpty()) {
    const QString generator = brandOfGenerator(job);
    const QString name = shortAuthorName(job, chatModels);
    if (!(!generator.isEmpty() && generator == brandOfAuthor(job)) && !name.isEmpty())
      out += (out.isEmpty() ? QStringLiteral("дизайн: ") : QStringLiteral(" · дизайн: ")) + name;
  }
  return out;
}

QString params(const MediaJob& job) {
  const Json options = jsonIsMap(job.request, "options") ? job.request["options"] : Json::object();
  QStringList parts;
  auto add = [&](const std::optional<QString>& part) {
    if (part && !part->isEmpty()) parts << *part;
  };
  const QString style = jsonMemberText(options, "style_preset");
  if (job.kind == QLatin1String("image")) {
    add(aspect(options));
    add(jsonMemberText(options, "resolution"));
    if (jsonTrue(options, "transparent")) parts << QStringLiteral("без фона");
    add(labelIn(kImageStyles, style));
  } else if (job.isVideo()) {
    add(aspect(options));
    add(seconds(options));
    add(jsonMemberText(options, "resolution"));
    if (jsonTrue(options, "sound")) parts << QStringLiteral("со звуком");
    add(labelIn(kCamera, jsonMemberText(options, "camera_motion")));
    add(labelIn(kVideoStyles, style));
  } else if (job.isAudio()) {
    if (const QString voice = jsonMemberText(options, "voice"); !voice.isEmpty()) parts << QStringLiteral("голос: ") + voice;
    if (const Json* speed = jsonFind(options, "speed"); speed && speed->is_number()) {
      const double v = speed->get<double>();
      if (std::isfinite(v) && std::abs(v - 1) >= 0.01 && std::abs(v) < 1e6)
        parts << files::formatRate(v);
    }
    add(seconds(options));
    const QString language = jsonMemberText(options, "language");
    if (!language.isEmpty() && language != QLatin1String("auto")) parts << language.toUpper();
    auto preset = labelIn(kMusic, style);
    if (!preset) preset = labelIn(kVoice, style);
    if (!preset) preset = labelIn(kSound, style);
    add(preset);
  }
  return parts.join(QStringLiteral(" · "));
}

QString progressText(const MediaJob& job) {
  QStringList parts;
  if (job.progress > 0) parts << QString::number(job.progress) + QStringLiteral(" %");
  if (job.estimateUsd) parts << mediaEstimate(job.estimateUsd);
  return parts.join(QStringLiteral(" · "));
}

QString costLabel(const MediaJob& job) {
  const double cost = job.costUsd.value_or(0);
  if (!(cost > 0)) {
    if (job.gateway == QLatin1String("chatgpt") || job.gateway == QLatin1String("gemini") ||
        job.gateway == QLatin1String("grok"))
      return QStringLiteral("Без доплаты по подписке");
    if (job.gateway == QLatin1String("local")) return QStringLiteral("Без доплаты · на сервере");
    return QStringLiteral("Бесплатно");
  }
  if (jsonMemberText(job.raw, "cost_source") == QLatin1String("estimated"))
    return mediaEstimate(cost) + QStringLiteral(" · оценка по тарифу провайдера");
  return mediaMoneyText(cost);
}

QString errorText(const MediaJob& job) {
  if (job.canceled()) return QStringLiteral("Задание отменено");
  return job.error && !job.error->isEmpty() ? *job.error : QStringLiteral("Не получилось. Попробуйте ещё раз");
}

namespace {

// A gateway's error code in words; a text that is not a code stays as it is.
QString triedError(const QString& error) {
  static const QHash<QString, QString> words{
      {QStringLiteral("timeout"), QStringLiteral("не ответил вовремя")},
      {QStringLiteral("timed_out"), QStringLiteral("не ответил вовремя")},
      {QStringLiteral("overloaded"), QStringLiteral("перегружен")},
      {QStringLiteral("unavailable"), QStringLiteral("недоступен")},
      {QStringLiteral("rate_limited"), QStringLiteral("просит подождать: слишком много запросов")},
      {QStringLiteral("refused"), QStringLiteral("отказался выполнять запрос")},
      {QStringLiteral("no_credit"), QStringLiteral("не хватило денег на счёте")},
  };
  if (const auto it = words.constFind(error.toLower()); it != words.constEnd()) return *it;
  static const QRegularExpression code(QStringLiteral("^[a-z0-9_.-]+$"));
  if (code.match(error).hasMatch()) return QStringLiteral("ошибка «") + error + QStringLiteral("»");
  return error;
}

}  // namespace

QString triedText(const MediaJob& job) {
  QStringList lines;
  if (job.tried.is_array())
    for (const Json& t : job.tried) {
      if (!t.is_object()) continue;
      const QString gateway = jsonMemberText(t, "gateway");
      QString line = gateway.isEmpty() ? QString() : gatewayName(gateway);
      // The job's own model by its title.
      if (const auto model = jsonNonEmpty(t, "model"))
        line += (line.isEmpty() ? QString() : QStringLiteral(" · ")) + (*model == job.model ? job.modelName() : *model);
      if (const auto error = jsonNonEmpty(t, "error")) line += QStringLiteral(": ") + triedError(*error);
      lines << line;
      if (lines.size() >= 20) break;
    }
  return lines.isEmpty() ? QString() : QStringLiteral("Пробовали: ") + lines.join(QStringLiteral("; "));
}

QString cacheKey(const QString& jobId, qint64 n) {
  return QStringLiteral("media-") + jobId + u'-' + QString::number(n);
}

QString saveName(const MediaFile& file) {
  if (!file.name.isEmpty()) return file.name;
  const char* ext = file.isVideo() ? "mp4" : file.isAudio() ? "mp3" : "png";
  return QStringLiteral("media-") + QString::number(file.n + 1) + u'.' + QLatin1String(ext);
}

int decodeWidth(qreal dpr) {
  if (!std::isfinite(dpr)) return 520;
  return int(std::clamp<qint64>(std::llround(dpr * 520), 320, 1600));
}

double tileAspect(const MediaFile& file, bool single) {
  if (!single) return 1;
  if (!file.width || !file.height || *file.width < 1 || *file.height < 1) return 4.0 / 3.0;
  return std::clamp(double(*file.width) / double(*file.height), 0.45, 2.4);
}

double videoAspect(const MediaFile& file) {
  double a = 16.0 / 9.0;
  if (file.width && file.height && *file.height >= 1 && *file.width > 0) a = double(*file.width) / double(*file.height);
  return std::clamp(a, 0.5, 2.5);
}

QString wordTime(const Json& start) {
  std::optional<double> v;
  if (start.is_number())
    v = start.get<double>();
  else
    v = mediaAmount(start);
  if (!v || !std::isfinite(*v) || *v < 0 || *v > 1e9) return QString();
  const qint64 ms = std::llround(*v * 1000);
  const qint64 secs = ms / 1000;
  return QString::number(secs / 60) + u':' + QStringLiteral("%1").arg(secs % 60, 2, 10, QLatin1Char('0'));
}

QString wordLine(const Json& entry) {
  if (!entry.is_object()) return QString();
  const Json* start = jsonFind(entry, "start");
  const QString time = start ? wordTime(*start) : QString();
  const QString word = jsonFind(entry, "word") ? jsonMemberText(entry, "word") : jsonMemberText(entry, "text");
  return jsTrim(time + u' ' + word);
}

}  // namespace media_card

// What the model picker and the composer's limit chip show (provider facts
// and usage limits, each loaded once per freshness window), attachment
// thumbnails and project pictures kept in memory and on the shelf, and the
// user text of a failed reply's reason.

#include <QPointer>

#include "api/api.h"
#include "api/files_api.h"
#include "api/providers.h"
#include "core/failures.h"
#include "core/image_dimensions.h"
#include "core/link_target.h"
#include "core/url_path.h"
#include "state/app_state.h"
#include "state/open_chat_face.h"

VELMORA_LOG_AREA("velmora.state")

using platform::quietly;

namespace {

constexpr qint64 kFactFreshSeconds = 300;
constexpr qint64 kLimitsFreshSeconds = 60;
// A failed load (404 and 5xx included, or no answer) is tried again after this
// long, not at the next redraw that finds the value missing.
constexpr qint64 kRetryFailedSeconds = 60;

bool failedLately(const std::optional<QDateTime>& at, const QDateTime& now) {
  return at && at->isValid() && at->secsTo(now) < kRetryFailedSeconds;
}
constexpr std::size_t kKeptThumbs = 96;
constexpr qint64 kThumbBytes = 96LL * 1024 * 1024;
constexpr std::size_t kKeptPictures = 96;
constexpr qint64 kPictureBytes = 64LL * 1024 * 1024;
constexpr qint64 kPictureLimit = 8LL * 1024 * 1024;
constexpr qsizetype kTooBigKept = 200;

qint64 totalBytes(const OrderedMap<QString, QByteArray>& map) {
  qint64 sum = 0;
  for (const auto& [key, bytes] : map) sum += bytes.size();
  return sum;
}

void trim(OrderedMap<QString, QByteArray>& map, std::size_t count, qint64 bytes) {
  while (map.size() > count || (map.size() > 1 && totalBytes(map) > bytes)) map.eraseFirst();
}

template <typename T>
QCoro::Task<T> awaitLoad(std::shared_ptr<AppState::SharedLoad<T>> load) {
  co_await load->done.wait();
  if (load->error) std::rethrow_exception(load->error);
  co_return T(load->value);  // a copy: every waiter gets the value
}

}  // namespace

// ---- Provider facts and usage limits ----------------------------------------

std::vector<AppState::ChipFact> AppState::_chipFactPaths(const QString& provider) {
  if (providers::isGeminiProvider(provider) || provider == QLatin1String("kimi") ||
      provider == QLatin1String("qwen") || provider == QLatin1String("grok"))
    return {{QStringLiteral("billing"), QStringLiteral("/v1/billing")},
            {QStringLiteral("usage"), QStringLiteral("/v1/usage?days=30")}};
  if (provider == QLatin1String("featherless") || provider == QLatin1String("orcarouter") ||
      provider == QLatin1String("openrouter") || provider == QLatin1String("daduda"))
    return {{QStringLiteral("router:") + provider, QStringLiteral("/v1/") + provider}};
  return {};
}

std::shared_ptr<platform::Completion> AppState::_loadChipFact(const QString& key, const QString& path, bool force) {
  if (disposed) return platform::Completion::done();
  if (auto running = chipFactLoads.value(key)) return running;
  if (!force && !chipFactsFailed.contains(key))
    if (const auto at = chipFactsAt.constFind(key);
        at != chipFactsAt.cend() && at->secsTo(clock()) < kFactFreshSeconds)
      return platform::Completion::done();
  if (!force && chipFactsFailed.contains(key) && failedLately(chipFactsFailedAt.value(key), clock()))
    return platform::Completion::done();
  auto load = platform::Completion::start(_readChipFact(key, path));
  if (!load->finished()) chipFactLoads.insert(key, load);
  return load;
}

QCoro::Task<> AppState::_readChipFact(QString key, QString path) {
  QPointer<AppState> self(this);
  auto a = api;
  std::optional<Json> answer;
  try {
    auto call = a->call(QStringLiteral("GET"), path);
    Json value = co_await std::move(call);
    if (value.is_object()) answer = std::move(value);
  } catch (...) {
    logDropped(lcArea(), "GET of the picker list");
  }
  if (!self) co_return;
  chipFactLoads.remove(key);
  if (disposed) co_return;
  if (answer) {
    QHash<QString, Json> next = chipFacts;
    next.insert(key, std::move(*answer));
    chipFacts = std::move(next);
    chipFactsAt.insert(key, clock());
    chipFactsFailed.remove(key);
    chipFactsFailedAt.remove(key);
  } else {
    chipFactsFailed.insert(key);
    chipFactsFailedAt.insert(key, clock());
  }
  notifyListeners();
}

bool AppState::chipFactsNeedRefresh(const QString& provider) const {
  const QDateTime now = clock();
  for (const ChipFact& fact : _chipFactPaths(provider)) {
    if (chipFactLoads.contains(fact.key)) continue;
    if (chipFactsFailed.contains(fact.key)) {
      if (!failedLately(chipFactsFailedAt.value(fact.key), now)) return true;
      continue;
    }
    const auto at = chipFactsAt.constFind(fact.key);
    if (at == chipFactsAt.cend() || at->secsTo(now) >= kFactFreshSeconds) return true;
  }
  return false;
}

QCoro::Task<> AppState::freshChipFacts(QString provider) {
  std::vector<std::shared_ptr<platform::Completion>> loads;
  for (const ChipFact& fact : _chipFactPaths(provider)) loads.push_back(_loadChipFact(fact.key, fact.path));
  for (auto& load : loads) co_await load->settle();
}

std::shared_ptr<platform::Completion> AppState::loadLimits() {
  if (limitsLoad) return limitsLoad;
  auto load = platform::Completion::start(_readLimits());
  if (!load->finished()) limitsLoad = load;
  return load;
}

QCoro::Task<> AppState::_readLimits() {
  QPointer<AppState> self(this);
  auto a = api;
  std::optional<Json> answer;
  try {
    auto call = a->call(QStringLiteral("GET"), QStringLiteral("/v1/limits"));
    Json value = co_await std::move(call);
    if (value.is_object()) answer = std::move(value);
  } catch (...) {
    logDropped(lcArea(), "GET /v1/limits");
  }
  if (!self) co_return;
  limitsLoad.reset();
  if (disposed) co_return;
  if (answer) {
    limits = std::move(*answer);
    limitsAt = clock();
    limitsFailed = false;
    limitsFailedAt.reset();
  } else {
    limitsFailed = true;
    limitsFailedAt = clock();
  }
  notifyListeners();
}

bool AppState::limitsNeedRefresh() const {
  if (limitsLoad) return false;
  const QDateTime now = clock();
  if (limitsFailed && failedLately(limitsFailedAt, now)) return false;
  return !limitsAt || limitsAt->secsTo(now) >= kLimitsFreshSeconds;
}

QCoro::Task<> AppState::freshLimits() {
  if (!limitsNeedRefresh() && !limitsLoad) co_return;
  auto load = loadLimits();
  co_await load->settle();
}

QCoro::Task<> AppState::loadPickerFacts() {
  if (disposed) co_return;
  auto limitsDone = loadLimits();
  auto billing = _loadChipFact(QStringLiteral("billing"), QStringLiteral("/v1/billing"), true);
  co_await limitsDone->settle();
  co_await billing->settle();
}

// ---- Attachment thumbnails --------------------------------------------------

std::optional<QByteArray> AppState::keptThumb(const QString& id) {
  auto bytes = thumbs.take(id);
  if (!bytes) return std::nullopt;
  thumbs.set(id, *bytes);
  return bytes;
}

void AppState::_keepThumb(const QString& id, QByteArray bytes) {
  thumbs.erase(id);
  thumbs.set(id, std::move(bytes));
  trim(thumbs, kKeptThumbs, kThumbBytes);
}

QCoro::Task<std::optional<QByteArray>> AppState::thumb(QString id) {
  if (auto kept = keptThumb(id)) co_return kept;
  auto load = thumbLoads.value(id);
  if (!load) {
    load = std::make_shared<SharedLoad<std::optional<QByteArray>>>();
    thumbLoads.insert(id, load);
    auto read = [](QPointer<AppState> self, QString id,
                   std::shared_ptr<SharedLoad<std::optional<QByteArray>>> load) -> QCoro::Task<> {
      std::optional<QByteArray> bytes;
      try {
        const QString name = QStringLiteral("img-") + id;
        if (auto shelf = self->shelf) {
          auto kept = shelf->bytes(name);
          bytes = co_await std::move(kept);
        }
        if (self && !self->disposed && bytes) {
          self->_keepThumb(id, *bytes);
        } else if (self && !self->disposed) {
          auto a = self->api;
          auto download = a->downloadBytes(QStringLiteral("/v1/attachments/") + pathSegment(id));
          bytes = co_await std::move(download);
          if (self && !self->disposed) {
            if (!self->left && self->shelf) quietly(self->shelf->putBytes(name, *bytes));
            self->_keepThumb(id, *bytes);
          }
        }
      } catch (...) {
        logDropped(lcArea(), "loading a thumbnail");
        bytes.reset();
      }
      if (self && self->thumbLoads.value(id) == load) self->thumbLoads.remove(id);
      load->value = std::move(bytes);
      load->done.set();
    };
    quietly(read(QPointer<AppState>(this), id, load));
  }
  auto wait = awaitLoad(load);
  co_return co_await std::move(wait);
}

// ---- Project pictures -------------------------------------------------------

QString AppState::_pictureKey(const QString& path, const QString& turnId, const std::optional<QString>& chatId) const {
  const std::optional<ProjectFileRef> ref = splitFileRoot(path);
  return QStringList{projectId().value_or(QStringLiteral("general")), chatId.value_or(QString()),
                     ref ? ref->root : QString(), ref ? ref->path : QString(), turnId}
      .join(u'|');
}

AppState::PictureBytes AppState::keptPicture(const QString& path, const QString& turnId,
                                             const std::optional<QString>& chatId) {
  const QString key = _pictureKey(path, turnId, chatId ? chatId : currentThreadId());
  auto bytes = pictures.take(key);
  if (!bytes) return nullptr;
  pictures.set(key, *bytes);
  return std::make_shared<const QByteArray>(std::move(*bytes));
}

void AppState::_keepPicture(const QString& key, QByteArray bytes) {
  pictures.set(key, std::move(bytes));
  trim(pictures, kKeptPictures, kPictureBytes);
}

QCoro::Task<AppState::PictureBytes> AppState::projectPicture(QString path, QString turnId,
                                                             std::optional<QString> chatId, bool automatic) {
  if (!chatId) chatId = currentThreadId();
  const QString key = _pictureKey(path, turnId, chatId);
  if (auto kept = keptPicture(path, turnId, chatId)) co_return kept;
  if (automatic && tooBigPictures.contains(key)) co_return tooBigToShow;

  const QString autoKey = key + QStringLiteral("|auto");
  if (!automatic)
    if (auto running = pictureLoads.value(autoKey)) {
      auto waiter = pictureLoads.value(key);
      if (!waiter) {
        waiter = std::make_shared<SharedLoad<PictureBytes>>();
        pictureLoads.insert(key, waiter);
        quietly([](QPointer<AppState> self, QString key, QString path, QString turnId, std::optional<QString> chatId,
                   std::shared_ptr<SharedLoad<PictureBytes>> running,
                   std::shared_ptr<SharedLoad<PictureBytes>> waiter) -> QCoro::Task<> {
          try {
            auto first = self->_waitAutoPicture(key, path, turnId, chatId, running);
            waiter->value = co_await std::move(first);
          } catch (...) {
            waiter->error = std::current_exception();
          }
          waiter->done.set();
        }(QPointer<AppState>(this), key, path, turnId, chatId, running, waiter));
      }
      auto wait = awaitLoad(waiter);
      co_return co_await std::move(wait);
    }

  const QString loadKey = automatic ? autoKey : key;
  auto load = pictureLoads.value(loadKey);
  if (!load) {
    const std::optional<QString> route =
        FilesApi::route(QStringLiteral("download"), filesProjectOf(*this, chatId), path, chatId);
    if (!route) co_return PictureBytes{};
    load = std::make_shared<SharedLoad<PictureBytes>>();
    pictureLoads.insert(loadKey, load);
    quietly(_readProjectPicture(QPointer<AppState>(this), key, loadKey, *route, automatic, load));
  }
  auto wait = awaitLoad(load);
  co_return co_await std::move(wait);
}

// One picture's load: the shelf's copy, else the download (an automatic one
// only up to the size shown); too big is remembered.
QCoro::Task<> AppState::_readProjectPicture(QPointer<AppState> self, QString key, QString loadKey, QString route,
                                            bool automatic, std::shared_ptr<SharedLoad<PictureBytes>> load) {
  PictureBytes result;
  const QString shelfKey = image_dims::shelfBlobKey(QStringLiteral("projimg"), key);
  try {
    std::optional<QByteArray> bytes;
    if (auto shelf = self->shelf) {
      auto kept = shelf->bytes(shelfKey);
      bytes = co_await std::move(kept);
    }
    if (bytes && !bytes->isEmpty()) {
      if (self && !self->disposed && bytes->size() <= kPictureLimit) self->_keepPicture(key, *bytes);
      result = std::make_shared<const QByteArray>(std::move(*bytes));
    } else if (self && !self->disposed) {
      auto a = self->api;
      if (automatic) {
        auto download = a->downloadUpTo(route, kPictureLimit);
        bytes = co_await std::move(download);
      } else {
        auto download = a->downloadBytes(route);
        bytes = co_await std::move(download);
      }
      if (!bytes) {
        if (self && !self->disposed) {
          self->tooBigPictures.removeAll(key);
          self->tooBigPictures.append(key);
          while (self->tooBigPictures.size() > kTooBigKept) self->tooBigPictures.removeFirst();
        }
        result = AppState::tooBigToShow;
      } else {
        if (self && !self->disposed && bytes->size() <= kPictureLimit) {
          self->_keepPicture(key, *bytes);
          if (!self->left && self->shelf) quietly(self->shelf->putBytes(shelfKey, *bytes));
        }
        result = std::make_shared<const QByteArray>(std::move(*bytes));
      }
    }
  } catch (...) {
    logDropped(lcArea(), "loading a picture");
    result = nullptr;
  }
  if (self && self->pictureLoads.value(loadKey) == load) self->pictureLoads.remove(loadKey);
  load->value = std::move(result);
  load->done.set();
}

// The full request that came while an automatic load of the same picture ran.
QCoro::Task<AppState::PictureBytes> AppState::_waitAutoPicture(QString key, QString path, QString turnId,
                                                               std::optional<QString> chatId,
                                                               std::shared_ptr<SharedLoad<PictureBytes>> automatic) {
  QPointer<AppState> self(this);
  auto forget = [&] {
    if (self) self->pictureLoads.remove(key);
  };
  PictureBytes first;
  try {
    auto wait = awaitLoad(automatic);
    first = co_await std::move(wait);
  } catch (...) {
    forget();
    throw;
  }
  forget();
  if (first && first != tooBigToShow) co_return first;
  if (!self) co_return PictureBytes{};
  auto full = self->projectPicture(path, turnId, chatId, false);
  co_return co_await std::move(full);
}

// ---- Reasons of failed replies ----------------------------------------------

namespace {

QString tooLong(const QString& n) {
  return QStringLiteral("Разговор слишком длинный для %1 — начните новый чат или сократите сообщение.").arg(n);
}
QString resume(const QString& n) {
  return QStringLiteral("Не удалось продолжить прошлую сессию %1. Отправьте запрос ещё раз.").arg(n);
}
QString busy(const QString& n) {
  return QStringLiteral("%1 сейчас перегружен или вернул ошибку сервера — повторите чуть позже.").arg(n);
}
QString silent(const QString& n) {
  return QStringLiteral("%1 завис: слишком долго ни одного знака жизни. Ответ прерван — отправьте ещё раз.").arg(n);
}
QString start(const QString& n) {
  return QStringLiteral("%1 не запустился вовремя (завис при старте) — отправьте ещё раз.").arg(n);
}
QString login(const QString& n) {
  return QStringLiteral("Вход в %1 на сервере слетел. Администратору: Настройки → Модели → %1 → «Авторизоваться».")
      .arg(n);
}
QString quota(const QString& n) {
  return QStringLiteral(
             "Лимит подписки %1 исчерпан. Выберите другую модель или подождите сброса — когда, видно в Настройки → "
             "Расход.")
      .arg(n);
}
QString limit(const QString& n) {
  return QStringLiteral("Достигнут лимит запросов %1. Подождите немного или выберите другую модель.").arg(n);
}
QString model(const QString& n) {
  return QStringLiteral("Эта модель %1 сейчас недоступна — выберите другую модель.").arg(n);
}
QString blocked(const QString& n) {
  return QStringLiteral(
             "Запрос отклонён фильтрами безопасности %1 (в историю чата отказ не записан). Выберите другую модель и "
             "нажмите «Повторить», или переформулируйте задачу.")
      .arg(n);
}
QString unsupported(const QString& n) {
  return QStringLiteral("%1 не поддерживает такой запрос (например, вложения этого типа) — выберите другую модель.")
      .arg(n);
}
QString noKey(const QString& n) {
  return QStringLiteral("Ключ %1 не подключён — добавьте его в Настройки → Интеграции.").arg(n);
}
QString badKey(const QString& n) {
  return QStringLiteral("Ключ %1 не подошёл — проверьте его в Настройки → Интеграции.").arg(n);
}
QString money(const QString& n) {
  return QStringLiteral("На счёте %1 закончились средства — пополните баланс в личном кабинете %1.").arg(n);
}
QString freeSpent(const QString& n) {
  return QStringLiteral(
             "Бесплатный лимит %1 исчерпан — пополните баланс в личном кабинете %1 или выберите другую модель.")
      .arg(n);
}
QString denied(const QString& n) {
  return QStringLiteral(
             "%1 отказал в доступе к этой модели — проверьте ключ в Настройки → Интеграции или выберите другую "
             "модель.")
      .arg(n);
}
QString empty(const QString& n) {
  return QStringLiteral("%1 вернул пустой ответ — попробуйте ещё раз или выберите другую модель.").arg(n);
}
QString length(const QString& n) {
  return QStringLiteral("Ответ %1 упёрся в предел длины и оборван — попросите продолжить или разбейте задачу.").arg(n);
}
QString unreachable(const QString& n) {
  return QStringLiteral("Сервер не смог связаться с %1 — повторите чуть позже.").arg(n);
}
QString failed(const QString& n) {
  return QStringLiteral("%1 ответил ошибкой — попробуйте ещё раз или выберите другую модель.").arg(n);
}

// The reasons of the subscription models and the general ones.
void addModelReasons(QHash<QString, QString>& table) {
  const QString claude = QStringLiteral("Claude"), glm = QStringLiteral("GLM"), kimi = QStringLiteral("Kimi"),
                gemini = QStringLiteral("Gemini"), qwen = QStringLiteral("Qwen"), grok = QStringLiteral("Grok");
  const std::initializer_list<std::pair<const char*, QString>> rows = {
      {"provider_failed", QStringLiteral("Модель не ответила. Возможно, исчерпан лимит подписки или пропала связь.")},
      {"uncertain", QStringLiteral("Ответ прервался на стороне модели.")},
      {"declined", QStringLiteral("Запрос отклонён фильтрами безопасности Claude (в историю чата отказ не записан). "
                                  "Выберите другую модель и нажмите «Повторить», или переформулируйте задачу.")},
      {"chatgpt_blocked", QStringLiteral("Запрос отклонён фильтрами безопасности ChatGPT (в историю чата отказ не "
                                         "записан). Выберите другую модель и нажмите «Повторить», или "
                                         "переформулируйте задачу.")},
      {"server_restart", QStringLiteral("Сервер перезапускался во время ответа.")},
      {"stale", QStringLiteral("Ответ потерялся из-за сбоя сервера.")},
      {"agent_unavailable", QStringLiteral("Режим агента недоступен на сервере.")},
      {"agent_busy", QStringLiteral("Другой агент ещё работал — попробуйте ещё раз.")},
      {"loop_stuck", QStringLiteral("Агент застрял: повторял одно и то же и был остановлен. Уточните задачу или "
                                    "смените подход.")},
      {"claude_start", QStringLiteral("Claude не запустился за 1,5 минуты (завис при старте) — отправьте ещё раз.")},
      {"claude_silent",
       QStringLiteral("Claude завис: 20 минут ни одного знака жизни. Ответ прерван — отправьте ещё раз.")},
      {"claude_quota", quota(claude)},
      {"claude_busy", busy(QStringLiteral("Anthropic"))},
      {"claude_login", login(claude)},
      {"claude_oauth_org_not_allowed",
       QStringLiteral("Организация этого аккаунта Claude не разрешает вход по подписке. Администратору: Настройки → "
                      "Модели → Claude — войдите другим аккаунтом.")},
      {"claude_init", QStringLiteral("Claude не смог начать сессию на сервере — отправьте ещё раз.")},
      {"claude_model", model(claude)},
      {"claude_length", length(claude)},
      {"claude_error", failed(claude)},
      {"zai_start", start(glm)},
      {"zai_silent", silent(glm)},
      {"zai_key", badKey(QStringLiteral("Z.ai"))},
      {"zai_quota", quota(glm)},
      {"zai_plan", QStringLiteral("Тариф Z.ai не включает эту модель GLM — выберите другую модель или смените тариф "
                                  "в личном кабинете Z.ai.")},
      {"zai_busy", busy(QStringLiteral("Z.ai"))},
      {"zai_model", model(glm)},
      {"kimi_login", login(kimi)},
      {"kimi_model", model(kimi)},
      {"kimi_limit",
       QStringLiteral("Достигнут лимит подписки Kimi. Дождитесь сброса окна; платный API не подключается.")},
      {"kimi_quota", quota(kimi)},
      {"kimi_busy", busy(kimi)},
      {"kimi_silent", silent(kimi)},
      {"kimi_tools",
       QStringLiteral("Kimi не справился с вызовом инструментов — отправьте ещё раз или выберите другую модель.")},
      {"kimi_too_long", tooLong(kimi)},
      {"kimi_unsupported", unsupported(kimi)},
      {"gemini_login", login(gemini)},
      {"gemini_unsupported", unsupported(gemini)},
      {"gemini_quota", quota(gemini)},
      {"gemini_busy", busy(QStringLiteral("Google"))},
      {"gemini_silent", silent(gemini)},
      {"gemini_typed", QStringLiteral("Сервер работает с Gemini в режиме «только сообщения, набранные вами» "
                                      "(typed_only в config.toml): напоминания, CI, автопилот, консилиум и "
                                      "автоназвание чата ему не передаются.")},
      {"gemini_model", model(gemini)},
      {"gemini_too_long", tooLong(gemini)},
      {"gemini_blocked", blocked(gemini)},
      {"kimi_blocked", blocked(kimi)},
      {"qwen_login", login(qwen)},
      {"qwen_auth", QStringLiteral("Авторизация Qwen на сервере не прошла. Администратору: Настройки → Модели → "
                                   "Qwen → «Авторизоваться».")},
      {"qwen_model", model(qwen)},
      {"qwen_limit", limit(qwen)},
      {"qwen_quota", quota(qwen)},
      {"qwen_busy", busy(qwen)},
      {"qwen_silent", silent(qwen)},
      {"qwen_too_long", tooLong(qwen)},
      {"qwen_unsupported", unsupported(qwen)},
      {"qwen_blocked", blocked(qwen)},
      {"grok_login", login(grok)},
      {"grok_model", model(grok)},
      {"grok_limit", limit(grok)},
      {"grok_quota", quota(grok)},
      {"grok_busy", busy(QStringLiteral("xAI"))},
      {"grok_silent", silent(grok)},
      {"grok_too_long", tooLong(grok)},
      {"grok_unsupported", unsupported(grok)},
      {"grok_blocked", blocked(grok)},
      {"zai_too_long", tooLong(glm)},
      {"declined_zai", blocked(glm)},
  };
  for (const auto& [code, text] : rows) table.insert(QString::fromLatin1(code), text);
}

// The reasons of the keyed providers and routers, and of resuming.
void addRouterReasons(QHash<QString, QString>& table) {
  const QString claude = QStringLiteral("Claude"), glm = QStringLiteral("GLM"), kimi = QStringLiteral("Kimi"),
                gemini = QStringLiteral("Gemini"), qwen = QStringLiteral("Qwen"), grok = QStringLiteral("Grok"),
                feather = QStringLiteral("Featherless"), brenvik = QStringLiteral("Brenvik"),
                orca = QStringLiteral("OrcaRouter"), open = QStringLiteral("OpenRouter"), codex = QStringLiteral("Codex");
  const std::initializer_list<std::pair<const char*, QString>> rows = {
      {"featherless_no_key", noKey(feather)},
      {"featherless_key", badKey(feather)},
      {"featherless_gated", QStringLiteral("Эта модель Featherless закрыта: примите её условия на странице модели в "
                                           "личном кабинете Featherless или выберите другую модель.")},
      {"featherless_busy", busy(feather)},
      {"featherless_too_long", tooLong(feather)},
      {"featherless_model", model(feather)},
      {"featherless_money", QStringLiteral("Подписка Featherless не активна — оплатите её в личном кабинете "
                                           "Featherless.")},
      {"featherless_empty", empty(feather)},
      {"featherless_length", length(feather)},
      {"featherless_unreachable", unreachable(feather)},
      {"featherless_error", failed(feather)},
      {"featherless_blocked", blocked(feather)},
      {"daduda_no_key", noKey(brenvik)},
      {"daduda_key", badKey(brenvik)},
      {"daduda_money", money(brenvik)},
      {"daduda_limit", limit(brenvik)},
      {"daduda_denied", denied(brenvik)},
      {"daduda_busy", busy(brenvik)},
      {"daduda_model", model(brenvik)},
      {"daduda_unreachable", unreachable(brenvik)},
      {"daduda_error", failed(brenvik)},
      {"orcarouter_no_key", noKey(orca)},
      {"orcarouter_key", badKey(orca)},
      {"orcarouter_money", money(orca)},
      {"orcarouter_free", freeSpent(orca)},
      {"orcarouter_limit", limit(orca)},
      {"orcarouter_denied", denied(orca)},
      {"orcarouter_cyber", QStringLiteral("OrcaRouter отклонил запрос как связанный с кибербезопасностью — для таких "
                                          "задач нужен проверенный доступ в личном кабинете OrcaRouter.")},
      {"orcarouter_cyber_seat", QStringLiteral("Для задач по кибербезопасности в OrcaRouter нужно место в "
                                               "проверенной программе — оформите его в личном кабинете OrcaRouter.")},
      {"orcarouter_cyber_cap", QStringLiteral("Лимит OrcaRouter на задачи по кибербезопасности исчерпан — "
                                              "подождите сброса или выберите другую модель.")},
      {"orcarouter_blocked", blocked(orca)},
      {"orcarouter_byok", QStringLiteral("Для этой модели OrcaRouter нужен собственный ключ провайдера — добавьте "
                                         "его в личном кабинете OrcaRouter или выберите другую модель.")},
      {"orcarouter_busy", busy(orca)},
      {"orcarouter_too_long", tooLong(orca)},
      {"orcarouter_model", model(orca)},
      {"orcarouter_empty", empty(orca)},
      {"orcarouter_length", length(orca)},
      {"orcarouter_unreachable", unreachable(orca)},
      {"consilium_failed", QStringLiteral("Консилиум не собрался: модели не ответили — попробуйте ещё раз или "
                                          "смените участников.")},
      {"orcarouter_error", failed(orca)},
      {"openrouter_no_key", noKey(open)},
      {"openrouter_key", badKey(open)},
      {"openrouter_money", money(open)},
      {"openrouter_free", freeSpent(open)},
      {"openrouter_denied", denied(open)},
      {"daduda_blocked", blocked(brenvik)},
      {"daduda_too_long", tooLong(brenvik)},
      {"daduda_empty", empty(brenvik)},
      {"daduda_length", length(brenvik)},
      {"daduda_access_revoked",
       QStringLiteral("Доступ к Brenvik отозван — подключите ключ заново в Настройки → Интеграции.")},
      {"openrouter_blocked", blocked(open)},
      {"openrouter_busy", busy(open)},
      {"openrouter_too_long", tooLong(open)},
      {"openrouter_model", model(open)},
      {"openrouter_empty", empty(open)},
      {"openrouter_length", length(open)},
      {"openrouter_unreachable", unreachable(open)},
      {"openrouter_error", failed(open)},
      {"auto_no_models", QStringLiteral("Нет доступных моделей для Авто-режима.")},
      {"claude_resume", resume(claude)},
      {"claude_too_long", tooLong(claude)},
      {"zai_resume", resume(glm)},
      {"codex_resume", resume(codex)},
      {"codex_too_long", tooLong(codex)},
      {"gemini_resume", resume(gemini)},
      {"grok_resume", resume(grok)},
      {"kimi_resume", resume(kimi)},
      {"qwen_resume", resume(qwen)},
  };
  for (const auto& [code, text] : rows) table.insert(QString::fromLatin1(code), text);
}

QHash<QString, QString> makeReasons() {
  QHash<QString, QString> table;
  addModelReasons(table);
  addRouterReasons(table);
  return table;
}

}  // namespace

std::optional<QString> OpenChatFace::knownReasonText(const Json& error) {
  static const QHash<QString, QString> table = makeReasons();
  const QString code = error.is_string() ? QString::fromStdString(error.get<std::string>()) : QString();
  if (code.isEmpty()) return std::nullopt;
  if (const auto it = table.constFind(code); it != table.cend()) return *it;
  if (const auto it = table.constFind(code.section(u':', 0, 0)); it != table.cend()) return *it;
  return std::nullopt;
}

QString AppState::reasonText(const Json& error) {
  return OpenChatFace::knownReasonText(error).value_or(QStringLiteral("Ответ не получен."));
}

#include "media_studio/media_flow.h"

#include "api/media_api.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "media/media_composer.h"
#include "ui/kit/buttons.h"
#include "ui/kit/sheet.h"

VELMORA_LOG_AREA("velmora.media")

namespace {

struct Code {
  const char* code;
  const char* text;  // none: the caller's
  bool reason;       // the server's "reason" goes first
  bool sure;         // surely no charge
};

// The media error codes, their texts and whether they prove nothing was charged.
constexpr Code kCodes[] = {
    {"media_day_limit", media_flow::kDayLimitText, false, true},
    {"media_confirm", nullptr, false, true},
    {"media_no_gateway",
     "Нет совместимой доступной модели. Откройте выбор моделей: там указаны подключения и причины отказа", true, true},
    {"media_needs_image", "Приложите фото", false, true},
    {"media_needs_video", "Приложите видео", false, true},
    {"media_needs_audio", "Приложите одну аудио- или видеозапись до 30 МБ и 30 минут", false, true},
    {"media_lyrics", "Добавьте слова песни", true, true},
    {"media_model_unavailable", "Модель недоступна через это подключение", true, true},
    {"media_pricing_unknown", "Цена для этих параметров неизвестна. Выберите другую модель — деньги не списаны", false,
     true},
    {"media_quote_changed", "Параметры или цена изменились. Проверьте новый расчёт и отправьте ещё раз", false, false},
    {"media_options", "Параметры не подходят этой модели. Откройте «Модель и параметры»", true, true},
    {"media_model", "Эта модель не делает такое задание — выберите другую", true, true},
    {"media_queue_full", "Уже выполняются четыре задания. Дождитесь результата или отмените лишнее", true, true},
    {"media_repeat_running", "Это задание ещё выполняется. Новый запуск не создан", false, false},
    {"media_repeat_preview", "Обновите приложение и расчёт перед повтором. Нового запуска не было", false, false},
    {"media_repeat_uncertain", "Исход предыдущего запроса неизвестен. Сначала проверьте его результат без новой оплаты",
     false, false},
    {"media_recheck_unavailable",
     "Провайдер не дал номер задачи: безопасная проверка недоступна. Не повторяйте оплату вслепую", false, false},
    {"media_text", "Добавьте описание задания (до 4000 знаков)", true, true},
    {"media_source", "Исходник недоступен. Приложите файл заново", false, true},
    {"media_mode", "Этот вариант больше недоступен. Выберите другой", false, true},
    {"media_input_size", nullptr, false, true},
    {"attachment_unavailable", nullptr, false, true},
};

const Code* codeOf(const QString& message) {
  for (const Code& c : kCodes)
    if (message == QLatin1String(c.code)) return &c;
  return nullptr;
}

bool viewGone(const QPointer<QWidget>& view) { return !view; }

// Settles this run's marker and saves the session; a failed save is only logged.
QCoro::Task<> settle(std::shared_ptr<MediaComposer> composer, StudioFace studio, QString chatId, QString id) {
  composer->settleSubmission(chatId, id);
  if (!studio) co_return;
  try {
    auto saving = studio.saveSession();
    co_await std::move(saving);
  } catch (...) {
    logDropped(lcArea(), "saving the session after settling a media submission");
  }
}

}  // namespace

std::optional<QString> mediaErrorText(const ApiError& error) {
  const Code* c = codeOf(error.message);
  if (!c || !c->text) return std::nullopt;
  QString text = QString::fromUtf8(c->text);
  if (c->reason && error.extra && error.extra->is_object())
    if (const Json* reason = jsonFind(*error.extra, "reason")) text = jsonTextForm(*reason);
  if (error.message == QLatin1String("media_model_unavailable")) text += QStringLiteral(". Выберите другую модель");
  return text;
}

bool mediaDefinitelyRejected(const ApiError& error) {
  const Code* c = codeOf(error.message);
  return c && c->sure && error.status >= 400 && error.status <= 499;
}

namespace media_flow {

QCoro::Task<bool> askPrice(QPointer<QWidget> view, double amount) {
  if (!view) co_return false;
  auto asked = AppDialog::confirm(view, QStringLiteral("Дороже порога, который вы задали в настройках «Фото, видео и звук»."),
                                  QStringLiteral("Запустить"),
                                  QStringLiteral("Это стоит ") + mediaEstimate(amount) + QStringLiteral(". Запустить?"));
  const bool yes = co_await std::move(asked);
  co_return yes;
}

QCoro::Task<> showDayLimit(QPointer<QWidget> view, std::function<void()> settings) {
  if (!view) co_return;
  AppModalBuilder build = [](AppModalHost* modal) -> QWidget* {
    QPointer<AppModalHost> host(modal);
    auto* close = new AppButton(QStringLiteral("Закрыть"), [host] { if (host) host->close(QVariant(false)); },
                                AppButtonKind::text, AppButtonSize::lg);
    close->setObjectName(QStringLiteral("media-day-limit-close"));
    auto* open = new AppButton(QStringLiteral("Настройки"), [host] { if (host) host->close(QVariant(true)); },
                               AppButtonKind::primary, AppButtonSize::lg);
    open->setObjectName(QStringLiteral("media-day-limit-settings"));
    AppDialog::Options d;
    d.title = QStringLiteral("Лимит на сегодня");
    d.message = QString::fromUtf8(kDayLimitText);
    d.actions = {close, open};
    d.width = 400;
    auto* dialog = new AppDialog(std::move(d), modal);
    dialog->setObjectName(QStringLiteral("media-day-limit"));
    return dialog;
  };
  auto shown = showAppDialog<bool>(view, std::move(build));
  const std::optional<bool> picked = co_await std::move(shown);
  if (picked.value_or(false) && settings) settings();
}

}  // namespace media_flow

QCoro::Task<Json> postMediaSnapshot(QPointer<QWidget> view, StudioFace studio,
                                    std::shared_ptr<MediaComposer> composer, QString chatId, Json body,
                                    std::optional<MediaQuote> shown, std::function<void()> settings,
                                    core::Clock* clock) {
  core::Clock& time = clock ? *clock : core::systemClock();
  const Json quoted = jsonParse(body.dump());
  const QString id = jsonMemberText(quoted, "id");
  struct Run {
    bool attempted = false, rejected = false, needsConfirm = false;
    MediaQuote fresh;
  };
  auto run = std::make_shared<Run>();
  std::exception_ptr failure;
  try {
    // 1. A fresh quote of the body.
    auto quoting = composer->net().quote(chatId, quoted);
    run->fresh = co_await std::move(quoting);
    if (viewGone(view)) throw QuietSendError();
    const MediaQuote& q = run->fresh;
    // 2, 3. Whether the user must agree first.
    double threshold = 1;
    if (const auto& catalog = composer->catalog())
      if (auto v = mediaAmount(catalog->settings.autoUsd)) threshold = *v;
    const bool changed = shown && !shown->sameOffer(q);
    const bool billed = q.billingKind != QLatin1String("subscription") && q.billingKind != QLatin1String("included");
    const bool over = !shown && billed && q.estimateUsd.value_or(0) > threshold;
    run->needsConfirm = changed || over || q.requiresConfirmation || !q.warnings.isEmpty();
    // 4. Over the day's limit.
    if (!q.withinDayLimit) throw ApiError(409, QStringLiteral("media_day_limit"));
    // 5. The consent.
    if (run->needsConfirm) {
      QString message = q.modelTitle + QStringLiteral(" · ") + gatewayName(q.gateway);
      if (const QString price = q.priceLabel(); !price.isEmpty()) message += u'\n' + price;
      if (!q.warnings.isEmpty()) message += u'\n' + q.warnings.join(u'\n');
      auto asked = AppDialog::confirm(view, message, QStringLiteral("Запустить"),
                                      changed ? QStringLiteral("Расчёт изменился") : QStringLiteral("Запустить задание?"));
      const bool yes = co_await std::move(asked);
      if (!yes) throw QuietSendError();
    }
    // 6. Still shown, and the price still holds.
    if (viewGone(view)) throw QuietSendError();
    if (!run->fresh.fresh(time.epochMs())) throw ApiError(409, QStringLiteral("media_quote_changed"));
    // 7. The marker, kept with the session before anything can be charged.
    composer->armSubmission(chatId, quoted);
    if (studio) {
      std::exception_ptr saveFailed;
      try {
        auto saving = studio.saveSession();
        co_await std::move(saving);
      } catch (...) {
        saveFailed = std::current_exception();
      }
      // Nothing was sent, so nothing can have been charged.
      if (saveFailed) {
        auto settling = settle(composer, studio, chatId, id);
        co_await std::move(settling);
        std::rethrow_exception(saveFailed);
      }
    }
    if (viewGone(view)) throw QuietSendError();
    // 8. The attempts.
    std::function<QCoro::Task<Json>(std::optional<double>)> step =
        [composer, run, quoted, chatId](std::optional<double> amount) -> QCoro::Task<Json> {
      run->attempted = true;
      Json attempt = quoted;
      attempt["quote_fingerprint"] = run->fresh.quoteFingerprint.toStdString();
      if (amount)
        attempt["confirm_usd"] = *amount;
      else if (run->needsConfirm && run->fresh.estimateUsd)
        attempt["confirm_usd"] = *run->fresh.estimateUsd;
      else
        attempt["confirm_usd"] = nullptr;
      try {
        auto sending = composer->net().send(chatId, attempt);
        Json answer = co_await std::move(sending);
        co_return answer;
      } catch (const ApiError& e) {
        run->rejected = mediaDefinitelyRejected(e);
        throw;
      }
    };
    auto confirming = withMediaConfirm<Json>(view, studio, std::move(step), run->fresh.estimateUsd, settings);
    Json answer = co_await std::move(confirming);
    // 9. A known outcome.
    auto settling = settle(composer, studio, chatId, id);
    co_await std::move(settling);
    co_return answer;
  } catch (...) {
    failure = std::current_exception();
  }
  // The ending: the marker goes only when nothing can have been charged.
  enum class Kind { quiet, refused, other } kind = Kind::other;
  bool settleIt = false;
  std::optional<QString> text;
  try {
    std::rethrow_exception(failure);
  } catch (const QuietSendError&) {
    kind = Kind::quiet;
    settleIt = !run->attempted || run->rejected;
  } catch (const ApiError& e) {
    kind = Kind::refused;
    settleIt = !run->attempted || mediaDefinitelyRejected(e);
    text = mediaErrorText(e);
  } catch (...) {
    // No answer, a broken connection or a failed save: the marker stays.
    kind = Kind::other;
  }
  if (settleIt) {
    auto settling = settle(composer, studio, chatId, id);
    co_await std::move(settling);
  }
  if (kind == Kind::refused && text) {
    studio.say(*text, FailureKind::other);
    throw QuietSendError();
  }
  std::rethrow_exception(failure);
}

#pragma once

// The paid submission of a composed media job: a fresh quote, the user's
// consent when the price asks for it, the uncertain-submission marker armed
// and saved before the first attempt, the server's price confirmations and
// day-limit refusal, and the marker settled only when no money can have
// gone. The texts of the server's media error codes. Uses the media
// composer, the session state and the kit's dialogs.
//
//   Json answer = co_await postMediaSnapshot(view, studio, composer, chatId, body, shownQuote, openSettings);

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "api/api_error.h"
#include "api/media_records.h"
#include "core/clock.h"
#include "core/json.h"
#include "media_studio/media_card_text.h"
#include "state/quiet_send_error.h"
#include "state/studio_face.h"

class MediaComposer;

// The Russian text of a media refusal; none for codes the caller handles.
std::optional<QString> mediaErrorText(const ApiError& error);
// The refusal surely took no money: a known code with a 4xx status.
bool mediaDefinitelyRejected(const ApiError& error);

namespace media_flow {

// At most this many "media_confirm" rounds are answered.
constexpr int kMaxConfirmations = 3;
constexpr const char* kDayLimitText = "Дневной лимит на фото, видео и звук исчерпан. Его можно поднять в настройках";

// The consent to a price the server asks for: "Это стоит ≈$2,50. Запустить?".
QCoro::Task<bool> askPrice(QPointer<QWidget> view, double amount);
// "Лимит на сегодня" with «Закрыть» and «Настройки».
QCoro::Task<> showDayLimit(QPointer<QWidget> view, std::function<void()> settings);

}  // namespace media_flow

// Runs the send step (given the amount the user confirmed, none at first)
// and answers the server's "media_confirm" and "media_day_limit" refusals.
// Fails with QuietSendError once the user was told or declined.
template <class T>
QCoro::Task<T> withMediaConfirm(QPointer<QWidget> view, StudioFace studio,
                                std::function<QCoro::Task<T>(std::optional<double>)> step,
                                std::optional<double> estimate, std::function<void()> settings);

QCoro::Task<Json> postMediaSnapshot(QPointer<QWidget> view, StudioFace studio,
                                    std::shared_ptr<MediaComposer> composer, QString chatId, Json body,
                                    std::optional<MediaQuote> shown, std::function<void()> settings,
                                    core::Clock* clock = nullptr);

// ---- template ----------------------------------------------------------------------

namespace media_flow {
}  // namespace media_flow

template <class T>
QCoro::Task<T> withMediaConfirm(QPointer<QWidget> view, StudioFace studio,
                                std::function<QCoro::Task<T>(std::optional<double>)> step,
                                std::optional<double> estimate, std::function<void()> settings) {
  int confirmations = 0;
  std::optional<double> confirmed;
  for (;;) {
    std::exception_ptr failure;
    std::optional<ApiError> refused;
    try {
      auto attempt = step(confirmed);
      T result = co_await std::move(attempt);
      co_return result;
    } catch (const ApiError& e) {
      refused = e;
      failure = std::current_exception();
    }
    const ApiError& e = *refused;
    if (e.status == 409 && e.message == QLatin1String("media_confirm") &&
        confirmations < media_flow::kMaxConfirmations) {
      std::optional<double> amount;
      if (e.extra)
        if (const Json* v = jsonFind(*e.extra, "estimate_usd")) amount = mediaAmount(*v);
      if (!amount) amount = estimate;
      if (!view) throw QuietSendError();
      if (!amount) {
        studio.say(QStringLiteral("Цена неизвестна. Обновите расчёт перед запуском"), FailureKind::other);
        throw QuietSendError();
      }
      auto asked = media_flow::askPrice(view, *amount);
      const bool yes = co_await std::move(asked);
      if (!yes) throw QuietSendError();
      ++confirmations;
      confirmed = amount;
      continue;
    }
    if (e.message != QLatin1String("media_day_limit")) {
      if (const auto text = mediaErrorText(e)) {
        studio.say(*text, failure);
        throw QuietSendError();
      }
      std::rethrow_exception(failure);
    }
    if (!view) throw QuietSendError();
    auto shownLimit = media_flow::showDayLimit(view, settings);
    co_await std::move(shownLimit);
    throw QuietSendError();
  }
}

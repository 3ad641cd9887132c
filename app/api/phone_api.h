#pragma once

// The phone account of the server: its SIP exchange settings, the
// registration check, the last calls with their transcripts and the end of
// the call in progress, all under "/v1/integrations/phone"; with the Russian
// texts of calls, check codes and refused fields.
//
//   PhoneApi phone(api);
//   const Json state = co_await phone.phoneState();

#include <QCoroTask>
#include <QList>
#include <QString>
#include <exception>
#include <memory>
#include <optional>

#include "core/json.h"

class Api;

// The values of a save, prepared by the caller; sent as given.
struct PhoneSettings {
  QString wsUrl, domain, login, authUser, password, callerNumber, stun;
  bool enabled = true;
  int maxMinutes = 5;
  QString voiceProvider = QStringLiteral("xai");
};

// The PUT body, keys in the server's order; no "password" when it is empty.
Json phoneSaveBody(const PhoneSettings& s);

class PhoneApi {
 public:
  explicit PhoneApi(std::shared_ptr<Api> api) : _api(std::move(api)) {}
  static QString path() { return QStringLiteral("/v1/integrations/phone"); }

  QCoro::Task<Json> phoneState() const;
  QCoro::Task<Json> phoneSave(PhoneSettings settings) const;
  QCoro::Task<Json> phoneCheck() const;
  QCoro::Task<QList<Json>> phoneCalls() const;
  QCoro::Task<Json> phoneCall(QString id) const;
  QCoro::Task<bool> phoneHangup(QString id) const;
  QCoro::Task<Json> phoneDisconnect() const;

 private:
  std::shared_ptr<Api> _api;
};

// The call list of an answer: the objects under "items".
QList<Json> phoneCallItems(const Json& answer);
// A hang-up answer counts as done unless it is an object with "ok" false.
bool phoneHangupDone(const Json& answer);

// Voice models of calls, in picker order.
QStringList phoneVoiceProviders();
QString phoneVoiceProviderLabel(const QString& value);
QString phoneVoiceProviderNote(const QString& value);
QString normalizePhoneVoiceProvider(const Json& value);

QString phoneCheckText(const QString& code, const QString& text = {});

struct PhoneFieldError {
  QString key, text;
};
// A 422 "invalid_<key>" for a known body key.
std::optional<PhoneFieldError> phoneFieldError(std::exception_ptr error);

// "+7 (925) 000-00-00" for ten Russian digits (with a leading 7 or 8 of
// eleven); any other input unchanged.
QString formatRuPhone(const QString& text);
// "0 с", "1 мин 05 с"; a value that is no number counts as 0.
QString phoneDuration(const Json& seconds);
QString phoneStatusText(const QString& status);
QString phoneEndCauseText(const QString& cause, const QString& status);
QString phoneCallProviderLabel(const Json& value);

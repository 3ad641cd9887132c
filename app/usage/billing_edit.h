#pragma once

// The subscription editor: what the server cannot learn about a provider
// subscription (plan, price, period, payment days, auto-renewal, reminder,
// a note), saved through BillingApi::put.

#include <QCoroTask>
#include <QMap>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "api/billing_api.h"
#include "core/json.h"
#include "platform/task_set.h"

class AppButton;
class AppTextField;
class KitLabel;
class QVBoxLayout;

namespace usage {

// The field text of a 422 message; none without "invalid_".
std::optional<QString> billingFieldError(const QString& message);
// "200", "123,45", "0,05" of minor units; empty for none.
QString amountText(const Json& minor);
// The reminder days of a record: 0..14, 3 for what is no integer.
int remindDaysOf(const Json& card);

class BillingEditor : public QWidget {
  Q_OBJECT
 public:
  // `done` gets the server's answer after a save.
  BillingEditor(BillingApi api, Json card, std::function<void(Json)> done, QWidget* parent = nullptr);

  AppTextField* planField() const { return _plan; }
  AppTextField* amountField() const { return _amount; }
  AppTextField* notesField() const { return _notes; }
  const QString& currency() const { return _currency; }
  const QString& period() const { return _period; }
  int remindDays() const { return _remind; }
  bool planAuto() const;
  const QMap<QString, QString>& fieldErrors() const { return _fieldErrors; }
  const std::optional<QString>& formError() const { return _formError; }
  void setCurrency(const QString& code);
  void setDay(bool next, const QString& day);
  Json body() const;

  bool validate();
  QCoro::Task<> save();

 private:
  void _sync();
  QCoro::Task<> _pickDay(bool next);
  QCoro::Task<> _pickCurrency();

  BillingApi _api;
  Json _card;
  std::function<void(Json)> _done;
  AppTextField *_plan, *_amount, *_notes;
  KitLabel *_paidBox, *_nextBox, *_currencyBox, *_error;
  KitLabel *_paidError, *_nextError;
  AppButton* _saveButton;
  QString _paid, _next, _currency = QStringLiteral("USD"), _period = QStringLiteral("month");
  bool _autoRenew = false;
  int _remind = 3;
  std::optional<QString> _autoPlan;
  bool _saving = false;
  QMap<QString, QString> _fieldErrors;
  std::optional<QString> _formError;
  platform::TaskSet _tasks;
};

// The editor in the small form window; the server's record, or none when closed.
QCoro::Task<std::optional<Json>> showBillingEditor(QWidget* context, BillingApi api, Json card);

}  // namespace usage

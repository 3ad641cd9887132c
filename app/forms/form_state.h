#pragma once

// The form block's model: typed fields read from the fence body (fields that
// ask for secrets refused), values, checks with Russian messages, the chat
// message of a submission, the block key and the stored draft.
//
//   auto form = forms::FormBlock::parse(body);
//   if (form->errors(values).empty()) send(form->message(values));

#include <QRegularExpression>
#include <compare>
#include <QString>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "core/json.h"

namespace forms {

// A calendar day as a count of days since 1970-01-01.
struct FormDay {
  qint64 days = 0;
  int year() const;
  int month() const;
  int day() const;
  static FormDay of(qint64 year, qint64 month, qint64 day);  // out-of-range parts roll over
  auto operator<=>(const FormDay&) const = default;
};

// Field id → answer: a text, or a flag for toggles; anything else is no answer.
using FormValues = std::map<QString, Json>;
// Field id → message, in field order.
using FormErrors = std::vector<std::pair<QString, QString>>;

struct FormOption {
  QString label, value;
};

struct FormFieldSpec {
  QString id, label, type;
  bool required = false;
  std::optional<QString> placeholder, hint, unit;
  std::vector<FormOption> options;
  std::optional<double> min, max, step;
  int maxlen = 200;
  std::optional<FormDay> earliest, latest;
  std::optional<Json> defaultValue;

  static std::optional<FormFieldSpec> parse(const Json& value);
  static std::vector<FormOption> _options(const Json* value);
  const FormOption* option(const QString& value) const;
  // The answer as shown ("" when there is nothing to show).
  QString shown(const Json* value) const;
  std::optional<QString> check(const Json* value) const;
  bool isText() const;  // text, textarea, number: typed into a field
};

struct FormBlock {
  QString title, submit;
  std::optional<QString> intro;
  std::vector<FormFieldSpec> fields;

  static constexpr int kMaxFields = 12, kMaxBody = 30000;
  static std::optional<FormBlock> parse(const QString& body);
  FormValues initial() const;
  FormErrors errors(const FormValues& values) const;
  QString message(const FormValues& values) const;
  QString key() const;
  Json draft(const FormValues& values, bool sent) const;
  FormValues fromDraft(const Json& state) const;
};

std::optional<QString> formCut(const Json* value, qsizetype n);
QString formIso(const FormDay& day);
// dd.mm.yyyy
QString formShownDay(const FormDay& day);
std::optional<FormDay> formParseDay(const Json* value);
std::optional<FormDay> formParseDay(const QString& text);
std::optional<double> formParseNum(const QString& text);
QString formNum(double number);
bool formSecret(const QString& id, const QString& label);
const QRegularExpression& formSecretPattern();
const QRegularExpression& formIdPattern();

}  // namespace forms

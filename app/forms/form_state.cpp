#include "forms/form_state.h"

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/js_text.h"
#include "forms/block_text.h"
#include "reply/rich_hash.h"

namespace forms {

namespace {

const QStringList& typeNames() {
  static const QStringList names{QStringLiteral("text"),   QStringLiteral("textarea"), QStringLiteral("number"),
                                 QStringLiteral("select"), QStringLiteral("date"),     QStringLiteral("toggle")};
  return names;
}

std::optional<double> finiteNumber(const Json* v) {
  if (!v || !v->is_number()) return std::nullopt;
  const double d = v->get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

// Days from 1970-01-01 of a proleptic Gregorian date (month 1..12).
qint64 daysFromCivil(qint64 y, qint64 m, qint64 d) {
  y -= m <= 2;
  const qint64 era = (y >= 0 ? y : y - 399) / 400;
  const qint64 yoe = y - era * 400;
  const qint64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Civil {
  qint64 y;
  int m, d;
};
Civil civilFromDays(qint64 z) {
  z += 719468;
  const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
  const qint64 doe = z - era * 146097;
  const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const qint64 mp = (5 * doy + 2) / 153;
  const int d = int(doy - (153 * mp + 2) / 5 + 1);
  const int m = int(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2), m, d};
}

qint64 floorDiv(qint64 a, qint64 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

QString plainHead(const QString& text, int n) { return headOf(text, n); }

}  // namespace

int FormDay::year() const { return int(civilFromDays(days).y); }
int FormDay::month() const { return civilFromDays(days).m; }
int FormDay::day() const { return civilFromDays(days).d; }

FormDay FormDay::of(qint64 year, qint64 month, qint64 day) {
  // Months roll into years, days into months.
  const qint64 m0 = month - 1;
  year += floorDiv(m0, 12);
  const qint64 m = m0 - floorDiv(m0, 12) * 12 + 1;
  return FormDay{daysFromCivil(year, m, 1) + day - 1};
}

std::optional<QString> formCut(const Json* value, qsizetype n) { return cutValue(value, n); }

QString formIso(const FormDay& day) {
  const Civil c = civilFromDays(day.days);
  const QString y = c.y < 0 ? QStringLiteral("-%1").arg(-c.y, 4, 10, QLatin1Char('0'))
                            : QStringLiteral("%1").arg(c.y, 4, 10, QLatin1Char('0'));
  return QStringLiteral("%1-%2-%3").arg(y).arg(c.m, 2, 10, QLatin1Char('0')).arg(c.d, 2, 10, QLatin1Char('0'));
}

QString formShownDay(const FormDay& day) {
  const Civil c = civilFromDays(day.days);
  return QStringLiteral("%1.%2.%3").arg(c.d, 2, 10, QLatin1Char('0')).arg(c.m, 2, 10, QLatin1Char('0')).arg(c.y);
}

std::optional<FormDay> formParseDay(const QString& raw) {
  // Calendar date, extended or basic, then an optional time and zone.
  static const QRegularExpression re(QStringLiteral(
      "^([+-]?\\d{4,6})-?(\\d\\d)-?(\\d\\d)"
      "(?:[ T](\\d\\d)(?::?(\\d\\d)(?::?(\\d\\d)(?:[.,](\\d+))?)?)?"
      "( ?[zZ]| ?([-+])(\\d\\d)(?::?(\\d\\d))?)?)?$"));
  const QString text = jsTrim(raw);
  if (text.size() > 64) return std::nullopt;
  const auto m = re.match(text);
  if (!m.hasMatch()) return std::nullopt;
  const qint64 year = m.captured(1).toLongLong();
  const qint64 days = FormDay::of(year, m.captured(2).toLongLong(), m.captured(3).toLongLong()).days;
  qint64 minutes = m.captured(4).toLongLong() * 60 + m.captured(5).toLongLong();
  minutes += m.captured(6).toLongLong() / 60;
  if (!m.captured(8).isEmpty() && !m.captured(9).isEmpty()) {
    const qint64 offset = m.captured(10).toLongLong() * 60 + m.captured(11).toLongLong();
    minutes -= m.captured(9) == QLatin1String("-") ? -offset : offset;
  }
  return FormDay{days + floorDiv(minutes, 1440)};
}

std::optional<FormDay> formParseDay(const Json* value) {
  const auto text = textOf(value);
  return text ? formParseDay(*text) : std::nullopt;
}

std::optional<double> formParseNum(const QString& raw) {
  static const QRegularExpression re(QStringLiteral("^[+-]?(?:\\d+\\.?\\d*|\\.\\d+)(?:[eE][+-]?\\d+)?$"));
  QString text = jsTrim(raw);
  text.replace(QLatin1Char(','), QLatin1Char('.'));
  if (text.isEmpty() || text.size() > 400 || !re.match(text).hasMatch()) return std::nullopt;
  bool ok = false;
  const double d = text.toDouble(&ok);
  if (!ok || !std::isfinite(d)) return std::nullopt;
  return d;
}

QString formNum(double x) {
  QString s;
  if (x == std::round(x) && std::fabs(x) < 1e15) {
    s = QString::number(qint64(std::round(x)));
  } else {
    s = QString::number(x, 'f', 6);
    if (s.contains(QLatin1Char('.'))) {
      while (s.endsWith(QLatin1Char('0'))) s.chop(1);
      if (s.endsWith(QLatin1Char('.'))) s.chop(1);
    }
  }
  const qsizetype dot = s.indexOf(QLatin1Char('.'));
  if (dot >= 0) s[dot] = QLatin1Char(',');
  return s;
}

const QRegularExpression& formSecretPattern() {
  // No Unicode properties: \b stands between ASCII word characters and the rest.
  static const QRegularExpression re(QStringLiteral(
      "парол|passw|pass ?code|пин[ -]?код|\\bpin\\b|cvv|cvc|cvn|номер +карт|банковск|\\bcard|секрет|secret|"
      "токен|token|паспорт|passport|снилс|\\bssn\\b|\\botp\\b|\\bpwd?\\b|\\bpass\\b|одноразов|one[ -]?time|"
      "(смс|sms)[ -]?(код|code)|код +(из +)?(смс|sms)|код +подтвержд|(auth|login|security|access) +code|"
      "verification +code|\\b2fa\\b|iban|приватн|private +key|seed +phrase|мнемоник|\\bapi[ _-]?key"));
  return re;
}

const QRegularExpression& formIdPattern() {
  static const QRegularExpression re(QStringLiteral("^[a-z][a-z0-9_]{0,23}$"));
  return re;
}

bool formSecret(const QString& id, const QString& label) {
  const QRegularExpression& re = formSecretPattern();
  QString spaced = id.toLower();
  spaced.replace(QLatin1Char('_'), QLatin1Char(' '));
  return re.match(withoutLoneSurrogates(spaced)).hasMatch() ||
         re.match(withoutLoneSurrogates(label.toLower())).hasMatch();
}

// ---- fields ------------------------------------------------------------------------

std::vector<FormOption> FormFieldSpec::_options(const Json* value) {
  std::vector<FormOption> out;
  if (!value || !value->is_array()) return out;
  for (const Json& entry : *value) {
    std::optional<FormOption> option;
    if (entry.is_string()) {
      if (auto t = cutValue(&entry, 40)) option = FormOption{*t, *t};
    } else if (entry.is_object()) {
      if (auto label = cutValue(jsonFind(entry, "label"), 40))
        option = FormOption{*label, cutValue(jsonFind(entry, "value"), 40).value_or(*label)};
    }
    if (!option) continue;
    const bool taken =
        std::any_of(out.begin(), out.end(), [&](const FormOption& o) { return o.value == option->value; });
    if (taken) continue;
    out.push_back(std::move(*option));
    if (out.size() >= 20) break;
  }
  return out;
}

std::optional<FormFieldSpec> FormFieldSpec::parse(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  FormFieldSpec f;
  const auto id = jsonString(value, "id");
  if (!id || !formIdPattern().match(*id).hasMatch()) return std::nullopt;
  const auto rawLabel = textOf(jsonFind(value, "label"));
  const auto label = cutValue(jsonFind(value, "label"), 80);
  const auto type = jsonString(value, "type");
  if (!label || !type || !typeNames().contains(*type)) return std::nullopt;
  if (formSecret(*id, jsTrim(*rawLabel))) return std::nullopt;
  f.id = *id;
  f.label = *label;
  f.type = *type;
  if (f.type == QLatin1String("select")) {
    f.options = _options(jsonFind(value, "options"));
    if (f.options.size() < 2) return std::nullopt;
  }
  if (f.type == QLatin1String("number")) {
    f.min = finiteNumber(jsonFind(value, "min"));
    f.max = finiteNumber(jsonFind(value, "max"));
    if (f.min && f.max && *f.min > *f.max) return std::nullopt;
    f.step = finiteNumber(jsonFind(value, "step"));
    if (f.step && !(*f.step > 0)) f.step.reset();
  }
  if (const auto maxlen = finiteNumber(jsonFind(value, "maxlen")))
    f.maxlen = int(std::clamp(std::trunc(*maxlen), 1.0, 500.0));
  else
    f.maxlen = f.type == QLatin1String("textarea") ? 1000 : 200;
  const Json* def = jsonFind(value, "default");
  if (def) {
    if (f.type == QLatin1String("toggle")) {
      if (def->is_boolean()) f.defaultValue = *def;
    } else if (f.type == QLatin1String("number")) {
      if (const auto d = finiteNumber(def))
        f.defaultValue = jsonValue(formNum(*d));
      else if (const auto t = textOf(def); t && formParseNum(*t))
        f.defaultValue = jsonValue(jsTrim(*t));
    } else if (f.type == QLatin1String("select")) {
      if (const auto t = textOf(def)) {
        const QString want = jsTrim(*t);
        for (const FormOption& o : f.options)
          if (o.value == want || o.label == want) f.defaultValue = jsonValue(o.value);
      }
    } else if (f.type == QLatin1String("date")) {
      if (const auto day = formParseDay(def)) f.defaultValue = jsonValue(formIso(*day));
    } else if (const auto t = cutValue(def, f.maxlen)) {
      f.defaultValue = jsonValue(*t);
    }
  }
  f.required = jsonTrue(value, "required");
  f.placeholder = cutValue(jsonFind(value, "placeholder"), 60);
  f.hint = cutValue(jsonFind(value, "hint"), 120);
  if (f.type == QLatin1String("number")) f.unit = cutValue(jsonFind(value, "unit"), 8);
  if (f.type == QLatin1String("date")) {
    f.earliest = formParseDay(jsonFind(value, "min"));
    f.latest = formParseDay(jsonFind(value, "max"));
  }
  return f;
}

bool FormFieldSpec::isText() const {
  return type == QLatin1String("text") || type == QLatin1String("textarea") || type == QLatin1String("number");
}

const FormOption* FormFieldSpec::option(const QString& value) const {
  for (const FormOption& o : options)
    if (o.value == value) return &o;
  return nullptr;
}

QString FormFieldSpec::shown(const Json* value) const {
  if (type == QLatin1String("toggle")) return value && value->is_boolean() && value->get<bool>() ? QStringLiteral("Да") : QStringLiteral("Нет");
  const auto raw = textOf(value);
  if (!raw) return {};
  const QString t = jsTrim(*raw);
  if (t.isEmpty()) return {};
  if (type == QLatin1String("select")) {
    const FormOption* o = option(t);
    return o ? o->label : QString();
  }
  if (type == QLatin1String("date")) {
    const auto day = formParseDay(t);
    return day ? formShownDay(*day) : QString();
  }
  if (type == QLatin1String("number")) return unit ? t + QLatin1Char(' ') + *unit : t;
  return oneBlank(t);
}

std::optional<QString> FormFieldSpec::check(const Json* value) const {
  if (type == QLatin1String("toggle")) return std::nullopt;
  const QString t = jsTrim(textOf(value).value_or(QString()));
  if (!t.isEmpty()) {
    if (type == QLatin1String("select")) {
      if (!option(t)) return QStringLiteral("Выберите вариант");
    } else if (type == QLatin1String("number")) {
      const auto n = formParseNum(t);
      if (!n) return QStringLiteral("Введите число");
      if (min && *n < *min) return QStringLiteral("Не меньше ") + formNum(*min);
      if (max && *n > *max) return QStringLiteral("Не больше ") + formNum(*max);
    } else if (type == QLatin1String("date")) {
      const auto day = formParseDay(t);
      if (!day) return QStringLiteral("Выберите дату");
      if (earliest && *day < *earliest) return QStringLiteral("Не раньше ") + formShownDay(*earliest);
      if (latest && *day > *latest) return QStringLiteral("Не позже ") + formShownDay(*latest);
    }
    return std::nullopt;
  }
  if (!required) return std::nullopt;
  if (type == QLatin1String("select")) return QStringLiteral("Выберите вариант");
  if (type == QLatin1String("date")) return QStringLiteral("Выберите дату");
  return QStringLiteral("Заполните это поле");
}

// ---- the form ----------------------------------------------------------------------

std::optional<FormBlock> FormBlock::parse(const QString& body) {
  if (body.size() > kMaxBody) return std::nullopt;
  const Json json = jsonParseOrDiscarded(body);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  const Json* fields = jsonFind(json, "fields");
  const auto title = cutValue(jsonFind(json, "title"), 100);
  if (!fields || !fields->is_array() || !title) return std::nullopt;
  FormBlock form;
  form.title = *title;
  for (const Json& entry : *fields) {
    auto field = FormFieldSpec::parse(entry);
    if (!field) continue;
    const bool taken = std::any_of(form.fields.begin(), form.fields.end(),
                                   [&](const FormFieldSpec& f) { return f.id == field->id; });
    if (taken) continue;
    form.fields.push_back(std::move(*field));
    if (int(form.fields.size()) >= kMaxFields) break;
  }
  if (form.fields.empty()) return std::nullopt;
  form.intro = cutValue(jsonFind(json, "intro"), 300);
  form.submit = cutValue(jsonFind(json, "submit"), 30).value_or(QStringLiteral("Отправить"));
  return form;
}

FormValues FormBlock::initial() const {
  FormValues out;
  for (const FormFieldSpec& f : fields)
    if (f.defaultValue) out[f.id] = *f.defaultValue;
  return out;
}

namespace {
const Json* valueOf(const FormValues& values, const QString& id) {
  auto it = values.find(id);
  return it == values.end() ? nullptr : &it->second;
}
}  // namespace

FormErrors FormBlock::errors(const FormValues& values) const {
  FormErrors out;
  for (const FormFieldSpec& f : fields)
    if (auto message = f.check(valueOf(values, f.id))) out.emplace_back(f.id, *message);
  return out;
}

QString FormBlock::message(const FormValues& values) const {
  QStringList parts;
  for (const FormFieldSpec& f : fields) {
    const QString shown = f.shown(valueOf(values, f.id));
    if (!shown.isEmpty()) parts << oneBlank(f.label) + QStringLiteral(" — ") + shown;
  }
  const QString head = QStringLiteral("Анкета «") + oneBlank(title) + QStringLiteral("»");
  return parts.isEmpty() ? head : head + QStringLiteral(": ") + parts.join(QStringLiteral("; "));
}

QString FormBlock::key() const {
  QStringList ids;
  for (const FormFieldSpec& f : fields) ids << f.id;
  return QStringLiteral("form#") + fnv1a32Hex(ids.join(QLatin1Char('\n')));
}

Json FormBlock::draft(const FormValues& values, bool sent) const {
  Json stored = Json::object();
  for (const FormFieldSpec& f : fields) {
    const Json* v = valueOf(values, f.id);
    if (!v) continue;
    if (v->is_boolean()) {
      stored[jsonKey(f.id)] = *v;
    } else if (const auto t = textOf(v); t && !t->isEmpty()) {
      stored[jsonKey(f.id)] = jsonValue(plainHead(*t, f.maxlen));
    }
  }
  return Json{{"values", stored}, {"sent", sent}};
}

FormValues FormBlock::fromDraft(const Json& state) const {
  FormValues out;
  const Json* values = jsonFind(state, "values");
  if (!values || !values->is_object()) return out;
  for (const FormFieldSpec& f : fields) {
    const Json* v = jsonFind(*values, jsonKey(f.id).c_str());
    if (!v) continue;
    if (f.type == QLatin1String("toggle")) {
      if (v->is_boolean()) out[f.id] = *v;
      continue;
    }
    const auto t = textOf(v);
    if (!t || t->isEmpty()) continue;
    if (f.type == QLatin1String("select")) {
      if (f.option(*t)) out[f.id] = *v;
    } else if (f.type == QLatin1String("date")) {
      if (const auto day = formParseDay(*t)) out[f.id] = jsonValue(formIso(*day));
    } else if (f.type == QLatin1String("number")) {
      if (t->size() <= 24) out[f.id] = *v;
    } else {
      out[f.id] = jsonValue(plainHead(*t, f.maxlen));
    }
  }
  return out;
}

}  // namespace forms

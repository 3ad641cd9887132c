#include "usage/billing_edit.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <cmath>

#include "api/api_error.h"
#include "api/human_error.h"
#include "api/providers.h"
#include "core/js_text.h"
#include "settings_kit/tools_common.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/date_picker.h"
#include "ui/kit/field.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/kit/mac_menu.h"
#include "ui/kit/pressable.h"
#include "ui/kit/stepper.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"
#include "usage/billing_texts.h"

namespace usage {

namespace {

const QStringList kFields = {QStringLiteral("plan_name"), QStringLiteral("price_minor"), QStringLiteral("last_paid_on"),
                             QStringLiteral("next_charge_on"), QStringLiteral("notes")};

bool dayValid(const QString& text) {
  static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
  return form.match(text).hasMatch() && QDate::fromString(text, QStringLiteral("yyyy-MM-dd")).isValid();
}

QString dayShown(const QString& day) {
  const QDate d = QDate::fromString(day, QStringLiteral("yyyy-MM-dd"));
  if (!d.isValid()) return {};
  const QString text = dayText(Json(day.toStdString()));
  return d.year() == QDate::currentDate().year() ? text : text + u' ' + QString::number(d.year());
}

// Where a field's value came from, as its tag says.
enum class Source { none, manual, automatic };

// A label with its tag above a control, and the field's error under it.
QWidget* labeled(const QString& title, Source source, QWidget* control, KitLabel** error,
                 QWidget* parent) {
  const AppTokens& t = AppTokens::of(parent);
  auto* box = new QWidget(parent);
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(0, 12, 0, 0);
  col->setSpacing(6);
  auto* head = new QHBoxLayout;
  // An empty title keeps its line, so the controls of a row stand level.
  head->addWidget(new KitLabel(title.isEmpty() ? QStringLiteral(" ") : title, AppText::weight(AppText::label(), 550),
                               t.text, 1, box),
                  1);
  if (source != Source::none) {
    const bool automatic = source == Source::automatic;
    auto* badge = new settings::StatusPill(
        automatic ? QStringLiteral("авто") : QStringLiteral("вручную"),
        automatic ? settings::Tone::ok : settings::Tone::neutral, false, box);
    badge->setObjectName(QStringLiteral("tag"));
    head->addWidget(badge);
    // Without a title the tag only keeps the head as high as its neighbours'.
    if (title.isEmpty()) {
      QSizePolicy policy = badge->sizePolicy();
      policy.setRetainSizeWhenHidden(true);
      badge->setSizePolicy(policy);
      badge->hide();
    }
  }
  col->addLayout(head);
  col->addWidget(control);
  if (error) {
    *error = new KitLabel({}, AppText::caption(), t.red, 0, box);
    (*error)->hide();
    col->addWidget(*error);
  }
  return box;
}

// A pressable 36 px box on the card colour with a border, showing a value.
class FieldBox : public Pressable {
 public:
  using Pressable::Pressable;

 protected:
  void paintContent(QPainter& p) override {
    const AppTokens& t = AppTokens::of(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(t.border, 1));
    p.setBrush(t.card);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
  }
};

Pressable* fieldBox(const QString& key, const QString& icon, std::function<void()> tap, KitLabel** text, QWidget* parent) {
  const AppTokens& t = AppTokens::of(parent);
  auto* box = new FieldBox(parent);
  box->setObjectName(key);
  box->setMinSize(QSize(0, 36));
  box->setRadius(9);
  box->setOnTap(std::move(tap));
  auto* lay = new QHBoxLayout(box);
  lay->setContentsMargins(12, 0, 12, 0);
  *text = new KitLabel({}, AppText::body(), t.text, 1, box);
  (*text)->setAttribute(Qt::WA_TransparentForMouseEvents);
  lay->addWidget(*text, 1, Qt::AlignVCenter);
  if (!icon.isEmpty()) {
    auto* i = new LucideIcon(icon, 20, box);
    i->setAttribute(Qt::WA_TransparentForMouseEvents);
    lay->addWidget(i);
  }
  return box;
}

}  // namespace

std::optional<QString> billingFieldError(const QString& message) {
  if (!message.contains(QLatin1String("invalid_"))) return std::nullopt;
  const std::pair<const char*, const char*> table[] = {
      {"plan_name", "Название слишком длинное или с лишними символами"},
      {"price_minor", "Сумма — число от 0"},
      {"currency", "Выберите валюту"},
      {"period", "Выберите период"},
      {"last_paid_on", "Выберите другой день"},
      {"next_charge_on", "Выберите другой день"},
      {"remind_days", "От 0 до 14 дней"},
      {"notes", "Не больше 500 знаков"},
  };
  for (const auto& [key, text] : table)
    if (message.contains(QStringLiteral("invalid_") + QLatin1String(key))) return QString::fromUtf8(text);
  return QStringLiteral("Проверьте поля");
}

QString amountText(const Json& minor) {
  if (!minor.is_number()) return {};
  const double v = minor.get<double>();
  if (!std::isfinite(v) || std::fabs(v) > 1e15) return {};
  const qint64 m = std::llround(v);
  if (m % 100 == 0) return QString::number(m / 100);
  return QString::number(double(m) / 100, 'f', 2).replace(u'.', u',');
}

int remindDaysOf(const Json& card) {
  const Json* v = jsonFind(card, "remind_days");
  if (!v || !v->is_number_integer()) return 3;
  return int(std::clamp<qint64>(jsonWhole(*v).value_or(3), 0, 14));
}

BillingEditor::BillingEditor(BillingApi api, Json card, std::function<void(Json)> done, QWidget* parent)
    : QWidget(parent), _api(std::move(api)), _card(card.is_object() ? std::move(card) : Json::object()),
      _done(std::move(done)) {
  setObjectName(QStringLiteral("billing-editor"));
  const AppTokens& t = AppTokens::of(this);
  const Json plan = jsonIsMap(_card, "plan") ? _card["plan"] : Json::object();
  const Json price = jsonIsMap(_card, "price") ? _card["price"] : Json::object();
  if (jsonText(plan, "source") == QLatin1String("auto") && !jsonText(plan, "name").isEmpty())
    _autoPlan = jsonText(plan, "name");
  // An unknown code stays as it is until another is picked.
  if (const QString code = jsonText(price, "currency"); !code.isEmpty()) _currency = code;
  _period = jsonText(price, "period") == QLatin1String("year") ? QStringLiteral("year") : QStringLiteral("month");
  const Json sub = jsonIsMap(_card, "subscription") ? _card["subscription"] : Json::object();
  _paid = jsonNonEmpty(_card, "paid_on").value_or(jsonText(sub, "paid_on")).left(10);
  _next = jsonNonEmpty(_card, "next_charge_on").value_or(jsonText(sub, "renews_on")).left(10);
  _autoRenew = jsonTrue(_card, "auto_renew");
  _remind = remindDaysOf(_card);

  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  _plan = new AppTextField({.hint = QStringLiteral("Max 20×"), .onChanged = [this](const QString&) { _sync(); }}, this);
  _plan->setObjectName(QStringLiteral("billing-plan"));
  _plan->setText(jsonText(plan, "name"));
  KitLabel* planError = nullptr;
  auto* planBox = labeled(QStringLiteral("Тариф"), Source::manual, _plan, &planError, this);
  planError->setObjectName(QStringLiteral("error-plan_name"));
  col->addWidget(planBox);

  auto* money = new QHBoxLayout;
  money->setSpacing(8);
  _amount = new AppTextField({.hint = QStringLiteral("200")}, this);
  _amount->setObjectName(QStringLiteral("billing-amount"));
  _amount->setText(amountText(price.value("amount_minor", Json())));
  KitLabel* amountError = nullptr;
  money->addWidget(labeled(QStringLiteral("Сумма"), Source::manual, _amount, &amountError, this), 1,
                   Qt::AlignTop);
  amountError->setObjectName(QStringLiteral("error-price_minor"));
  auto* currency = fieldBox(QStringLiteral("billing-currency"), QStringLiteral("chevron-down"),
                            [this] { _tasks.start([this] { return _pickCurrency(); }); }, &_currencyBox, this);
  currency->setFixedWidth(104);
  // The amount's box lies inside its focus ring's room: the currency's box takes as much.
  auto* currencyRoom = new QWidget(this);
  auto* roomLayout = new QVBoxLayout(currencyRoom);
  const int ring = AppTextField::ringRoom();
  roomLayout->setContentsMargins(0, ring, 0, ring);
  roomLayout->addWidget(currency);
  currency->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  currencyRoom->setFixedHeight(std::max(_amount->sizeHint().height(), 36 + 2 * ring));
  money->addWidget(labeled(QString(), Source::manual, currencyRoom, nullptr, this), 0,
                   Qt::AlignTop);
  col->addLayout(money);

  auto* period = new AppSegmented({{QStringLiteral("month"), QStringLiteral("Месяц"), {}},
                                   {QStringLiteral("year"), QStringLiteral("Год"), {}}},
                                  _period, [this](const QVariant& v) { _period = v.toString(); }, this);
  period->setObjectName(QStringLiteral("billing-period"));
  col->addWidget(labeled(QStringLiteral("Период"), Source::manual, period, nullptr, this));

  auto* days = new QHBoxLayout;
  days->setSpacing(8);
  auto* paid = fieldBox(QStringLiteral("billing-paid"), QStringLiteral("calendar"),
                        [this] { _tasks.start([this] { return _pickDay(false); }); }, &_paidBox, this);
  auto* next = fieldBox(QStringLiteral("billing-next"), QStringLiteral("calendar"),
                        [this] { _tasks.start([this] { return _pickDay(true); }); }, &_nextBox, this);
  days->addWidget(labeled(QStringLiteral("Оплачено"), Source::manual, paid, &_paidError, this), 1);
  days->addWidget(labeled(QStringLiteral("Следующее"), Source::manual, next, &_nextError, this), 1);
  col->addLayout(days);

  auto* renew = new QHBoxLayout;
  renew->setContentsMargins(0, 12, 0, 0);
  renew->addWidget(new KitLabel(QStringLiteral("Автопродление"), AppText::body(), t.text, 1, this), 1);
  auto* sw = new AppSwitch(_autoRenew, [this](bool on) { _autoRenew = on; }, this);
  sw->setObjectName(QStringLiteral("billing-renew"));
  sw->setSemanticLabel(QStringLiteral("Автопродление"));
  renew->addWidget(sw);
  col->addLayout(renew);
  auto* remind = new QHBoxLayout;
  remind->setContentsMargins(0, 8, 0, 0);
  remind->addWidget(new KitLabel(QStringLiteral("Напоминать за"), AppText::body(), t.text, 1, this), 1);
  auto* stepper = new AppStepper(_remind, [this](int v) { _remind = v; }, &daysText, 0, 14, QStringLiteral("Напоминать за"), this);
  stepper->setObjectName(QStringLiteral("billing-remind"));
  remind->addWidget(stepper);
  col->addLayout(remind);

  _notes = new AppTextField({.hint = QStringLiteral("Например, оплата с рабочей карты"), .maxLines = 3, .minHeight = 52}, this);
  _notes->setObjectName(QStringLiteral("billing-notes"));
  _notes->setText(jsonText(_card, "notes"));
  KitLabel* notesError = nullptr;
  col->addWidget(labeled(QStringLiteral("Заметка"), Source::none, _notes, &notesError, this));
  notesError->setObjectName(QStringLiteral("error-notes"));
  _paidError->setObjectName(QStringLiteral("error-last_paid_on"));
  _nextError->setObjectName(QStringLiteral("error-next_charge_on"));

  _error = new KitLabel({}, AppText::caption(), t.red, 0, this);
  _error->setObjectName(QStringLiteral("billing-error"));
  _error->setContentsMargins(0, 10, 0, 0);
  col->addWidget(_error);
  col->addSpacing(16);
  _saveButton = new AppButton(QStringLiteral("Сохранить"), {}, AppButtonKind::primary, AppButtonSize::lg, this);
  _saveButton->setObjectName(QStringLiteral("billing-save"));
  _saveButton->setExpand(true);
  col->addWidget(_saveButton);
  _sync();
}

bool BillingEditor::planAuto() const { return _autoPlan && jsTrim(_plan->text()) == *_autoPlan; }

void BillingEditor::setCurrency(const QString& code) {
  _currency = code;
  _sync();
}

void BillingEditor::setDay(bool next, const QString& day) {
  (next ? _next : _paid) = day;
  _fieldErrors.remove(next ? QStringLiteral("next_charge_on") : QStringLiteral("last_paid_on"));
  _sync();
}

Json BillingEditor::body() const {
  const auto day = [](const QString& d) -> std::optional<QString> {
    const QString t = jsTrim(d);
    return t.isEmpty() ? std::nullopt : std::optional(t);
  };
  return billingBody(planAuto() ? QString() : _plan->text(), _amount->text(), _currency, _period, day(_paid),
                     day(_next), _autoRenew, _remind, _notes->text());
}

bool BillingEditor::validate() {
  _fieldErrors.clear();
  if (const QString a = jsTrim(_amount->text()); !a.isEmpty() && !amountMinor(a))
    _fieldErrors[QStringLiteral("price_minor")] = QStringLiteral("Сумма — число от 0");
  for (const auto& [key, value] : {std::pair{QStringLiteral("last_paid_on"), _paid}, std::pair{QStringLiteral("next_charge_on"), _next}})
    if (const QString d = jsTrim(value); !d.isEmpty() && !dayValid(d)) _fieldErrors[key] = QStringLiteral("Выберите день");
  if (_notes->text().size() > 500) _fieldErrors[QStringLiteral("notes")] = QStringLiteral("Не больше 500 знаков");
  return _fieldErrors.isEmpty();
}

QCoro::Task<> BillingEditor::save() {
  QPointer<BillingEditor> self(this);
  if (_saving) co_return;
  _formError.reset();
  if (!validate()) {
    _sync();
    co_return;
  }
  _saving = true;
  _sync();
  try {
    auto put = _api.put(jsonMemberText(_card, "provider"), body());
    const Json answer = co_await std::move(put);
    if (self && _done) _done(answer);
  } catch (const std::exception&) {
    if (!self) co_return;
    _saving = false;
    const std::exception_ptr error = std::current_exception();
    try {
      std::rethrow_exception(error);
    } catch (const ApiError& e) {
      static const QRegularExpression named(QStringLiteral("invalid_([a-z_]+)"));
      const QString field = e.status == 422 ? named.match(e.message).captured(1) : QString();
      if (e.status == 422 && kFields.contains(field))
        _fieldErrors[field] = billingFieldError(e.message).value_or(QString());
      else if (e.status == 422)
        _formError = billingFieldError(e.message).value_or(humanError(error));
      else
        _formError = humanError(error);
    } catch (const std::exception&) {
      _formError = humanError(error);
    }
    _sync();
  }
}

QCoro::Task<> BillingEditor::_pickDay(bool next) {
  QPointer<BillingEditor> self(this);
  const QDate current = QDate::fromString(next ? _next : _paid, QStringLiteral("yyyy-MM-dd"));
  auto pick = showAppDatePicker(this, current.isValid() ? std::optional(current) : std::nullopt,
                                next ? QStringLiteral("Следующее списание") : QStringLiteral("Оплачено"));
  const std::optional<DatePick> got = co_await std::move(pick);
  if (!self || !got) co_return;
  setDay(next, got->date ? got->date->toString(QStringLiteral("yyyy-MM-dd")) : QString());
}

QCoro::Task<> BillingEditor::_pickCurrency() {
  QPointer<BillingEditor> self(this);
  QList<MacMenuItem<QString>> items;
  for (const auto& [code, label] : {std::pair{"USD", "USD — доллар"}, std::pair{"EUR", "EUR — евро"},
                                    std::pair{"RUB", "RUB — рубль"}})
    items.push_back({.label = QString::fromUtf8(label), .value = QString::fromLatin1(code),
                     .checked = _currency == QLatin1String(code)});
  QWidget* box = findChild<QWidget*>(QStringLiteral("billing-currency"));
  const QPointF at = box ? QPointF(box->mapToGlobal(QPoint(0, box->height()))) : QPointF(mapToGlobal(QPoint()));
  auto menu = showMacMenu<QString>(this, at, std::move(items));
  const std::optional<QString> picked = co_await std::move(menu);
  if (self && picked) setCurrency(*picked);
}

void BillingEditor::_sync() {
  const AppTokens& t = AppTokens::of(this);
  if (auto* tag = _plan->parentWidget()->findChild<settings::StatusPill*>(QStringLiteral("tag")))
    tag->set(planAuto() ? QStringLiteral("авто") : QStringLiteral("вручную"),
             planAuto() ? settings::Tone::ok : settings::Tone::neutral);
  _currencyBox->setText(_currency);
  if (auto* box = findChild<Pressable*>(QStringLiteral("billing-currency")))
    box->setSemanticLabel(QStringLiteral("Валюта: ") + _currency);
  const struct {
    KitLabel* text;
    const QString& day;
    const char* key;
    const char* spoken;
  } days[] = {{_paidBox, _paid, "billing-paid", "Оплачено: "}, {_nextBox, _next, "billing-next", "Следующее списание: "}};
  for (const auto& d : days) {
    const QString shown = dayShown(d.day);
    d.text->setText(shown.isEmpty() ? QStringLiteral("Выбрать") : shown);
    d.text->setColor(shown.isEmpty() ? t.text4 : t.text);
    if (auto* box = findChild<Pressable*>(QLatin1String(d.key)))
      box->setSemanticLabel(QString::fromUtf8(d.spoken) + (shown.isEmpty() ? QStringLiteral("не задано") : shown));
  }
  for (const QString& key : kFields)
    if (auto* e = findChild<KitLabel*>(QStringLiteral("error-") + key)) {
      e->setText(_fieldErrors.value(key));
      e->setVisible(_fieldErrors.contains(key));
    }
  _error->setText(_formError.value_or(QString()));
  _error->setVisible(_formError.has_value());
  _saveButton->setBusy(_saving);
  _saveButton->setOnPressed(_saving ? std::function<void()>() : [this] { _tasks.start([this] { return save(); }); });
}

QCoro::Task<std::optional<Json>> showBillingEditor(QWidget* context, BillingApi api, Json card) {
  const QString title = QStringLiteral("Подписка ") + providers::providerName(jsonMemberText(card, "provider"));
  std::function<QWidget*(QWidget*, std::function<void(Json)>)> build = [api, card](QWidget* host,
                                                                                   std::function<void(Json)> done) {
    return new BillingEditor(api, card, std::move(done), host);
  };
  auto shown = settings::showToolsForm<Json>(context, std::move(build), title);
  std::optional<Json> got = co_await std::move(shown);
  if (got && !got->is_object()) got.reset();
  co_return got;
}

}  // namespace usage

#include "admin/usage_views.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <functional>

#include "admin/account_views.h"
#include "admin/admin_api.h"
#include "admin/admin_rules.h"
#include "admin/profile_parts.h"
#include "api/api.h"
#include "api/api_error.h"
#include "api/human_error.h"
#include "api/providers.h"
#include "core/js_text.h"
#include "core/ru_plural.h"
#include "model_picker/limit_facts.h"
#include "model_picker/provider_summary.h"
#include "settings_kit/tools_common.h"
#include "ui/kit/badge.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/progress_bar.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace admin {

using settings::StatusPill;
using settings::Tone;

namespace {

const QString kJoin = QStringLiteral(" · ");

QString tokens(double n) { return billing::tokensShort(n); }

QString callsWord(qint64 n) {
  return ruPlural(n, QStringLiteral("вызов"), QStringLiteral("вызова"), QStringLiteral("вызовов"));
}

QString labelOf(const Json& model) {
  const QString label = textOf(model, "label");
  return label.isEmpty() ? textOf(model, "model") : label;
}

QString userIdOf(const Json& entry) {
  const QString id = idOf(entry, "user_id");
  return id.isEmpty() ? idOf(entry) : id;
}

bool inactive(const Json& user) {
  const Json* a = jsonFind(user, "active");
  return a && a->is_boolean() && !a->get<bool>();
}

QString userTitle(const Json& user) {
  return usageUserLine(user) + (inactive(user) ? QStringLiteral(" · отключён") : QString());
}

// The object member, else an empty object.
Json objectOf(const Json& record, const char* key) {
  const Json* v = jsonFind(record, key);
  return v && v->is_object() ? *v : Json::object();
}

// The serif of the summary's total.
TextStyle pageSerif() {
  TextStyle s = AppText::body();
  s.family = AppText::serifFamily();
  s.size = 19;
  s.height = 25.0 / 19.0;
  return AppText::weight(s, 600);
}

// The share of a row as a thin bar over the recessed track.
class ShareBar : public QWidget {
 public:
  ShareBar(double share, QWidget* parent) : QWidget(parent), _share(share) { setFixedHeight(5); }

 protected:
  void paintEvent(QPaintEvent*) override {
    const AppTokens& t = AppTokens::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QRectF box = rect();
    p.setBrush(t.sidebar);
    p.drawRoundedRect(box, 2.5, 2.5);
    const double f = std::isfinite(_share) ? std::clamp(_share / 100.0, 0.0, 1.0) : 0.0;
    if (f <= 0) return;
    p.setBrush(t.accent);
    p.drawRoundedRect(QRectF(box.left(), box.top(), box.width() * f, box.height()), 2.5, 2.5);
  }

 private:
  double _share;
};

// Four period chips and the refresh button, or a spinner while busy.
class PeriodBar : public QWidget {
 public:
  PeriodBar(std::function<void(int)> select, std::function<void()> refresh, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    const std::pair<int, const char*> periods[] = {{1, "24 ч"}, {7, "7 дн"}, {30, "30 дн"}, {0, "Всё"}};
    for (const auto& [days, label] : periods) {
      auto* chip = new AppChip(QString::fromUtf8(label), false, [select, days = days] { select(days); }, this);
      chip->setObjectName(QStringLiteral("usage-days-") + QString::number(days));
      _chips.append({days, chip});
      row->addWidget(chip);
    }
    row->addStretch(1);
    _spinBox = new QWidget(this);
    _spinBox->setFixedSize(48, 40);
    auto* s = new QHBoxLayout(_spinBox);
    s->setContentsMargins(0, 0, 0, 0);
    s->addWidget(new CircleSpinner(18, 2, _spinBox), 0, Qt::AlignCenter);
    row->addWidget(_spinBox);
    _refresh = new AppIconButton(QStringLiteral("refresh-cw"), std::move(refresh), QStringLiteral("Обновить"), this);
    _refresh->setObjectName(QStringLiteral("admin-usage-refresh"));
    row->addWidget(_refresh);
    // The spinner's box is lower than the button: the bar keeps one height.
    setFixedHeight(std::max(_refresh->sizeHint().height(), 40));
  }
  void set(int days, bool busy) {
    for (const auto& [d, chip] : _chips) chip->setSelected(d == days);
    _spinBox->setVisible(busy);
    _refresh->setVisible(!busy);
  }

 private:
  QList<std::pair<int, AppChip*>> _chips;
  QWidget* _spinBox;
  AppIconButton* _refresh;
};

KitLabel* label(const QString& s, const TextStyle& style, const QColor& color, QWidget* parent, int maxLines = 0) {
  return new KitLabel(s, style, color, maxLines, parent);
}

// Tokens above the share badge, or above a caption.
QWidget* figure(double n, const std::optional<double>& share, int weight, QWidget* parent,
                const QString& caption = {}) {
  const AppTokens& t = AppTokens::of(parent);
  auto* box = new QWidget(parent);
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(2);
  auto* value = label(tokens(n), AppText::tnum(AppText::weight(AppText::body(), weight)), t.text, box, 1);
  value->setAlignment(Qt::AlignRight);
  col->addWidget(value, 0, Qt::AlignRight);
  if (share) {
    BadgeOptions o;
    o.compact = true;
    col->addWidget(new AppBadge(formatSharePercent(*share), o, box), 0, Qt::AlignRight);
  } else if (!caption.isEmpty()) {
    col->addWidget(label(caption, AppText::caption(), t.text3, box, 1), 0, Qt::AlignRight);
  }
  return box;
}

// The share bar and the detail line under a row.
QWidget* rowBelow(double share, const QString& details, QWidget* parent) {
  const AppTokens& t = AppTokens::of(parent);
  auto* box = new QWidget(parent);
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(0, 6, 0, 0);
  col->setSpacing(5);
  col->addWidget(new ShareBar(share, box));
  col->addWidget(label(details, AppText::caption(), t.text3, box, 2));
  return box;
}

QString entryDetails(const Json& e, bool withTotal) {
  std::optional<double> total;
  if (withTotal) total = usageNumber(e, "model_total_tokens");
  return usageDetailsLine(usageNumber(e, "cached"), double(usageCount(e, "calls")), usageNumber(e, "input"),
                          usageNumber(e, "output"), e, total);
}

QWidget* summaryCard(const Json& totals, int days, bool counts, std::optional<double> share, QWidget* parent) {
  const AppTokens& t = AppTokens::of(parent);
  auto* block = new QWidget;
  block->setObjectName(QStringLiteral("usage-summary"));
  auto* col = new QVBoxLayout(block);
  col->setContentsMargins(16, 14, 16, 14);
  col->setSpacing(4);
  col->addWidget(label(QStringLiteral("Итого ") + usagePeriodText(days), AppText::caption(), t.text3, block));
  auto* line = new QHBoxLayout;
  line->setSpacing(10);
  auto* total = label(tokens(usageNumber(totals, "tokens")) + QStringLiteral(" токенов"), pageSerif(), t.text, block, 1);
  total->setObjectName(QStringLiteral("usage-summary-total"));
  line->addWidget(total);
  if (share) {
    auto* pill = new StatusPill(formatSharePercent(*share) + QStringLiteral(" от общего расхода"), Tone::neutral, false,
                                block);
    pill->setObjectName(QStringLiteral("usage-summary-share"));
    line->addWidget(pill, 0, Qt::AlignVCenter);
  }
  line->addStretch(1);
  col->addLayout(line);
  QString io = QStringLiteral("вход ") + tokens(usageNumber(totals, "input")) + QStringLiteral(" · выход ") +
               tokens(usageNumber(totals, "output"));
  const double cached = usageNumber(totals, "cached");
  if (cached > 0) io += QStringLiteral(" · кэш ") + tokens(cached);
  col->addWidget(label(io, AppText::tnum(AppText::caption()), t.text2, block));
  const qint64 calls = usageCount(totals, "calls");
  QStringList parts{QString::number(calls) + u' ' + callsWord(calls)};
  if (counts) {
    const qint64 users = usageCount(totals, "users_count"), models = usageCount(totals, "models_count");
    parts << ruCount(users, QStringLiteral("пользователь"), QStringLiteral("пользователя"), QStringLiteral("пользователей"));
    parts << ruCount(models, QStringLiteral("модель"), QStringLiteral("модели"), QStringLiteral("моделей"));
  }
  parts << usageMoneyParts(totals);
  auto* facts = label(parts.join(kJoin), AppText::tnum(AppText::caption()), t.text2, block);
  facts->setObjectName(QStringLiteral("usage-summary-facts"));
  col->addWidget(facts);
  return new AppGroup({block}, QMargins(0, 0, 0, 0), false, 14, parent);
}

QWidget* mutedCard(const QString& text, const QString& name, QWidget* parent) {
  const AppTokens& t = AppTokens::of(parent);
  auto* block = parts::padded(label(text, AppText::body(), t.text3, nullptr), QMargins(16, 14, 16, 14), nullptr);
  auto* card = new AppGroup({block}, QMargins(0, 0, 0, 0), false, 14, parent);
  card->setObjectName(name);
  return card;
}

QWidget* unavailableCard(QWidget* parent) {
  return mutedCard(QStringLiteral("Статистика расхода станет доступна после обновления сервера"),
                   QStringLiteral("usage-unavailable"), parent);
}

QWidget* emptyCard(QWidget* parent) {
  return mutedCard(QStringLiteral("За выбранный период вызовов моделей ещё не было"), QStringLiteral("usage-empty"),
                   parent);
}

// Sets the load flags of a usage view before its call.
void startLoad(UsageLoadState& st, bool refresh) {
  st.error.reset();
  if (refresh || st.answer)
    st.refreshing = true;
  else
    st.loading = true;
}

// Applies the outcome of a call to a usage view's flags.
void endLoad(UsageLoadState& st, const std::optional<Json>& answer, const std::exception_ptr& error, int days) {
  st.loading = st.refreshing = false;
  if (!error) {
    st.answer = answer && answer->is_object() ? *answer : Json::object();
    st.answerDays = days;
    st.unavailable = false;
    return;
  }
  if (apiStatus(error) == 404)
    st.unavailable = true;
  else
    st.error = humanError(error);
}

// The usage call; the answer, or the failure.
QCoro::Task<std::pair<std::optional<Json>, std::exception_ptr>> fetch(std::shared_ptr<Api> api, QString path) {
  try {
    auto call = api->call(QStringLiteral("GET"), path);
    Json answer = co_await std::move(call);
    co_return std::pair<std::optional<Json>, std::exception_ptr>(std::move(answer), nullptr);
  } catch (...) {
    co_return std::pair<std::optional<Json>, std::exception_ptr>(std::nullopt, std::current_exception());
  }
}

// One load of a usage view's `st`: shown loading at once, then the outcome,
// unless the view went or `current` says the answer is no longer its own.
// `applied` learns whether it came without error, before the last rebuild.
QCoro::Task<> loadUsage(QPointer<QWidget> view, UsageLoadState& st, std::shared_ptr<Api> api, QString path, int days,
                        bool refresh, std::function<void()> rebuild, std::function<bool()> current,
                        std::function<void(bool)> applied = {}) {
  startLoad(st, refresh);
  rebuild();
  if (!api) co_return;
  auto call = fetch(std::move(api), std::move(path));
  auto [answer, error] = co_await std::move(call);
  if (!view || !current()) co_return;
  endLoad(st, answer, error, days);
  if (applied) applied(!error);
  rebuild();
}

}  // namespace

// ---- Overview -------------------------------------------------------------

AdminUsageOverview::AdminUsageOverview(SessionFace session, std::function<void(const Json&)> openUser,
                                       QWidget* parent)
    : QWidget(parent), _session(session), _openUser(std::move(openUser)) {
  setObjectName(QStringLiteral("admin-usage"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  QWidget* head = parts::column(this, &_head, 10);
  col->addWidget(head);
  col->addSpacing(12);
  QWidget* content = parts::column(this, &_content, 0);
  col->addWidget(content);
  _searchBox = new QWidget(this);
  auto* s = new QVBoxLayout(_searchBox);
  s->setContentsMargins(0, 10, 0, 0);
  _search = new AppSearchField(QStringLiteral("Поиск по модели или пользователю"), [this](const QString&) {
    _rebuildSlice();
  }, false, _searchBox);
  _search->setObjectName(QStringLiteral("admin-usage-search"));
  s->addWidget(_search);
  _searchBox->hide();
  col->addWidget(_searchBox);
  QWidget* slice = parts::column(this, &_sliceColumn, 0);
  col->addWidget(slice);

  _head->addWidget(new PeriodBar([this](int d) { selectDays(d); }, [this] { _start(true); }, head));
  _start(false);
}

AdminUsageOverview::~AdminUsageOverview() = default;

QString AdminUsageOverview::path() const {
  return QStringLiteral("/v1/admin/usage?days=%1&scope=%2").arg(_days).arg(scopeWord(_scope));
}

void AdminUsageOverview::_start(bool refresh) {
  _tasks.start([this, refresh] { return load(refresh); });
}

QCoro::Task<> AdminUsageOverview::load(bool refresh) {
  const quint64 gen = ++_generation;
  const AdminUsageScope scope = _scope;
  // A newer load owns the flags; an older answer would mix periods or scopes.
  auto loading = loadUsage(
      this, _st, _session.api(), path(), _days, refresh, [this] { _rebuild(); },
      [this, gen] { return gen == _generation; },
      [this, scope](bool answered) {
        if (answered) _answerScope = scope;
      });
  co_await std::move(loading);
}

void AdminUsageOverview::selectDays(int days) {
  if (days == _days && !_st.refreshing) return;
  _days = days;
  _start(bool(_st.answer));
}

void AdminUsageOverview::selectScope(AdminUsageScope scope) {
  if (scope == _scope) return;
  _scope = scope;
  _start(bool(_st.answer));
}

void AdminUsageOverview::selectSlice(AdminUsageSlice slice) {
  if (slice == _slice) return;
  _slice = slice;
  _rebuild();
}

QString AdminUsageOverview::_query() const { return jsTrim(_search->lineEdit()->text()).toLower(); }

void AdminUsageOverview::_rebuild() {
  const AppTokens& t = AppTokens::of(this);
  if (auto* bar = dynamic_cast<PeriodBar*>(_head->itemAt(0)->widget())) bar->set(_days, _st.refreshing);
  // The scope selector, with "Гости" only while a sponsored scope is known.
  const Json answer = _st.answer.value_or(Json::object());
  QList<AppSegment> segments{{QVariant(int(AdminUsageScope::shared)), QStringLiteral("Общие аккаунты"), {}},
                             {QVariant(int(AdminUsageScope::personal)), QStringLiteral("Личные ключи"), {}}};
  if (usageHasSponsoredScope(answer, _scope))
    segments.append({QVariant(int(AdminUsageScope::sponsored)), QStringLiteral("Гости"), {}});
  segments.append({QVariant(int(AdminUsageScope::all)), QStringLiteral("Всё"), {}});
  auto* scopes = _head->count() > 1 ? static_cast<AppSegmented*>(_head->itemAt(1)->widget()) : nullptr;
  if (scopes && scopes->segmentButtons().size() != segments.size()) {
    // May be the control whose tap got here: gone on the next turn.
    _head->removeWidget(scopes);
    scopes->hide();
    scopes->deleteLater();
    scopes = nullptr;
  }
  if (!scopes) {
    scopes = new AppSegmented(segments, QVariant(int(_scope)), [this](const QVariant& v) {
      selectScope(AdminUsageScope(v.toInt()));
    }, _head->parentWidget());
    scopes->setObjectName(QStringLiteral("admin-usage-scope"));
    _head->insertWidget(1, scopes);
  } else {
    scopes->setValue(QVariant(int(_scope)));
  }

  parts::clear(_content);
  QWidget* host = _content->parentWidget();
  bool lists = false;
  if (_st.unavailable) {
    _content->addWidget(unavailableCard(host));
  } else if (_st.error && !_st.answer) {
    auto* err = new settings::LoadError(*_st.error, [this] { _start(false); }, host);
    err->setObjectName(QStringLiteral("admin-usage-error"));
    _content->addWidget(err);
  } else if (!_st.answer) {
    _content->addWidget(new settings::ListSkeleton(4, host));
  } else {
    if (_st.error) {
      auto* line = label(*_st.error, AppText::body(), t.red, host);
      line->setObjectName(QStringLiteral("admin-usage-error-line"));
      _content->addWidget(parts::padded(line, QMargins(4, 0, 4, 10), host));
    }
    // Labelled by what the answer covers: a newer choice still loading has not changed its totals.
    _content->addWidget(summaryCard(objectOf(answer, "totals"), _st.answerDays, true, std::nullopt, host));
    const QString other = usageOtherScopeLine(answer, _answerScope);
    if (!other.isEmpty()) {
      auto* line = label(other, AppText::caption(), t.text3, host);
      line->setObjectName(QStringLiteral("usage-other-scope"));
      _content->addWidget(parts::padded(line, QMargins(4, 8, 4, 0), host));
    }
    const QList<Json> models = mapsOf(answer, "models"), users = mapsOf(answer, "users");
    if (!models.isEmpty() || !users.isEmpty()) {
      lists = true;
      auto* slice = new AppSegmented({{QVariant(int(AdminUsageSlice::models)), QStringLiteral("По моделям"), {}},
                                      {QVariant(int(AdminUsageSlice::users)), QStringLiteral("По пользователям"), {}}},
                                     QVariant(int(_slice)),
                                     [this](const QVariant& v) { selectSlice(AdminUsageSlice(v.toInt())); }, host);
      slice->setObjectName(QStringLiteral("admin-usage-slice"));
      _content->addWidget(parts::padded(slice, QMargins(0, 12, 0, 0), host));
      _searchBox->setVisible(models.size() >= 5 || users.size() >= 5);
    } else {
      _content->addSpacing(12);
      _content->addWidget(emptyCard(host));
    }
  }
  if (!lists) _searchBox->hide();
  _rebuildSlice();
}

void AdminUsageOverview::_rebuildSlice() {
  parts::clear(_sliceColumn);
  if (!_st.answer || _st.unavailable || (_st.error && !_st.answer)) return;
  const QList<Json> models = mapsOf(*_st.answer, "models"), users = mapsOf(*_st.answer, "users");
  if (models.isEmpty() && users.isEmpty()) return;
  QWidget* host = _sliceColumn->parentWidget();
  const QString query = _searchBox->isVisibleTo(this) ? _query() : QString();
  const QList<UsageEntry> rows =
      _slice == AdminUsageSlice::users ? usageUsersSlice(users, query) : usageModelsSlice(models, query);
  _sliceColumn->addSpacing(12);
  if (rows.isEmpty() && !query.isEmpty()) {
    auto* none = label(QStringLiteral("Ничего не найдено по запросу «") + jsTrim(_search->lineEdit()->text()) +
                           QStringLiteral("»."),
                       AppText::body(), AppTokens::of(this).text3, host);
    none->setObjectName(QStringLiteral("admin-usage-none"));
    _sliceColumn->addWidget(parts::padded(none, QMargins(4, 0, 4, 0), host));
    return;
  }
  for (const UsageEntry& r : rows) {
    _sliceColumn->addWidget(_slice == AdminUsageSlice::users ? _userCard(r) : _modelCard(r));
    _sliceColumn->addSpacing(12);
  }
}

QWidget* AdminUsageOverview::_userCard(const UsageEntry& entry) {
  const Json& user = entry.first;
  const QString id = userIdOf(user);
  const QString display = textOf(user, "display_name");
  AppRow::Options o;
  o.leading = new UserAvatar(display.isEmpty() ? textOf(user, "username") : display, 32, !inactive(user),
                             textOf(user, "role") == QLatin1String("admin"));
  o.title = userTitle(user);
  const qint64 calls = usageCount(user, "calls");
  QStringList facts{QString::number(calls) + u' ' + callsWord(calls)};
  const double cached = usageNumber(user, "cached");
  if (cached > 0) facts << QStringLiteral("кэш ") + tokens(cached);
  facts << usageMoneyParts(user);
  o.subtitle = facts.join(kJoin);
  o.trailing = figure(usageNumber(user, "tokens"), usageNumber(user, "share_percent"), 650, this);
  o.onTap = [this, user] {
    if (_openUser) _openUser(Json(user));
  };
  auto* head = new AppRow(std::move(o));
  head->setObjectName(QStringLiteral("usage-user-head-") + id);
  QList<QWidget*> rows{head};
  for (const Json& m : entry.second) rows << _userModelRow(m);
  auto* card = new AppGroup(rows, QMargins(0, 0, 0, 0), false, 14, _sliceColumn->parentWidget());
  card->setObjectName(QStringLiteral("usage-user-") + id);
  return card;
}

QWidget* AdminUsageOverview::_userModelRow(const Json& e) {
  AppRow::Options o;
  o.leading = new ProviderTile(textOf(e, "provider"), 24);
  o.title = labelOf(e);
  o.trailing = figure(usageNumber(e, "tokens"), usageNumber(e, "share_percent"), 600, this);
  o.below = rowBelow(usageNumber(e, "share_percent"), entryDetails(e, true), this);
  auto* row = new AppRow(std::move(o));
  row->setObjectName(QStringLiteral("usage-user-model-") + textOf(e, "model"));
  return row;
}

QWidget* AdminUsageOverview::_modelCard(const UsageEntry& entry) {
  const Json& model = entry.first;
  const QString id = textOf(model, "model");
  AppRow::Options o;
  o.leading = new ProviderTile(textOf(model, "provider"), 28);
  o.title = labelOf(model);
  const qint64 calls = usageCount(model, "calls");
  QStringList facts{providers::providerName(textOf(model, "provider")), QString::number(calls) + u' ' + callsWord(calls)};
  const double cached = usageNumber(model, "cached");
  if (cached > 0) facts << QStringLiteral("кэш ") + tokens(cached);
  facts << usageMoneyParts(model);
  o.subtitle = facts.join(kJoin);
  if (const std::optional<QString> note = usageFundingNote(model)) {
    auto* pill = new StatusPill(*note, Tone::neutral);
    pill->setObjectName(QStringLiteral("usage-funding-") + id);
    auto* box = new QWidget;
    auto* l = new QHBoxLayout(box);
    l->setContentsMargins(0, 4, 0, 0);
    l->addWidget(pill);
    l->addStretch(1);
    o.below = box;
  }
  o.trailing = figure(usageNumber(model, "tokens"), std::nullopt, 650, this, QStringLiteral("токенов"));
  auto* head = new AppRow(std::move(o));
  head->setObjectName(QStringLiteral("usage-model-head-") + id);
  QList<QWidget*> rows{head};
  for (const Json& u : entry.second) rows << _modelUserRow(id, u);
  auto* card = new AppGroup(rows, QMargins(0, 0, 0, 0), false, 14, _sliceColumn->parentWidget());
  card->setObjectName(QStringLiteral("usage-model-") + id);
  return card;
}

QWidget* AdminUsageOverview::_modelUserRow(const QString& modelId, const Json& e) {
  const QString display = textOf(e, "display_name");
  AppRow::Options o;
  o.leading = new UserAvatar(display.isEmpty() ? textOf(e, "username") : display, 28, !inactive(e),
                             textOf(e, "role") == QLatin1String("admin"));
  o.title = userTitle(e);
  o.trailing = figure(usageNumber(e, "tokens"), usageNumber(e, "share_percent"), 600, this);
  o.below = rowBelow(usageNumber(e, "share_percent"), entryDetails(e, false), this);
  o.onTap = [this, e] {
    if (_openUser) _openUser(Json(e));
  };
  auto* row = new AppRow(std::move(o));
  row->setObjectName(QStringLiteral("usage-model-") + modelId + QStringLiteral("-user-") + userIdOf(e));
  return row;
}

// ---- One user -------------------------------------------------------------

UserUsageSection::UserUsageSection(SessionFace session, const QString& userId, QWidget* parent)
    : QWidget(parent), _session(session), _userId(userId) {
  setObjectName(QStringLiteral("user-usage"));
  _column = new QVBoxLayout(this);
  _column->setContentsMargins(0, 0, 0, 0);
  _column->setSpacing(0);
  _column->addWidget(new PeriodBar([this](int d) { selectDays(d); }, [this] { _start(true); }, this));
  _column->addSpacing(12);
  _start(false);
}

UserUsageSection::~UserUsageSection() = default;

QString UserUsageSection::path() const {
  return AdminApi::userPath(_userId, QStringLiteral("/usage")) + QStringLiteral("?days=%1&scope=all").arg(_days);
}

void UserUsageSection::setUserId(const QString& userId) {
  if (userId == _userId) return;
  _userId = userId;
  _st.answer.reset();
  _st.unavailable = false;
  _start(false);
}

void UserUsageSection::_start(bool refresh) {
  _tasks.start([this, refresh] { return load(refresh); });
}

QCoro::Task<> UserUsageSection::load(bool refresh) {
  const quint64 gen = ++_generation;
  // Only the newest load, and only for the user it asked about.
  auto loading = loadUsage(this, _st, _session.api(), path(), _days, refresh, [this] { _rebuild(); },
                           [this, gen, asked = _userId] { return gen == _generation && asked == _userId; });
  co_await std::move(loading);
}

void UserUsageSection::selectDays(int days) {
  if (days == _days && !_st.refreshing) return;
  _days = days;
  _start(bool(_st.answer));
}

void UserUsageSection::_rebuild() {
  const AppTokens& t = AppTokens::of(this);
  if (auto* bar = dynamic_cast<PeriodBar*>(_column->itemAt(0)->widget())) bar->set(_days, _st.refreshing);
  // Everything after the bar and its gap.
  while (_column->count() > 2) {
    QLayoutItem* item = _column->takeAt(2);
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  if (_st.unavailable) {
    _column->addWidget(unavailableCard(this));
    return;
  }
  if (_st.error && !_st.answer) {
    auto* err = new settings::LoadError(*_st.error, [this] { _start(false); }, this);
    err->setObjectName(QStringLiteral("user-usage-error"));
    _column->addWidget(err);
    return;
  }
  if (!_st.answer) {
    _column->addWidget(new settings::ListSkeleton(3, this));
    return;
  }
  if (_st.error) {
    auto* line = label(*_st.error, AppText::body(), t.red, this);
    line->setObjectName(QStringLiteral("user-usage-error-line"));
    _column->addWidget(parts::padded(line, QMargins(4, 0, 4, 10), this));
  }
  const Json totals = objectOf(*_st.answer, "totals");
  std::optional<double> share;
  if (const Json* s = jsonFind(totals, "share_percent"); s && s->is_number()) share = s->get<double>();
  _column->addWidget(summaryCard(totals, _st.answerDays, false, share, this));
  _column->addSpacing(12);
  const QList<Json> models = mapsOf(*_st.answer, "models");
  if (models.isEmpty()) {
    _column->addWidget(emptyCard(this));
    return;
  }
  QList<QWidget*> rows;
  for (const Json& m : models) rows << _modelRow(m);
  auto* group = new AppGroup(rows, QMargins(0, 0, 0, 0), false, 14, this);
  group->setObjectName(QStringLiteral("user-usage-models"));
  _column->addWidget(group);
}

QWidget* UserUsageSection::_modelRow(const Json& e) {
  const QString provider = textOf(e, "provider");
  AppRow::Options o;
  o.leading = new ProviderTile(provider, 28);
  o.title = labelOf(e);
  const double total = usageNumber(e, "model_total_tokens");
  o.subtitle = total > 0 ? providers::providerName(provider) + kJoin + tokens(usageNumber(e, "tokens")) +
                               QStringLiteral(" из ") + tokens(total) + QStringLiteral(" всего")
                         : providers::providerName(provider);
  o.trailing = figure(usageNumber(e, "tokens"), usageNumber(e, "share_percent"), 600, this);
  o.below = rowBelow(usageNumber(e, "share_percent"), entryDetails(e, false), this);
  auto* row = new AppRow(std::move(o));
  row->setObjectName(QStringLiteral("user-usage-model-") + textOf(e, "model"));
  return row;
}

}  // namespace admin

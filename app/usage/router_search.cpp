#include <QGuiApplication>
#include <algorithm>
#include <cmath>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "api/human_error.h"
#include "core/js_text.h"
#include "core/ru_plural.h"
#include "platform/hand_out.h"
#include "ui/kit/badge.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/kit/pressable.h"
#include "ui/kit/progress_bar.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"
#include "usage/settings_featherless.h"

namespace router {

namespace {

constexpr int kDebounceMs = 350;

struct SearchStyle {
  QSize box{680, 600};
  int radius = 12, side = 20, rowHeight = 64, priceWidth = 128, mark = 28;
  static const SearchStyle& of() {
    static const SearchStyle s;
    return s;
  }
};

const Json& member(const Json& j, const char* key) {
  static const Json none;
  const Json* v = jsonFind(j, key);
  return v ? *v : none;
}

std::optional<qint64> countIn(const Json& answer, const char* key) {
  const Json* v = jsonFind(answer, key);
  if (!v || !v->is_number()) return std::nullopt;
  const double d = v->get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return qint64(std::clamp(d, 0.0, 1e15));
}

// The round mark at a row's end: a plus to add, a spinner while adding, a check once added.
class AddMark : public Pressable {
 public:
  explicit AddMark(QWidget* parent) : Pressable(parent) {
    const int side = SearchStyle::of().mark;
    setMinSize(QSize(side, side));
    setFixedSize(side, side);
    setRadius(side / 2.0);
    _spinner = new CircleSpinner(16, 2, this);
    _spinner->move((side - 16) / 2, (side - 16) / 2);
    _spinner->hide();
  }
  enum class State { add, busy, done };
  void set(State s, std::function<void()> tap) {
    _state = s;
    _spinner->setVisible(s == State::busy);
    setOnTap(s == State::add ? std::move(tap) : std::function<void()>());
    setAccessibleName(s == State::done ? QStringLiteral("Добавлена") : QStringLiteral("Добавить"));
    update();
  }
  State state() const { return _state; }

 protected:
  void paintContent(QPainter& p) override {
    const AppTokens& t = AppTokens::of(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (_state == State::done) {
      p.setPen(Qt::NoPen);
      p.setBrush(t.accent);
      p.drawEllipse(r);
      LucideIcon::paint(p, r.adjusted(6, 6, -6, -6), LucideIcon::pathOf(QStringLiteral("check")), t.onAccent, 2.25);
      return;
    }
    p.setPen(QPen(t.border, 1));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(r);
    if (_state == State::add)
      LucideIcon::paint(p, r.adjusted(6, 6, -6, -6), LucideIcon::pathOf(QStringLiteral("plus")), t.text, 2);
  }

 private:
  State _state = State::add;
  CircleSpinner* _spinner;
};

// The dialog's card: the search on the raised surface with rounded corners.
class SearchCard : public QWidget {
 public:
  explicit SearchCard(QWidget* parent) : QWidget(parent) {}
  QSize sizeHint() const override { return SearchStyle::of().box; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int) const override { return SearchStyle::of().box.height(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintDialogCard(p, QRectF(rect()), AppTokens::of(this));
  }
};

}  // namespace

const QList<SearchFilter>& searchFilters() {
  static const QList<SearchFilter> filters = {{"added", "Добавленные"}, {"cheap", "Дешёвые"},
                                              {"plan", "По плану"},     {"vision", "Картинки"},
                                              {"long", "Контекст ≥128K"}, {"new", "Новые"}};
  return filters;
}

QString catalogSizeText(qint64 n) {
  return tokensText(Json(n)) + u' ' + ruPlural(n, QStringLiteral("модель"), QStringLiteral("модели"),
                                               QStringLiteral("моделей"));
}

RouterSearch::RouterSearch(UsageFace face, const RouterSpec& spec, std::function<void()> onAdded, QWidget* parent,
                           core::Clock& clock)
    : QWidget(parent), _session(std::move(face)), _spec(spec), _onAdded(std::move(onAdded)), _clock(clock) {
  const AppTokens& t = AppTokens::of(this);
  const SearchStyle& st = SearchStyle::of();
  if (_spec.id == QLatin1String("featherless")) _only.insert(QStringLiteral("plan"));
  setObjectName(QStringLiteral("router-search"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(st.side, 18, st.side, 12);
  col->setSpacing(10);

  // Header: the title, the catalogue's size, "Готово".
  auto* head = new QHBoxLayout;
  auto* names = new QVBoxLayout;
  names->setSpacing(2);
  names->addWidget(new KitLabel(QStringLiteral("Каталог ") + _spec.title, AppText::title(), t.text, 1, this));
  _sizeLabel = new KitLabel({}, AppText::caption(), t.text3, 1, this);
  _sizeLabel->setObjectName(QStringLiteral("search-size"));
  names->addWidget(_sizeLabel);
  head->addLayout(names, 1);
  auto* done = new AppButton(QStringLiteral("Готово"), [this] {
    if (AppModalHost* host = AppModalHost::of(this); host && !host->closing()) host->dismiss();
  }, AppButtonKind::text, AppButtonSize::sm, this);
  done->setObjectName(QStringLiteral("search-done"));
  head->addWidget(done, 0, Qt::AlignTop);
  col->addLayout(head);

  // The balance strip, once a balance came.
  _strip = new QWidget(this);
  _strip->setObjectName(QStringLiteral("search-balance"));
  auto* sl = new QHBoxLayout(_strip);
  sl->setContentsMargins(0, 0, 0, 0);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  _headline = new KitLabel({}, AppText::weight(AppText::body(), 550), t.text, 2, _strip);
  _updated = new KitLabel({}, AppText::caption(), t.text4, 1, _strip);
  texts->addWidget(_headline);
  texts->addWidget(_updated);
  sl->addLayout(texts, 1);
  _topup = new AppButton(QStringLiteral("Пополнить"), {}, AppButtonKind::tonal, AppButtonSize::sm, _strip);
  _topup->setObjectName(QStringLiteral("search-topup"));
  sl->addWidget(_topup, 0, Qt::AlignVCenter);
  _strip->hide();
  col->addWidget(_strip);

  _field = new AppSearchField(_spec.searchHint, [this](const QString& text) { typed(text); }, true, this);
  _field->setObjectName(QStringLiteral("search-field"));
  _field->setOnSubmitted([this](const QString&) { submit(); });
  col->addWidget(_field);

  auto* chipScroll = new QScrollArea(this);
  chipScroll->setFrameShape(QFrame::NoFrame);
  chipScroll->setWidgetResizable(true);
  chipScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  chipScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  auto* chipRow = new QWidget(chipScroll);
  auto* cl = new QHBoxLayout(chipRow);
  cl->setContentsMargins(0, 0, 0, 0);
  cl->setSpacing(6);
  for (const SearchFilter& f : searchFilters()) {
    const QString key = QString::fromLatin1(f.key);
    auto* c = new AppChip(QString::fromUtf8(f.label), _only.contains(key), [this, key] { chip(key); }, chipRow);
    c->setObjectName(QStringLiteral("chip-") + key);
    _chips << c;
    cl->addWidget(c);
  }
  cl->addStretch(1);
  chipScroll->setWidget(chipRow);
  chipScroll->viewport()->setAutoFillBackground(false);
  chipRow->setAutoFillBackground(false);
  chipScroll->setFixedHeight(chipRow->sizeHint().height() + 4);
  col->addWidget(chipScroll);

  auto* status = new QHBoxLayout;
  _status = new KitLabel({}, AppText::tnum(AppText::caption()), t.text2, 1, this);
  _status->setObjectName(QStringLiteral("search-status"));
  status->addWidget(_status, 1);
  _orderButton = new AppButton({}, [this] { order(); }, AppButtonKind::text, AppButtonSize::sm, this);
  _orderButton->setObjectName(QStringLiteral("search-order"));
  _orderButton->setIcon(QStringLiteral("arrow-down-up"));
  status->addWidget(_orderButton);
  col->addLayout(status);

  _errorLabel = new KitLabel({}, AppText::caption(), t.red, 0, this);
  _errorLabel->setObjectName(QStringLiteral("search-error"));
  _errorLabel->hide();
  col->addWidget(_errorLabel);
  _progress = new LinearProgress(this, 2);
  _progress->hide();
  col->addWidget(_progress);

  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* listBox = new QWidget(scroll);
  _list = new QVBoxLayout(listBox);
  _list->setContentsMargins(0, 0, 0, 0);
  _list->setSpacing(8);
  _moreButton = new AppButton(QStringLiteral("Ещё"), [this] { more(); }, AppButtonKind::text, AppButtonSize::sm, listBox);
  _moreButton->setObjectName(QStringLiteral("search-more"));
  _empty = new KitLabel({}, AppText::body(), t.text3, 0, listBox);
  _empty->setObjectName(QStringLiteral("search-empty"));
  _footer = appGroupFooter(_spec.searchNote, listBox);
  _footer->setObjectName(QStringLiteral("search-note"));
  _list->addWidget(_moreButton, 0, Qt::AlignLeft);
  _list->addWidget(_empty);
  _list->addWidget(_footer);
  _list->addStretch(1);
  scroll->setWidget(listBox);
  scroll->viewport()->setAutoFillBackground(false);
  listBox->setAutoFillBackground(false);
  col->addWidget(scroll, 1);

  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
    if (s == Qt::ApplicationActive) resumed();
  });
  _rebuild();
  _tasks.start([this] { return _find(false, true); });
  _tasks.start([this] { return _balanceCall(false); });
}

RouterSearch::~RouterSearch() = default;

QStringList RouterSearch::only() const {
  QStringList keys;
  for (const SearchFilter& f : searchFilters())
    if (_only.contains(QString::fromLatin1(f.key))) keys << QString::fromLatin1(f.key);
  return keys;
}

QList<AppChip*> RouterSearch::chips() const {
  QList<AppChip*> shown;
  for (AppChip* c : _chips)
    if (!c->isHidden()) shown << c;
  return shown;
}

QString RouterSearch::statusText() const {
  if (_loading && _results.isEmpty()) return QStringLiteral("Ищу…");
  const bool found = !jsTrim(_text).isEmpty() || _spec.id == QLatin1String("daduda");
  return (found ? QStringLiteral("Найдено ") : QStringLiteral("Популярные ")) + tokensText(Json(_total)) +
         QStringLiteral(" · добавлено ") + tokensText(Json(_added));
}

QString RouterSearch::emptyText() const {
  if (_loading || !_results.isEmpty() || _error) return {};
  return QStringLiteral("Ничего не нашлось") + (_only.isEmpty() ? QString() : QStringLiteral(" — попробуйте снять фильтры")) +
         u'.';
}

void RouterSearch::typed(const QString& text) {
  _text = text;
  const quint64 serial = ++_typedSerial;
  _clock.later(kDebounceMs, this, [this, serial] {
    if (serial == _typedSerial) _tasks.start([this] { return _find(false, false); });
  });
}

void RouterSearch::submit() {
  if (QLineEdit* line = _field->lineEdit()) _text = line->text();
  _tasks.start([this] { return _find(false, false); });
}

void RouterSearch::chip(const QString& key) {
  if (!_only.remove(key)) _only.insert(key);
  _tasks.start([this] { return _find(false, false); });
}

void RouterSearch::order() {
  _newest = !_newest;
  _tasks.start([this] { return _find(false, false); });
}

void RouterSearch::more() {
  if (_loading) return;
  _tasks.start([this] { return _find(true, false); });
}

void RouterSearch::add(const Json& record) {
  const QString id = jsonMemberText(record, "model");
  if (_adding.contains(id) || jsonTrue(record, "added")) return;
  _tasks.start([this, record] { return _add(record); });
}

void RouterSearch::resumed() {
  if (!_waitingTopUp) return;
  _waitingTopUp = false;
  _tasks.start([this] { return _balanceCall(true); });
}

QCoro::Task<> RouterSearch::_find(bool more, bool renew) {
  QPointer<RouterSearch> self(this);
  const quint64 mine = ++_generation;
  _loading = true;
  _error.reset();
  _rebuild();
  CatalogQuery q{.query = jsTrim(_text), .offset = more ? _results.size() : 0, .only = only(), .newest = _newest,
                 .renew = renew};
  std::exception_ptr failure;
  Json answer;
  try {
    auto call = RouterApi(_session.api(), _spec.id).catalog(std::move(q));
    answer = co_await std::move(call);
    if (!answer.is_object() || !jsonIsList(answer, "models")) throw FormatError("catalog: no models");
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  if (!self || mine != _generation) co_return;
  if (failure) {
    _error = humanError(failure);
  } else {
    if (!more) _results.clear();
    for (const Json& m : answer["models"])
      if (m.is_object()) _results << m;
    ++_resultsVersion;
    _total = countIn(answer, "total").value_or(_results.size());
    if (const std::optional<qint64> a = countIn(answer, "added")) {
      _added = *a;
    } else {
      _added = std::count_if(_results.begin(), _results.end(), [](const Json& m) { return jsonTrue(m, "added"); });
    }
    if (const std::optional<qint64> all = countIn(answer, "all")) _size = *all;
    _plans = jsonTrue(answer, "plans");
  }
  _loading = false;
  _rebuild();
}

QCoro::Task<> RouterSearch::_balanceCall(bool fresh) {
  QPointer<RouterSearch> self(this);
  try {
    auto call = RouterApi(_session.api(), _spec.id).balance(fresh);
    const Json answer = co_await std::move(call);
    if (!self) co_return;
    if (answer.is_object() && answer.contains("state")) {
      _balance = answer;
      _rebuild();
    }
  } catch (const std::exception& e) {
    // A balance that did not come leaves the strip as it was.
    qDebug("router search: balance: %s", e.what());
  }
}

QCoro::Task<> RouterSearch::_add(Json record) {
  QPointer<RouterSearch> self(this);
  const QString id = jsonMemberText(record, "model");
  _adding.insert(id);
  _rebuild();
  std::exception_ptr failure;
  try {
    auto call = RouterApi(_session.api(), _spec.id).add(id);
    co_await std::move(call);
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) {
    _error = humanError(failure);
  } else {
    for (Json& m : _results)
      if (jsonMemberText(m, "model") == id) m["added"] = true;
    ++_added;
    _error.reset();
    if (_onAdded) _onAdded();
    if (!self) co_return;
  }
  _adding.remove(id);
  _rebuild();
}

void RouterSearch::_topUp(const QString& url) {
  _waitingTopUp = true;
  openUrl(url, _session.desktop());
}

void RouterSearch::_rebuild() {
  const AppTokens& t = AppTokens::of(this);
  _sizeLabel->setText(_size ? catalogSizeText(*_size) : QString());
  _sizeLabel->setVisible(_size.has_value());
  if (_balance) {
    const BalanceTexts b = balanceText(*_balance, _spec.title);
    _headline->setText(b.headline);
    _headline->setColor(b.tone == BalanceTone::error ? t.red : b.tone == BalanceTone::warn ? t.amber : t.text);
    _updated->setText(updatedText(member(*_balance, "at"), _clock.now()));
    const QString url = jsonText(*_balance, "topup_url");
    const bool https = url.startsWith(QLatin1String("https://"));
    const QString label = jsonText(*_balance, "topup_label");
    _topup->setLabel(label.isEmpty() ? QStringLiteral("Пополнить") : label);
    _topup->setOnPressed([this, url] { _topUp(url); });
    _topup->setVisible(https);
  }
  _strip->setVisible(_balance.has_value());
  for (qsizetype i = 0; i < _chips.size(); ++i) {
    const QString key = QString::fromLatin1(searchFilters()[i].key);
    _chips[i]->setSelected(_only.contains(key));
    if (key == QLatin1String("plan")) _chips[i]->setVisible(_spec.id == QLatin1String("featherless") && _plans);
  }
  _status->setText(statusText());
  _orderButton->setLabel(_newest ? QStringLiteral("Сначала новые") : QStringLiteral("Сначала подходящие"));
  _errorLabel->setText(_error.value_or(QString()));
  _errorLabel->setVisible(_error.has_value());
  _progress->setVisible(_loading && _results.isEmpty());
  if (_shownResults != _resultsVersion) _rows();
  for (const auto& sync : _rowSync) sync();
  _moreButton->setVisible(_results.size() < _total);
  _moreButton->setLabel(_loading ? QStringLiteral("Загружаю…") : QStringLiteral("Ещё"));
  _moreButton->setOnPressed(_loading ? std::function<void()>() : [this] { more(); });
  const QString empty = emptyText();
  _empty->setText(empty);
  _empty->setVisible(!empty.isEmpty());
  _footer->setVisible(jsTrim(_text).isEmpty());
}

void RouterSearch::_rows() {
  _shownResults = _resultsVersion;
  _rowSync.clear();
  if (_listHost) {
    _listHost->hide();
    _listHost->deleteLater();
  }
  _listHost = nullptr;
  if (_results.isEmpty()) return;
  QList<QWidget*> rows;
  for (qsizetype i = 0; i < _results.size(); ++i) rows << _row(i);
  auto* group = new AppGroup(rows, QMargins(0, 0, 0, 0), false, 14, _moreButton->parentWidget());
  group->setObjectName(QStringLiteral("search-results"));
  _list->insertWidget(0, group);
  _listHost = group;
}

QWidget* RouterSearch::_row(qsizetype i) {
  const AppTokens& t = AppTokens::of(this);
  const SearchStyle& st = SearchStyle::of();
  const Json& m = _results[i];
  const QString id = jsonMemberText(m, "model");
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("result-") + id);
  row->setMinimumHeight(st.rowHeight);
  auto* lay = new QHBoxLayout(row);
  lay->setContentsMargins(14, 8, 10, 8);
  lay->setSpacing(10);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* top = new QHBoxLayout;
  top->setSpacing(6);
  const QString label = jsonText(m, "label");
  top->addWidget(new KitLabel(label.isEmpty() ? id : label, AppText::weight(AppText::body(), 550), t.text, 2, row), 1);
  if (jsonTrue(m, "new")) top->addWidget(new AppBadge(QStringLiteral("новая"), {.compact = true}, row), 0, Qt::AlignTop);
  texts->addLayout(top);
  const qsizetype slash = id.indexOf(u'/');
  QString detail = (_spec.fullIds || slash < 0 ? id : id.left(slash)).toHtmlEscaped();
  if (jsonTrue(m, "vision")) detail += QStringLiteral(" · картинки");
  if (jsonTrue(m, "gated"))
    detail += QStringLiteral("<span style=\"color:%1\"> · нужен доступ HuggingFace</span>").arg(t.amber.name());
  detail += QStringLiteral(" · контекст ") + contextText(member(m, "context_length")).toHtmlEscaped();
  auto* second = new QLabel(detail, row);
  second->setObjectName(QStringLiteral("result-detail"));
  second->setTextFormat(Qt::RichText);
  second->setWordWrap(true);
  second->setFont(AppText::caption().font());
  QPalette pal = second->palette();
  pal.setColor(QPalette::WindowText, t.text2);
  second->setPalette(pal);
  texts->addWidget(second);
  lay->addLayout(texts, 1);

  const auto [value, caption] = priceParts(m);
  auto* price = new QWidget(row);
  price->setFixedWidth(st.priceWidth);
  auto* pl = new QVBoxLayout(price);
  pl->setContentsMargins(0, 0, 0, 0);
  pl->setSpacing(0);
  auto* v = new KitLabel(value, AppText::tnum(AppText::weight(AppText::body(), 550)),
                         jsonText(m, "model_class") == QLatin1String("router") ? t.text2 : t.text, 1, price);
  v->setAlignment(Qt::AlignRight);
  auto* c = new KitLabel(caption, AppText::caption(), t.text2, 1, price);
  c->setAlignment(Qt::AlignRight);
  pl->addWidget(v);
  pl->addWidget(c);
  lay->addWidget(price, 0, Qt::AlignVCenter);

  const Json* chat = jsonFind(m, "chat");
  if (chat && chat->is_boolean() && !chat->get<bool>()) {
    lay->addWidget(new AppBadge(QStringLiteral("не для чата"), {.outline = true, .compact = true}, row), 0,
                   Qt::AlignVCenter);
  } else {
    auto* mark = new AddMark(row);
    mark->setObjectName(QStringLiteral("result-add"));
    lay->addWidget(mark, 0, Qt::AlignVCenter);
    QPointer<AddMark> weak(mark);
    _rowSync << [this, weak, i, id] {
      if (!weak || i >= _results.size()) return;
      const Json record = _results[i];
      const AddMark::State s = jsonTrue(record, "added") ? AddMark::State::done
                               : _adding.contains(id)    ? AddMark::State::busy
                                                         : AddMark::State::add;
      weak->set(s, [this, record] { add(record); });
    };
  }
  return row;
}

QCoro::Task<> showRouterSearch(QWidget* context, UsageFace face, const RouterSpec& spec,
                               std::function<void()> onAdded) {
  AppModalBuilder build = [face, spec, onAdded](AppModalHost* host) -> QWidget* {
    auto* card = new SearchCard(host);
    auto* lay = new QVBoxLayout(card);
    lay->setContentsMargins(0, 0, 0, 0);
    auto* search = new RouterSearch(face, spec, onAdded, card);
    lay->addWidget(search);
    // Typing goes to the search once the dialog is up.
    QPointer<AppSearchField> field(search->field());
    QTimer::singleShot(0, field, [field] {
      if (field && field->lineEdit()) field->lineEdit()->setFocus(Qt::OtherFocusReason);
    });
    return card;
  };
  auto shown = showAppModal(context, AppModalKind::dialog, true, std::move(build), AppSheetOptions(),
                            QStringLiteral("router-search"));
  co_await std::move(shown);
}

}  // namespace router

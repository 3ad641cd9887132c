#include "machines/grants.h"

#include <QDateTime>
#include <QFontMetrics>
#include <algorithm>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "api/api.h"
#include "api/human_error.h"
#include "core/js_text.h"
#include "platform/async.h"
#include "platform/state_error.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/pressable.h"
#include "ui/kit/progress_bar.h"
#include "ui/kit/wrap_layout.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace machines {

namespace {

constexpr auto kTick = std::chrono::milliseconds(1000);

QString howLabel(const QString& how) {
  static const QHash<QString, QString> labels{
      {QStringLiteral("auto"), QStringLiteral("само")},
      {QStringLiteral("prompt"), QStringLiteral("системное окно")},
      {QStringLiteral("settings"), QStringLiteral("включить в Настройках")},
      {QStringLiteral("password"), QStringLiteral("пароль администратора")},
      {QStringLiteral("uac"), QStringLiteral("подтверждение Windows")},
  };
  return labels.value(how);
}

QString platformLabel(const QString& p) {
  if (p == QLatin1String("macos")) return QStringLiteral("macOS");
  if (p == QLatin1String("windows")) return QStringLiteral("Windows");
  if (p == QLatin1String("linux")) return QStringLiteral("Linux");
  return p;
}

QString resultWords(const QString& result) {
  static const QHash<QString, QString> words{
      {QStringLiteral("denied"), QStringLiteral("отказано в окне")},
      {QStringLiteral("no_dialog"), QStringLiteral("окно не появилось")},
      {QStringLiteral("timeout"), QStringLiteral("не дождались")},
      {QStringLiteral("skipped"), QStringLiteral("пропущено")},
      {QStringLiteral("confirmed"), QStringLiteral("подтверждено")},
      {QStringLiteral("restart"), QStringLiteral("после перезапуска агента")},
      {QStringLiteral("failed"), QStringLiteral("ошибка")},
  };
  return words.value(result);
}

QString phaseHint(const QString& phase) {
  static const QHash<QString, QString> hints{
      {QStringLiteral("admin"), QStringLiteral("введите пароль администратора в окне на экране компьютера")},
      {QStringLiteral("dialog"), QStringLiteral("нажмите «Разрешить» в окне на экране")},
      {QStringLiteral("settings"), QStringLiteral("включите Velmora Agent в открытых Системных настройках")},
      {QStringLiteral("confirm"), QStringLiteral("включите Velmora Agent в Системных настройках и нажмите «Включил»")},
  };
  return hints.value(phase);
}

// A box filled with one colour behind its children.
class Tinted : public QWidget {
 public:
  Tinted(QColor fill, qreal radius, QWidget* parent) : QWidget(parent), _fill(fill), _radius(radius) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(_fill);
    p.drawRoundedRect(QRectF(rect()), _radius, _radius);
  }

 private:
  QColor _fill;
  qreal _radius;
};

// A pressable row laid out by its own layout.
class RowPress : public Pressable {
 public:
  using Pressable::Pressable;
  QSize sizeHint() const override { return layout() ? layout()->sizeHint() : Pressable::sizeHint(); }
  QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QSize(); }
  bool hasHeightForWidth() const override { return layout() && layout()->hasHeightForWidth(); }
  int heightForWidth(int w) const override { return layout() ? layout()->totalHeightForWidth(w) : -1; }
};

KitLabel* note(const QString& text, const QColor& color, QWidget* parent, const QString& key = {}) {
  auto* l = new KitLabel(text, AppText::desktop().caption, color, 0, parent);
  if (!key.isEmpty()) l->setObjectName(key);
  return l;
}

AppButton* button(const QString& label, std::function<void()> onPressed, AppButtonKind kind, AppButtonSize size,
                  QWidget* parent, const QString& key = {}) {
  auto* b = new AppButton(label, std::move(onPressed), kind, size, parent);
  if (!key.isEmpty()) b->setObjectName(key);
  return b;
}

QString textOf(const Json& record, const char* key) {
  const Json* v = jsonFind(record, key);
  if (!v || v->is_null()) return {};
  return jsonTextForm(*v);
}

QStringList textListOf(const Json* v) {
  QStringList out;
  if (!v || !v->is_array()) return out;
  for (const Json& item : *v) out << jsonTextForm(item);
  return out;
}

// The permission state of one grant in a machine record ("null" when absent).
QString stateIn(const Json& m, const QString& name) {
  const Json* info = jsonFind(m, "info");
  const Json* perms = info ? jsonFind(*info, "permissions") : nullptr;
  const Json* v = perms && perms->is_object() ? jsonFind(*perms, name.toUtf8().constData()) : nullptr;
  return v ? permState(*v) : QStringLiteral("null");
}

// The wizard's result word for one grant ("" when none).
QString resultIn(const Json& wizard, const QString& name) {
  const Json* results = jsonFind(wizard, "results");
  const Json* v = results && results->is_object() ? jsonFind(*results, name.toUtf8().constData()) : nullptr;
  return v && !v->is_null() ? jsonTextForm(*v) : QString();
}

}  // namespace

// ---- catalogue rules

QString grantName(const Json& record) {
  const Json* v = jsonFind(record, "name");
  if (!v || v->is_null()) return {};
  return jsonTextForm(*v);
}

QString grantTitle(const Json& record) {
  const QString title = textOf(record, "title");
  return title.isEmpty() ? grantName(record) : title;
}

QStringList allGrants(const GrantCatalog& catalog) {
  QStringList out;
  for (const Json& r : catalog) {
    const QString n = grantName(r);
    if (!out.contains(n)) out << n;
  }
  return out;
}

QStringList chosenGrants(const GrantCatalog& catalog, const QStringList& picked) {
  QStringList out;
  for (const Json& r : catalog) {
    const QString n = grantName(r);
    if (picked.contains(n)) out << n;
  }
  return out;
}

QString grantInfoLine(const Json& record, bool showPlatforms) {
  QStringList parts;
  const QString how = howLabel(jsonString(record, "how").value_or(QString()));
  if (!how.isEmpty()) parts << how;
  if (showPlatforms) {
    QStringList platforms;
    for (const QString& p : textListOf(jsonFind(record, "platforms"))) platforms << platformLabel(p);
    if (!platforms.isEmpty()) parts << platforms.join(QStringLiteral(", "));
  }
  return parts.join(QStringLiteral(" · "));
}

// ---- loader

CatalogLoader::CatalogLoader(Hooks hooks, QObject* owner) : QObject(owner), _hooks(std::move(hooks)) {}

void CatalogLoader::load() {
  _tasks.start([this] { return loadCatalog(); });
}

QCoro::Task<> CatalogLoader::loadCatalog() {
  QPointer<CatalogLoader> self(this);
  std::shared_ptr<Api> api = _hooks.api ? _hooks.api() : nullptr;
  const std::optional<QString> platform = _hooks.platform ? _hooks.platform() : std::nullopt;
  try {
    if (!api) throw platform::StateError(QStringLiteral("Нет связи с сервером."));
    auto asking = api->grantCatalog(platform);
    GrantCatalog answer = co_await std::move(asking);
    if (!self) co_return;
    _catalog = answer;
    _problem.reset();
    if (_hooks.loaded) _hooks.loaded(answer);
    Q_EMIT changed();
  } catch (...) {
    const QString why = humanError(std::current_exception());
    if (!self) co_return;
    self->_problem = QStringLiteral("Список доступов не загружен. ") + why;
    Q_EMIT self->changed();
  }
}

QWidget* CatalogLoader::catalogProblemRow(QWidget* parent) {
  const AppTokens& t = AppTokens::of(parent);
  auto* row = new QWidget(parent);
  row->setObjectName(QStringLiteral("grants-problem"));
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->addWidget(new KitLabel(_problem.value_or(QString()), AppText::desktop().caption, t.red, 0, row), 1);
  QPointer<CatalogLoader> self(this);
  h->addWidget(button(QStringLiteral("Повторить"),
                      [self] {
                        if (!self) return;
                        self->_problem.reset();
                        Q_EMIT self->changed();
                        self->load();
                      },
                      AppButtonKind::text, AppButtonSize::sm, row, QStringLiteral("grants-retry")));
  return row;
}

// ---- checklist

GrantList::GrantList(GrantCatalog catalog, QStringList picked, std::function<void(QStringList)> onChanged,
                     bool showPlatforms, QWidget* parent)
    : QWidget(parent), _catalog(std::move(catalog)), _picked(std::move(picked)), _onChanged(std::move(onChanged)) {
  const AppTokens& t = AppTokens::of(this);
  const auto& text = AppText::desktop();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  auto* links = new QHBoxLayout;
  links->setSpacing(2);
  QPointer<GrantList> self(this);
  links->addWidget(button(QStringLiteral("Выбрать всё"),
                          [self] {
                            if (self && self->_onChanged) self->_onChanged(allGrants(self->_catalog));
                          },
                          AppButtonKind::link, AppButtonSize::sm, this, QStringLiteral("grants-all")));
  links->addWidget(button(QStringLiteral("Снять всё"),
                          [self] {
                            if (self && self->_onChanged) self->_onChanged({});
                          },
                          AppButtonKind::link, AppButtonSize::sm, this, QStringLiteral("grants-none")));
  links->addStretch(1);
  column->addLayout(links);
  for (const Json& r : _catalog) {
    const QString n = grantName(r);
    auto* row = new RowPress(this);
    row->setObjectName(QStringLiteral("grant-row-") + n);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 4, 0, 4);
    auto* box = new AppCheckbox(_picked.contains(n), [self, n](bool v) {
      if (self) self->_flip(n, v);
    }, row);
    box->setObjectName(QStringLiteral("grant-") + n);
    h->addWidget(box, 0, Qt::AlignTop);
    auto* stack = new QVBoxLayout;
    stack->setSpacing(2);
    stack->addWidget(new KitLabel(grantTitle(r), text.body, t.text, 0, row));
    const QString detail = textOf(r, "detail");
    if (!detail.isEmpty()) stack->addWidget(note(detail, t.text2, row));
    const QString info = grantInfoLine(r, showPlatforms);
    if (!info.isEmpty()) stack->addWidget(note(info, t.text3, row, QStringLiteral("grant-info-") + n));
    h->addLayout(stack, 1);
    row->setOnTap([self, n, box] {
      if (self) self->_flip(n, !box->value());
    });
    column->addWidget(row);
  }
}

void GrantList::setPicked(const QStringList& picked) {
  _picked = picked;
  for (const Json& r : _catalog) {
    const QString n = grantName(r);
    if (auto* box = findChild<AppCheckbox*>(QStringLiteral("grant-") + n)) box->setValue(_picked.contains(n));
  }
}

void GrantList::_flip(const QString& name, bool on) {
  QStringList next = _picked;
  if (on && !next.contains(name)) next << name;
  if (!on) next.removeAll(name);
  if (_onChanged) _onChanged(next);
}

// ---- permission words

QString permState(const Json& value) {
  if (value.is_object()) {
    if (const Json* s = jsonFind(value, "state"); s) return jsonTextForm(*s);
    if (const Json* s = jsonFind(value, "status"); s) return jsonTextForm(*s);
    return QStringLiteral("null");
  }
  return jsonTextForm(value);
}

std::pair<QString, QString> permChip(const QString& state) {
  if (state == QLatin1String("granted")) return {QStringLiteral("Есть"), QStringLiteral("ok")};
  if (state == QLatin1String("denied")) return {QStringLiteral("Нет"), QStringLiteral("bad")};
  if (state == QLatin1String("not_determined")) return {QStringLiteral("Не спрошено"), QStringLiteral("quiet")};
  if (state == QLatin1String("unknown")) return {QStringLiteral("Проверить нельзя"), QStringLiteral("quiet")};
  if (state == QLatin1String("not_applicable")) return {QStringLiteral("Не нужно"), QStringLiteral("quiet")};
  return {QStringLiteral("—"), QStringLiteral("quiet")};
}

QString agentVersionWords(const Json& record) {
  const Json* agent = jsonFind(record, "agent");
  if (!agent || !agent->is_object()) return {};
  if (jsonString(*agent, "name") == QLatin1String("python")) return QStringLiteral("старый агент (Python)");
  const QString version = jsTrim(textOf(*agent, "version"));
  return version.isEmpty() ? QStringLiteral("Velmora Agent") : QStringLiteral("Velmora Agent ") + version;
}

const Json& wizardOf(const Json& record) {
  static const Json empty = Json::object();
  const Json* info = jsonFind(record, "info");
  const Json* w = info ? jsonFind(*info, "wizard") : nullptr;
  return w && w->is_object() ? *w : empty;
}

QString timeLeftWords(qint64 deadline, qint64 now) {
  if (deadline <= now) return {};
  const qint64 left = deadline - now;
  return QStringLiteral("Осталось %1:%2").arg(left / 60).arg(left % 60, 2, 10, QLatin1Char('0'));
}

LinkClock& PanelTime::ticks() { return clock ? *clock : *LinkClock::system(); }

// ---- the panel

AgentPermissions::AgentPermissions(MachinesFace state, Json machine, QWidget* parent, core::Clock& wall)
    : QWidget(parent), _state(state), _wall(wall), _given(std::move(machine)) {
  _id = textOf(_given, "id");
  setObjectName(QStringLiteral("perms-") + _id);
  _column = new QVBoxLayout(this);
  _column->setContentsMargins(0, 0, 0, 0);
  QPointer<AgentPermissions> self(this);
  CatalogLoader::Hooks hooks;
  hooks.api = [self]() -> std::shared_ptr<Api> { return self && self->_state ? self->_state.api() : nullptr; };
  const QString platform = textOf(_given, "platform");
  hooks.platform = [platform]() -> std::optional<QString> { return platform; };
  _loader = new CatalogLoader(std::move(hooks), this);
  connect(_loader, &CatalogLoader::changed, this, &AgentPermissions::_rebuild);
  if (_state) {
    _state.onChanged(this, [this] {
      if (_m().dump() != _shownRecord) _rebuild();
    });
  }
  _rebuild();
  _loader->load();
  _timer = PanelTime::ticks().after(kTick, [self] {
    if (self) self->_tick();
  });
}

AgentPermissions::~AgentPermissions() { _timer.reset(); }

const Json& AgentPermissions::_m() const {
  if (_state) {
    if (const Json* m = _state.machine(_id)) return *m;
  }
  return _given;
}

QStringList AgentPermissions::_held() const { return textListOf(jsonFind(_m(), "grants")); }

QStringList AgentPermissions::_shown() const {
  QStringList shown = _held();
  for (const auto& [name, on] : _changes) {
    if (!on) shown.removeAll(name);
    if (on && !shown.contains(name)) shown << name;
  }
  return shown;
}

std::optional<QStringList> AgentPermissions::edits() const {
  if (!_edited) return std::nullopt;
  return _shown();
}

QString AgentPermissions::_damage() const {
  const Json* info = jsonFind(_m(), "info");
  if (!info || !info->is_object()) return {};
  const QString why = textOf(*info, "grants_error");
  if (why.isEmpty() && !jsonTrue(*info, "grants_wanted")) return {};
  return why.isEmpty() ? QStringLiteral("без причины") : why;
}

void AgentPermissions::setInSheet(bool inSheet) {
  _inSheet = inSheet;
  _column->setContentsMargins(inSheet ? 20 : 0, inSheet ? 4 : 0, inSheet ? 20 : 0, inSheet ? 16 : 0);
  _rebuild();
}

QStringList AgentPermissions::_counted() const {
  if (!_loader->catalog()) return {};
  return chosenGrants(*_loader->catalog(), _shown());
}

void AgentPermissions::_tick() {
  QPointer<AgentPermissions> self(this);
  _timer = PanelTime::ticks().after(kTick, [self] {
    if (self) self->_tick();
  });
  ++_ticks;
  if (_ticks % 2 == 0 && _state) _tasks.start([&] { return _state.loadMachines(); });
  // The countdown moves every second; the rest follows the record.
  if (_left) {
    const QString left = timeLeftWords(jsonWhole(wizardOf(_m()), "deadline").value_or(0), _wall.epochSecs());
    if (left.isEmpty() != _left->isHidden()) {
      _rebuild();
    } else {
      _left->setText(left);
    }
  }
}

void AgentPermissions::_change(const QStringList& names, bool on) {
  for (const QString& n : names) {
    auto it = std::find_if(_changes.begin(), _changes.end(), [&](const auto& c) { return c.first == n; });
    if (it != _changes.end()) {
      it->second = on;
    } else {
      _changes.emplace_back(n, on);
    }
  }
  _edited = true;
  _rebuild();
}

namespace {

// A call on the screen that does nothing once the screen is gone.
template <class F>
std::function<void()> whenAlive(QPointer<AgentPermissions> self, F f) {
  return [self, f] {
    if (self) platform::outliving([&] { return f(self.data()); });
  };
}

}  // namespace

void AgentPermissions::_rebuild() {
  if (!_edited && !_changes.empty() && _held() != _heldAtSave) _changes.clear();
  const Json m = _m();
  _shownRecord = m.dump();
  _left = nullptr;
  // The new body is filled apart and put in the old one's place in one step:
  // a sheet that measures the panel meanwhile never sees half a body and
  // shrinks under the pointer.
  QWidget* old = _body;
  _body = new QWidget(this);
  _body->hide();
  _fill(m);
  if (old) {
    delete _column->replaceWidget(old, _body);
    // Out of the tree at once; deleted once the handler that called us is done.
    old->hide();
    old->setParent(nullptr);
    old->deleteLater();
  } else {
    _column->addWidget(_body);
  }
  _body->show();
}

// The panel's content, top to bottom, into a new body.
void AgentPermissions::_fill(const Json& m) {
  const AppTokens& t = AppTokens::of(this);
  const auto& text = AppText::desktop();
  auto* col = new QVBoxLayout(_body);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(8);
  QPointer<AgentPermissions> self(this);
  auto later = [self](auto f) { return whenAlive(self, std::move(f)); };

  // 1. Version and update.
  const QString words = agentVersionWords(m);
  const Json* agent = jsonFind(m, "agent");
  const Json* update = agent ? jsonFind(*agent, "update") : nullptr;
  const bool offered = update && !update->is_null();
  const bool python = agent && jsonString(*agent, "name") == QLatin1String("python");
  if (!words.isEmpty()) {
    auto* row = new QHBoxLayout;
    row->addWidget(note(offered ? words + QStringLiteral(" · есть ") + jsonTextForm(*update) : words, t.text3, _body,
                        QStringLiteral("agent-version")),
                   1);
    if (offered || python) {
      row->addWidget(button(QStringLiteral("Обновить агента"),
                            _busy ? std::function<void()>() : later([](AgentPermissions* p) { return p->_update(); }),
                            AppButtonKind::link, AppButtonSize::sm, _body, QStringLiteral("agent-update")));
    }
    col->addLayout(row);
  }
  // 2-4. Heading, summary, unset.
  if (!_inSheet) col->addWidget(new KitLabel(QStringLiteral("Права агента"), text.body, t.text, 0, _body));
  const Json& wizard = wizardOf(m);
  const Json* results = jsonFind(wizard, "results");
  const QStringList counted = _counted();
  QStringList missing;
  int granted = 0, confirmed = 0;
  for (const QString& n : counted) {
    const QString s = stateIn(m, n);
    if (isGranted(s)) ++granted;
    if (s == QLatin1String("unknown") && results && results->is_object() && resultIn(wizard, n) == QLatin1String("confirmed"))
      ++confirmed;
    if (!isGranted(s) && s != QLatin1String("not_applicable")) missing << n;
  }
  if (_loader->catalog()) {
    QString summary = QStringLiteral("Выдано %1 из %2").arg(granted).arg(counted.size());
    if (confirmed > 0) summary += QStringLiteral(" · подтверждено вручную: %1").arg(confirmed);
    col->addWidget(note(summary, t.text3, _body, QStringLiteral("perm-summary")));
  }
  const QString damage = _damage();
  if (!damage.isEmpty()) {
    auto* damaged = note(QStringLiteral("Запись о правах на компьютере повреждена, агент ничего не выполняет и ждёт "
                                        "права заново. Выберите их и сохраните. Причина: ") +
                             damage,
                         t.red, _body, QStringLiteral("grants-damaged"));
    col->addWidget(damaged);
  } else if (!jsonPresent(m, "grants") && !_edited && _changes.empty()) {
    col->addWidget(note(QStringLiteral("Доступ ещё не выбран"), t.amber, _body, QStringLiteral("grants-unset")));
  }
  // 5-6. Wizard.
  const bool macos = textOf(_given, "platform") == QLatin1String("macos");
  if (jsonTrue(wizard, "running")) {
    col->addWidget(_progress(_body));
  } else if (jsonTrue(wizard, "restart") && jsonWhole(wizard, "finished").value_or(0) > 0) {
    col->addWidget(note(macos ? QStringLiteral("Агент перезапустится, чтобы macOS применила разрешения.")
                              : QStringLiteral("Агент перезапустится, чтобы применить разрешения."),
                        t.text3, _body, QStringLiteral("wizard-restart")));
  }
  // 7. Catalogue.
  if (_loader->catalogProblem()) {
    col->addWidget(_loader->catalogProblemRow(_body));
  } else if (!_loader->catalog()) {
    col->addWidget(new LinearProgress(_body));
  } else {
    _catalogPart(col, missing, macos, !damage.isEmpty());
  }
  // 8. Note and problem, on a line of their own that is always there, so
  // nothing below moves when one comes or goes.
  auto* status = note(_problem ? *_problem : _note.value_or(QString()), _problem ? t.red : t.green, _body,
                      _problem ? QStringLiteral("access-problem")
                      : _note  ? QStringLiteral("access-note")
                               : QStringLiteral("access-status"));
  status->setMinimumHeight(QFontMetrics(status->shownStyle().font()).height());
  col->addWidget(status);
}

// The switches of the catalogue's grants and the save and ask buttons.
void AgentPermissions::_catalogPart(QVBoxLayout* col, const QStringList& missing, bool macos, bool damaged) {
  QPointer<AgentPermissions> self(this);
  auto later = [self](auto f) { return whenAlive(self, std::move(f)); };
  const Json m = _m();
  const GrantCatalog& catalog = *_loader->catalog();
  auto* links = new QHBoxLayout;
  links->setContentsMargins(0, 0, 0, 0);
  links->addWidget(button(QStringLiteral("Выбрать всё"),
                          [self] {
                            if (self) self->_change(allGrants(*self->_loader->catalog()), true);
                          },
                          AppButtonKind::link, AppButtonSize::sm, _body, QStringLiteral("perm-all")));
  links->addWidget(button(QStringLiteral("Снять всё"),
                          [self] {
                            if (self) self->_change(allGrants(*self->_loader->catalog()), false);
                          },
                          AppButtonKind::link, AppButtonSize::sm, _body, QStringLiteral("perm-none")));
  links->addStretch(1);
  col->addLayout(links);
  const QStringList shown = _shown();
  const Json& wizard = wizardOf(m);
  const QString step = textOf(wizard, "step");
  const bool running = jsonTrue(wizard, "running");
  for (const Json& g : catalog) {
    const QString n = grantName(g);
    col->addWidget(_grantRow(g, shown.contains(n), stateIn(m, n), resultIn(wizard, n), running && step == n, macos));
  }
  // A damaged record is given again by a save, changed or not.
  const bool canSave = !_busy && (_edited || damaged);
  auto* buttons = new QWidget(_body);
  auto* wrap = new WrapLayout(buttons, 8, 8);
  wrap->setContentsMargins(0, 4, 0, 0);
  wrap->addWidget(button(QStringLiteral("Сохранить"),
                         canSave ? later([](AgentPermissions* p) { return p->_save(false); }) : std::function<void()>(),
                         AppButtonKind::primary, AppButtonSize::md, buttons, QStringLiteral("perm-save")));
  wrap->addWidget(button(QStringLiteral("Сохранить и запросить"),
                         canSave ? later([](AgentPermissions* p) { return p->_save(true); }) : std::function<void()>(),
                         AppButtonKind::secondary, AppButtonSize::md, buttons, QStringLiteral("perm-save-ask")));
  const bool canAsk = !_busy && !_edited && !missing.isEmpty();
  wrap->addWidget(button(QStringLiteral("Запросить недостающие по очереди"),
                         canAsk ? later([missing](AgentPermissions* p) {
                           return p->_wizard(QStringLiteral("ask"), missing);
                         })
                                : std::function<void()>(),
                         AppButtonKind::secondary, AppButtonSize::md, buttons, QStringLiteral("perm-ask-missing")));
  col->addWidget(buttons);
}

// One grant: its switch, title, state chip, result and the actions it allows.
QWidget* AgentPermissions::_grantRow(const Json& g, bool on, const QString& s, const QString& result, bool stepping,
                                     bool macos) {
  const AppTokens& t = AppTokens::of(this);
  const auto& text = AppText::desktop();
  QPointer<AgentPermissions> self(this);
  auto later = [self](auto f) { return whenAlive(self, std::move(f)); };
  const QString n = grantName(g);
  QWidget* row = stepping ? new Tinted(t.fill, 8, _body) : new QWidget(_body);
  row->setObjectName(QStringLiteral("perm-row-") + n);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(4, 4, 4, 4);
  auto* sw = new AppSwitch(on, [self, n](bool v) {
    if (self) self->_change({n}, v);
  }, row);
  sw->setObjectName(QStringLiteral("perm-switch-") + n);
  sw->setFixedWidth(48);
  // The row's actions sit at the right of its title, on a line as tall as
  // they are, so a row keeps its height whichever actions it has; the
  // switch stands level with that line.
  const int lineHeight = AppButton(QStringLiteral("Запросить"), {}, AppButtonKind::link, AppButtonSize::sm)
                             .sizeHint()
                             .height();
  auto* switchColumn = new QVBoxLayout;
  switchColumn->setContentsMargins(0, std::max(0, (lineHeight - sw->sizeHint().height()) / 2), 0, 0);
  switchColumn->addWidget(sw);
  switchColumn->addStretch(1);
  h->addLayout(switchColumn);
  auto* stack = new QVBoxLayout;
  auto* titleLine = new QWidget(row);
  auto* titleRow = new QHBoxLayout(titleLine);
  titleRow->setContentsMargins(0, 0, 0, 0);
  titleRow->addWidget(new KitLabel(grantTitle(g), text.body, t.text, 0, titleLine), 0, Qt::AlignVCenter);
  const auto [label, tone] = permChip(s);
  const QColor toneColor =
      tone == QLatin1String("ok") ? t.green : tone == QLatin1String("bad") ? t.red : t.text3;
  auto* chip = new Tinted(tone == QLatin1String("ok")    ? t.greenTint
                          : tone == QLatin1String("bad") ? t.redTint
                                                         : t.fill,
                          8, titleLine);
  chip->setObjectName(QStringLiteral("perm-chip-") + n);
  auto* chipLayout = new QHBoxLayout(chip);
  chipLayout->setContentsMargins(8, 1, 8, 1);
  auto* chipText = new KitLabel(label, text.caption, toneColor, 1, chip);
  chipText->setObjectName(QStringLiteral("perm-chip-text-") + n);
  chipLayout->addWidget(chipText);
  titleRow->addWidget(chip, 0, Qt::AlignVCenter);
  const QString rw = resultWords(result);
  if (!rw.isEmpty()) titleRow->addWidget(note(rw, t.text3, titleLine, QStringLiteral("perm-result-") + n));
  titleRow->addStretch(1);
  stack->addWidget(titleLine);
  const QString detail = textOf(g, "detail");
  if (!detail.isEmpty()) stack->addWidget(note(detail, t.text3, row));
  // Switched off here and not saved yet, the OS still giving it is no news.
  const bool pending = std::any_of(_changes.begin(), _changes.end(), [&](const auto& c) { return c.first == n; });
  const bool stale = !on && isGranted(s) && !pending;
  if (stale)
    stack->addWidget(note(QStringLiteral("macOS ещё даёт — снимите в Системных настройках"), t.amber, row,
                          QStringLiteral("perm-stale-") + n));
  if (on && s != QLatin1String("not_applicable") && !isGranted(s)) {
    titleRow->addWidget(button(QStringLiteral("Запросить"),
                              _busy || _edited ? std::function<void()>()
                                              : later([n](AgentPermissions* p) {
                                                  return p->_wizard(QStringLiteral("ask"), QStringList{n});
                                                }),
                              AppButtonKind::link, AppButtonSize::sm, titleLine, QStringLiteral("perm-ask-") + n));
  }
  const bool canOpen = macos && (stale || (on && (s == QLatin1String("denied") || s == QLatin1String("unknown") ||
                                                  result == QLatin1String("no_dialog") ||
                                                  result == QLatin1String("timeout"))));
  if (canOpen) {
    titleRow->addWidget(button(QStringLiteral("Открыть настройки"),
                              _busy ? std::function<void()>()
                                    : later([n](AgentPermissions* p) {
                                        return p->_wizard(QStringLiteral("open"), QStringList{n});
                                      }),
                              AppButtonKind::link, AppButtonSize::sm, titleLine, QStringLiteral("perm-open-") + n));
  }
  titleLine->setMinimumHeight(lineHeight);
  h->addLayout(stack, 1);
  return row;
}

QWidget* AgentPermissions::_progress(QWidget* parent) {
  const AppTokens& t = AppTokens::of(this);
  const auto& text = AppText::desktop();
  const Json& wizard = wizardOf(_m());
  auto* box = new Tinted(t.accentTint, 10, parent);
  box->setObjectName(QStringLiteral("wizard-progress"));
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(12, 10, 12, 10);
  const QString step = textOf(wizard, "step");
  QString title = step;
  if (_loader->catalog()) {
    for (const Json& g : *_loader->catalog())
      if (grantName(g) == step) title = grantTitle(g);
  }
  auto* stepLabel = new KitLabel(QStringLiteral("Шаг ") + textOf(wizard, "index") + QStringLiteral(" из ") +
                                     textOf(wizard, "total") + QStringLiteral(": ") + title,
                                 text.body, t.text, 0, box);
  stepLabel->setObjectName(QStringLiteral("wizard-step"));
  col->addWidget(stepLabel);
  const QString phase = textOf(wizard, "phase");
  const QString hint = phaseHint(phase);
  if (!hint.isEmpty()) col->addWidget(note(hint, t.text2, box, QStringLiteral("wizard-phase")));
  const QString left = timeLeftWords(jsonWhole(wizard, "deadline").value_or(0), _wall.epochSecs());
  _left = note(left, t.text4, box, QStringLiteral("wizard-left"));
  _left->setHidden(left.isEmpty());
  col->addWidget(_left);
  auto* buttons = new QHBoxLayout;
  QPointer<AgentPermissions> self(this);
  auto act = [this, self](const QString& action) -> std::function<void()> {
    if (_busy) return {};
    return [self, action] {
      if (self) platform::outliving([&] { return self->_wizard(action, std::nullopt); });
    };
  };
  if (phase == QLatin1String("settings") || phase == QLatin1String("confirm"))
    buttons->addWidget(button(QStringLiteral("Включил"), act(QStringLiteral("confirm")), AppButtonKind::primary,
                              AppButtonSize::sm, box, QStringLiteral("wizard-confirm")));
  buttons->addWidget(button(QStringLiteral("Пропустить"), act(QStringLiteral("skip")), AppButtonKind::secondary,
                            AppButtonSize::sm, box, QStringLiteral("wizard-skip")));
  buttons->addWidget(button(QStringLiteral("Остановить"), act(QStringLiteral("stop")), AppButtonKind::secondary,
                            AppButtonSize::sm, box, QStringLiteral("wizard-stop")));
  buttons->addStretch(1);
  col->addLayout(buttons);
  return box;
}

QCoro::Task<> AgentPermissions::_run(std::function<QCoro::Task<std::optional<QString>>()> action, QString prefix) {
  QPointer<AgentPermissions> self(this);
  _busy = true;
  _note.reset();
  _problem.reset();
  _rebuild();
  std::optional<QString> done;
  std::optional<QString> failed;
  try {
    auto running = action();
    done = co_await std::move(running);
  } catch (const platform::StateError& e) {
    failed = prefix + QStringLiteral(". ") + e.message();
  } catch (...) {
    failed = prefix + QStringLiteral(". ") + humanError(std::current_exception());
  }
  if (!self) co_return;
  self->_busy = false;
  self->_note = failed ? std::nullopt : done;
  self->_problem = failed;
  self->_rebuild();
  if (self->_state) {
    MachinesFace state = self->_state;
    co_await state.loadMachines();
  }
}

QCoro::Task<> AgentPermissions::_wizard(QString action, std::optional<QStringList> names) {
  QPointer<AgentPermissions> self(this);
  const QString id = _id;
  auto api = _state ? _state.api() : nullptr;
  auto step = [api, id, action, names]() -> QCoro::Task<std::optional<QString>> {
    if (!api) throw platform::StateError(QStringLiteral("Агент не на связи."));
    auto sending = api->wizardAction(id, action, names);
    const Json answer = co_await std::move(sending);
    if (!jsonTrue(answer, "delivered") || !jsonPresent(answer, "via"))
      throw platform::StateError(QStringLiteral("Агент не на связи."));
    if (action == QLatin1String("ask")) co_return QStringLiteral("Агент запрашивает права по очереди.");
    if (action == QLatin1String("open")) co_return QStringLiteral("Панель открыта на компьютере.");
    co_return std::nullopt;
  };
  std::function<QCoro::Task<std::optional<QString>>()> work = step;
  auto running = _run(std::move(work), QStringLiteral("Не отправлено"));
  co_await std::move(running);
}

QCoro::Task<> AgentPermissions::_save(bool ask) {
  QPointer<AgentPermissions> self(this);
  const QString id = _id;
  auto api = _state ? _state.api() : nullptr;
  // Names the agent holds that this catalogue does not list have no switch
  // here: they stay as they are.
  QStringList grants = _counted();
  const QStringList listed = _loader->catalog() ? allGrants(*_loader->catalog()) : QStringList();
  for (const QString& n : _shown()) {
    if (!listed.contains(n) && !grants.contains(n)) grants << n;
  }
  auto step = [self, api, id, grants, ask]() -> QCoro::Task<std::optional<QString>> {
    if (!api) throw platform::StateError(QStringLiteral("Нет связи с сервером."));
    auto sending = api->setGrants(id, grants, ask);
    const Json answer = co_await std::move(sending);
    // The saved changes stay over the switches until the record moves on
    // from what it held, so nothing flips back before the reload.
    if (self) {
      self->_edited = false;
      self->_heldAtSave = self->_held();
    }
    if (jsonTrue(answer, "delivered")) co_return QStringLiteral("Сохранено, агент получил.");
    co_return QStringLiteral("Сохранено. Агент не на связи: получит выбор, когда подключится.");
  };
  std::function<QCoro::Task<std::optional<QString>>()> work = step;
  auto running = _run(std::move(work), QStringLiteral("Не сохранено"));
  co_await std::move(running);
}

QCoro::Task<> AgentPermissions::_update() {
  const QString id = _id;
  auto api = _state ? _state.api() : nullptr;
  auto step = [api, id]() -> QCoro::Task<std::optional<QString>> {
    if (!api) throw platform::StateError(QStringLiteral("Нет связи с сервером."));
    auto sending = api->updateAgent(id);
    co_await std::move(sending);
    co_return QStringLiteral("Обновление запущено: агент перезапустится сам.");
  };
  std::function<QCoro::Task<std::optional<QString>>()> work = step;
  auto running = _run(std::move(work), QStringLiteral("Не обновлено"));
  co_await std::move(running);
}

}  // namespace machines

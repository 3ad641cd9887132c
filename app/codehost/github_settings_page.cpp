#include "codehost/github_settings_page.h"

#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "api/human_error.h"
#include "codehost/code_host_kit.h"
#include "codehost/code_host_labels.h"
#include "codehost/github_screen.h"
#include "core/failure_kind.h"
#include "core/failures.h"
#include "platform/async.h"
#include "ui/kit/brand_logo.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/progress_bar.h"
#include "ui/kit/wrap_layout.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

VELMORA_LOG_AREA("velmora.codehost")

namespace codehost {

namespace {

// A dot of the status row.
class Dot : public QWidget {
 public:
  Dot(QColor c, QWidget* parent) : QWidget(parent), _c(c) { setFixedSize(9, 9); }
  QColor color() const { return _c; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(_c);
    p.drawEllipse(rect());
  }

 private:
  QColor _c;
};

// A number in a 22-pixel circle.
class StepNumber : public QWidget {
 public:
  StepNumber(int n, QWidget* parent) : QWidget(parent), _n(n) { setFixedSize(22, 22); }

 protected:
  void paintEvent(QPaintEvent*) override {
    const AppTokens& t = AppTokens::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(t.fill);
    p.drawEllipse(rect());
    p.setPen(t.text);
    p.setFont(AppText::caption().font());
    p.drawText(rect(), Qt::AlignCenter, QString::number(_n));
  }

 private:
  int _n;
};

void clearLayout(QLayout* l) {
  while (QLayoutItem* item = l->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    if (QLayout* inner = item->layout()) clearLayout(inner);
    delete item;
  }
}

KitLabel* caption(const QString& text, const QColor& c, QWidget* parent) {
  return new KitLabel(text, AppText::caption(), c, 0, parent);
}

}  // namespace

GithubSettingsPage::GithubSettingsPage(SessionFace session, QWidget* parent)
    : settings::SubScreen(QStringLiteral("GitHub"), new PageFill, {}, nullptr, parent), _session(std::move(session)) {
  setObjectName(QStringLiteral("github-settings"));
  _column = scrollColumn(body(), 10);
  _rebuild();
  _tasks.start([this] { return load(); });
}

GithubSettingsPage::~GithubSettingsPage() {
  // The typed token goes with the page.
  _token.fill(QChar(0));
  _token.clear();
}

QString GithubSettingsPage::_why(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const GithubFail& f) {
    return f.message;
  } catch (...) {
    return humanError(std::current_exception());
  }
}

void GithubSettingsPage::setToken(const QString& text) { _token = text; }

QCoro::Task<QStringList> GithubSettingsPage::_tokenEntries() {
  std::shared_ptr<Api> api = _session.api();
  if (!api) co_return QStringList();
  try {
    co_return co_await GithubApi::of(api).tokenEntries();
  } catch (...) {
    logDropped(lcArea(), "loading the token list");
    co_return QStringList();
  }
}

QCoro::Task<> GithubSettingsPage::load() {
  QPointer<GithubSettingsPage> self(this);
  std::shared_ptr<Api> api = _session.api();
  if (!api) co_return;
  _error.reset();
  _rebuild();
  try {
    GhSettings got = co_await GithubApi::of(api).settings();
    if (!self) co_return;
    if (!got.configured) {
      QStringList names = co_await _tokenEntries();
      if (!self) co_return;
      _entries = names;
    }
    _settings = got;
    if (got.configured) _tasks.start([this] { return check(); });
  } catch (...) {
    const QString why = _why(std::current_exception());
    if (!self) co_return;
    _error = failureLine(FailureKind::loadFailed, why);
  }
  if (self) _rebuild();
}

QCoro::Task<> GithubSettingsPage::check() {
  QPointer<GithubSettingsPage> self(this);
  std::shared_ptr<Api> api = _session.api();
  if (!api) co_return;
  _checking = true;
  _rebuild();
  GhCheck got;
  try {
    got = co_await GithubApi::of(api).check();
  } catch (...) {
    got = GhCheck();
    got.state = QStringLiteral("down");
    got.text = _why(std::current_exception());
    got.expiry = QStringLiteral("none");
  }
  if (!self) co_return;
  _check = got;
  _checking = false;
  _rebuild();
}

QCoro::Task<> GithubSettingsPage::connectToken() {
  const QString token = _token.trimmed();
  if (token.isEmpty()) {
    _tokenError = QStringLiteral("Вставьте токен");
    _rebuild();
    co_return;
  }
  if (_busy) co_return;
  QPointer<GithubSettingsPage> self(this);
  std::shared_ptr<Api> api = _session.api();
  if (!api) co_return;
  _busy = true;
  _tokenError.reset();
  _rebuild();
  try {
    auto [settings, check] = co_await GithubApi::of(api).connect(token);
    if (!self) co_return;
    _token.fill(QChar(0));
    _token.clear();
    _settings = settings;
    _check = check;
    _replacing = false;
    _session.say(check.login && !check.login->isEmpty() ? QStringLiteral("GitHub подключён: ") + *check.login
                                                      : QStringLiteral("GitHub подключён"));
  } catch (...) {
    const QString why = _why(std::current_exception());
    if (!self) co_return;
    _tokenError = why;
  }
  _busy = false;
  _rebuild();
}

QCoro::Task<> GithubSettingsPage::useEntry(QString name) {
  if (_busy) co_return;
  QPointer<GithubSettingsPage> self(this);
  std::shared_ptr<Api> api = _session.api();
  if (!api) co_return;
  _busy = true;
  _tokenError.reset();
  _rebuild();
  bool ok = false;
  try {
    GhSettings got = co_await GithubApi::of(api).useEntry(name);
    if (!self) co_return;
    _settings = got;
    _replacing = false;
    ok = true;
  } catch (...) {
    const QString why = _why(std::current_exception());
    if (!self) co_return;
    _tokenError = why;
  }
  _busy = false;
  _rebuild();
  if (ok) _tasks.start([this] { return check(); });
}

QCoro::Task<> GithubSettingsPage::setNotify(bool on) {
  if (!_settings || _busy) co_return;
  QPointer<GithubSettingsPage> self(this);
  std::shared_ptr<Api> api = _session.api();
  if (!api) co_return;
  const GhSettings before = *_settings;
  _settings->notify = on;
  _busy = true;
  _error.reset();
  _rebuild();
  try {
    GhSettings got = co_await GithubApi::of(api).saveNotify(on);
    if (!self) co_return;
    _settings = got;
  } catch (...) {
    const QString why = _why(std::current_exception());
    if (!self) co_return;
    _settings = before;
    _error = QStringLiteral("Не вышло. ") + why;
  }
  _busy = false;
  _rebuild();
}

QCoro::Task<> GithubSettingsPage::disconnectGithub() {
  QPointer<GithubSettingsPage> self(this);
  std::shared_ptr<Api> api = _session.api();
  if (!api) co_return;
  auto asking = _ask(this, QStringLiteral("Отключить GitHub?"),
                     QStringLiteral("Карточки статусов под ссылками GitHub пропадут. Токен, "
                                    "вставленный здесь, удалится из «Ключей и паролей»; свои "
                                    "записи хранилища останутся."),
                     QStringLiteral("Отключить"));
  const bool sure = co_await std::move(asking);
  if (!sure || !self) co_return;
  try {
    GhSettings got = co_await GithubApi::of(api).forget();
    if (!self) co_return;
    _settings = got;
    _check.reset();
    _replacing = false;
    QStringList names = co_await _tokenEntries();
    if (!self) co_return;
    _entries = names;
    _error.reset();
  } catch (...) {
    const QString why = _why(std::current_exception());
    if (!self) co_return;
    _error = QStringLiteral("Не вышло. ") + why;
  }
  _rebuild();
}

void GithubSettingsPage::_rebuild() {
  clearLayout(_column);
  QWidget* host = _column->parentWidget();
  const AppTokens& t = AppTokens::of(this);
  if (!_settings && !_error) {
    _column->addWidget(new settings::ListSkeleton(3, host));
    _column->addStretch(1);
    return;
  }
  auto* head = new QWidget(host);
  auto* headRow = new QHBoxLayout(head);
  headRow->setContentsMargins(0, 4, 0, 4);
  headRow->setSpacing(12);
  headRow->addWidget(new BrandLogo(Brand::github, 32, head), 0, Qt::AlignTop);
  headRow->addWidget(new KitLabel(QStringLiteral("Статус pull request'ов, запусков Actions и коммитов — прямо под "
                                                 "ссылкой в чате. Только чтение."),
                                  AppText::body(), t.text2, 0, head),
                     1);
  _column->addWidget(head);
  if (!_settings) {
    auto* retry = new AppButton(QStringLiteral("Повторить"), [this] { _tasks.start([this] { return load(); }); }, AppButtonKind::link,
                                AppButtonSize::sm);
    retry->setObjectName(QStringLiteral("github-settings-retry"));
    AppRow::Options o;
    o.title = QStringLiteral("Не загрузилось");
    o.subtitle = _error;
    o.trailing = retry;
    _column->addWidget(new AppGroup({new AppRow(o, host)}, QMargins(0, 0, 0, 0), false, 14, host));
  } else {
    _column->addWidget(_settings->configured ? _connectedView(host) : _connectView(host));
    if (_error) {
      auto* e = caption(*_error, t.red, host);
      e->setObjectName(QStringLiteral("github-settings-error"));
      _column->addWidget(e);
    }
  }
  _column->addStretch(1);
}

QWidget* GithubSettingsPage::_step(QWidget* host, int number, const QString& title, QWidget* content) {
  const AppTokens& t = AppTokens::of(this);
  auto* box = new QWidget(host);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(14, 12, 14, 12);
  row->setSpacing(12);
  row->addWidget(new StepNumber(number, box), 0, Qt::AlignTop);
  auto* col = new QVBoxLayout;
  col->setSpacing(6);
  TextStyle bold = AppText::body();
  bold.weight = 600;
  col->addWidget(new KitLabel(title, bold, t.text, 0, box));
  content->setParent(box);
  col->addWidget(content);
  row->addLayout(col, 1);
  return box;
}

QWidget* GithubSettingsPage::_rights(QWidget* host) {
  const AppTokens& t = AppTokens::of(this);
  auto* box = new QWidget(host);
  box->setObjectName(QStringLiteral("github-rights"));
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(2);
  col->addWidget(caption(QStringLiteral("На GitHub: Fine-grained token › Repository access — выберите репозитории › "
                                        "Permissions › Repository:"),
                         t.text2, box));
  for (const char* p : {"Contents", "Pull requests", "Actions", "Commit statuses"})
    col->addWidget(caption(QStringLiteral("• ") + QString::fromLatin1(p) + QStringLiteral(" — Read-only"), t.text, box));
  col->addWidget(caption(QStringLiteral("Metadata включится сам. Писать токену не нужно: Velmora только читает."),
                         t.text2, box));
  return box;
}

QWidget* GithubSettingsPage::_paste(QWidget* host, const QString& label) {
  auto* box = new QWidget(host);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  AppTextField::Options o;
  o.hint = QStringLiteral("github_pat_…");
  o.error = _tokenError;
  o.obscure = true;
  o.mono = true;
  o.enabled = !_busy;
  o.onChanged = [this](const QString& s) { _token = s; };
  o.onSubmitted = [this](const QString&) { platform::outliving([&] { return connectToken(); }); };
  auto* field = new AppTextField(o, box);
  field->setObjectName(QStringLiteral("github-token"));
  field->setText(_token);
  row->addWidget(field, 1, Qt::AlignTop);
  auto* go = new AppButton(label, [this] { platform::outliving([&] { return connectToken(); }); }, AppButtonKind::primary,
                           AppButtonSize::lg, box);
  go->setObjectName(QStringLiteral("github-connect"));
  go->setBusy(_busy);
  go->setEnabled(!_busy);
  row->addWidget(go, 0, Qt::AlignTop);
  return box;
}

QWidget* GithubSettingsPage::_connectView(QWidget* host) {
  const AppTokens& t = AppTokens::of(this);
  auto* first = new QWidget;
  auto* c1 = new QVBoxLayout(first);
  c1->setContentsMargins(0, 0, 0, 0);
  c1->addWidget(caption(QStringLiteral("Только для чтения, на нужные репозитории."), t.text2, first));
  if (_showRights) c1->addWidget(_rights(first));
  auto* buttons = new QWidget(first);
  auto* b = new WrapLayout(buttons, 8, 6);
  auto openNew = [session = _session] { openOutside(session, QString::fromLatin1(kGithubNewToken)); };
  auto* open = new AppButton(QStringLiteral("Открыть GitHub"), openNew, AppButtonKind::secondary, AppButtonSize::sm,
                             buttons);
  open->setIcon(QStringLiteral("external-link"));
  open->setObjectName(QStringLiteral("github-open-new"));
  b->addWidget(open);
  if (!_showRights) {
    auto* why = new AppButton(QStringLiteral("Какие права дать"), [this] {
      _showRights = true;
      _rebuild();
    }, AppButtonKind::text, AppButtonSize::sm, buttons);
    why->setObjectName(QStringLiteral("github-rights-show"));
    b->addWidget(why);
  }
  c1->addWidget(buttons);

  auto* second = new QWidget;
  auto* c2 = new QVBoxLayout(second);
  c2->setContentsMargins(0, 0, 0, 0);
  c2->addWidget(_paste(second, QStringLiteral("Подключить")));
  if (!_entries.isEmpty()) {
    c2->addWidget(caption(QStringLiteral("Или возьмите из «Ключей и паролей»:"), t.text2, second));
    auto* chips = new QWidget(second);
    auto* wrap = new WrapLayout(chips, 6, 6);
    for (const QString& name : _entries) {
      auto* chip = new AppChip(name, false, [this, name] { platform::outliving([&] { return useEntry(name); }); }, chips);
      chip->setObjectName(QStringLiteral("github-entry-") + name);
      chip->setEnabled(!_busy);
      wrap->addWidget(chip);
    }
    c2->addWidget(chips);
  }
  return new AppGroup({_step(host, 1, QStringLiteral("Создайте токен на GitHub"), first),
                       _step(host, 2, QStringLiteral("Вставьте его сюда"), second)},
                      QMargins(0, 0, 0, 0), false, 14, host);
}

QWidget* GithubSettingsPage::_statusRow(QWidget* host) {
  const AppTokens& t = AppTokens::of(this);
  const GhStatusLine line = githubStatusLine(_check, _checking, *_settings, _clock->now());
  const QColor c = line.dot == GhDot::green ? t.green
                   : line.dot == GhDot::amber ? t.amber
                   : line.dot == GhDot::red   ? t.red
                                              : t.text4;
  QWidget* trailing;
  if (_checking) {
    trailing = new CircleSpinner(18, 2, host);
  } else {
    trailing = new AppIconButton(QStringLiteral("refresh-cw"), [this] { _tasks.start([this] { return check(); }); },
                                 QStringLiteral("Проверить"), host);
    trailing->setObjectName(QStringLiteral("github-check"));
  }
  AppRow::Options o;
  o.title = line.title;
  o.subtitle = line.subtitle;
  o.leading = new Dot(c, host);
  o.leading->setObjectName(QStringLiteral("github-dot"));
  o.trailing = trailing;
  auto* row = new AppRow(o, host);
  row->setObjectName(QStringLiteral("github-state"));
  row->setAccessibleName(line.title);
  return row;
}

QWidget* GithubSettingsPage::_connectedView(QWidget* host) {
  const AppTokens& t = AppTokens::of(this);
  const bool bad = _check && (_check->state == QLatin1String("rejected") || _check->state == QLatin1String("off"));
  auto* box = new QWidget(host);
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(10);
  QList<QWidget*> rows{_statusRow(box)};
  if (_check && _check->ok()) {
    auto* access = new QWidget(box);
    auto* a = new QVBoxLayout(access);
    a->setContentsMargins(14, 0, 14, 8);
    for (const GhRepoAccess& r : _check->repos)
      a->addWidget(caption(r.repo + QStringLiteral(": ") + githubAccessText(r), t.text2, access));
    if (!_check->repos.empty()) rows << access;
    else delete access;
  }
  if (!_check || _check->ok()) {
    AppRow::Options o;
    o.title = QStringLiteral("Открыть статусы");
    o.subtitle = QStringLiteral("Ваши PR и запуски Actions");
    o.icon = QStringLiteral("git-branch");
    o.chevron = true;
    o.onTap = [this] {
      auto* screen = new GithubScreen(_session);
      pushPage(this, screen);
    };
    auto* open = new AppRow(o, box);
    open->setObjectName(QStringLiteral("github-open-screen"));
    rows << open;
  }
  if (bad || _replacing) {
    auto* replace = new QWidget(box);
    auto* r = new QVBoxLayout(replace);
    r->setContentsMargins(14, 8, 14, 8);
    r->addWidget(_paste(replace, QStringLiteral("Заменить")));
    auto openNew = [session = _session] { openOutside(session, QString::fromLatin1(kGithubNewToken)); };
    auto* fresh = new AppButton(QStringLiteral("Создать новый на GitHub"), openNew, AppButtonKind::text,
                                AppButtonSize::sm, replace);
    r->addWidget(fresh, 0, Qt::AlignLeft);
    rows << replace;
  }
  col->addWidget(new AppGroup(rows, QMargins(0, 0, 0, 0), false, 14, box));

  auto* buttons = new QWidget(box);
  auto* wrap = new WrapLayout(buttons, 8, 6);
  if (!bad) {
    auto* flip = new AppButton(_replacing ? QStringLiteral("Не менять токен") : QStringLiteral("Заменить токен"), [this] {
      _replacing = !_replacing;
      _rebuild();
    }, AppButtonKind::secondary, AppButtonSize::md, buttons);
    flip->setObjectName(QStringLiteral("github-replace"));
    wrap->addWidget(flip);
  }
  auto* off = new AppButton(QStringLiteral("Отключить"), [this] { platform::outliving([&] { return disconnectGithub(); }); },
                            AppButtonKind::danger, AppButtonSize::md, buttons);
  off->setObjectName(QStringLiteral("github-disconnect"));
  off->setEnabled(!_busy);
  wrap->addWidget(off);
  col->addWidget(buttons);

  AppRow::Options n;
  n.title = QStringLiteral("Сообщать о падениях сборок");
  n.switchValue = _settings->notify;
  if (!_busy) n.onSwitch = [this](bool on) { platform::outliving([&] { return setNotify(on); }); };
  auto* notify = new AppRow(n, box);
  notify->setObjectName(QStringLiteral("github-notify"));
  if (notify->rowSwitch()) notify->rowSwitch()->setAccessibleName(n.title);
  col->addWidget(new AppGroup({notify}, QMargins(0, 0, 0, 0), false, 14, box));
  col->addWidget(appGroupFooter(QStringLiteral("Упавшая сборка или проверка в любой ветке или PR — сообщение в чат "
                                               "«Сборки GitHub», Telegram и уведомление. Когда починят — тоже скажу."),
                                box));
  return box;
}

}  // namespace codehost

// The assistant's skills page and the page of one skill with its edit dialog.

#include <QHBoxLayout>
#include <QTextDocument>
#include <algorithm>
#include <cmath>
#include <QPainter>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "api/api.h"
#include "api/assistant_api.h"
#include "assistant/skill_decision.h"
#include "assistant_settings/assistant_learning.h"
#include "assistant_settings/assistant_texts.h"
#include "core/failure_kind.h"
#include "core/js_text.h"
#include "platform/outliving.h"
#include "settings_kit/page_stack.h"
#include "ui/kit/badge.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/sheet.h"
#include "ui/kit/wrap_layout.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace assistant_settings {

namespace {

using assistant::SkillVerdict;

KitLabel* text(const QString& s, const TextStyle& style, const QColor& color, QWidget* parent, int lines = 0,
               const QString& key = {}) {
  auto* l = new KitLabel(s, style, color, lines, parent);
  if (!key.isEmpty()) l->setObjectName(key);
  return l;
}

AppGroup* card(QList<QWidget*> rows) {
  auto* g = new AppGroup(std::move(rows), QMargins(0, 0, 0, 0));
  g->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  return g;
}

AppButton* button(const QString& label, std::function<void()> onPressed, AppButtonKind kind, AppButtonSize size,
                  const QString& key, QWidget* parent, bool enabled = true) {
  auto* b = new AppButton(label, std::move(onPressed), kind, size, parent);
  b->setObjectName(key);
  b->setEnabled(enabled);
  return b;
}

QWidget* emptyLine(const QString& s, const QString& key, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* line = new QVBoxLayout(box);
  line->setContentsMargins(16, 14, 16, 14);
  line->addWidget(text(s, AppText::body(), AppTokens::of(parent).text3, box, 0, key));
  return box;
}

QWidget* buttonRow(QWidget* parent, QList<QWidget*> buttons) {
  auto* box = new QWidget(parent);
  auto* flow = new WrapLayout(box, 8, 8);
  flow->setContentsMargins(0, 0, 0, 0);
  for (QWidget* b : buttons) flow->addWidget(b);
  return box;
}

// The SKILL.md text: a bordered box of selectable monospace text. Long
// texts scroll inside it (a read-only editor lays out only what shows).
class SkillText : public QWidget {
 public:
  static constexpr int kMaxLines = 24;

  SkillText(const QString& content, QWidget* parent) : QWidget(parent) {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(14, 14, 14, 14);
    auto* edit = new QPlainTextEdit(this);
    edit->setObjectName(QStringLiteral("skill-text-body"));
    edit->setReadOnly(true);
    edit->setFrameShape(QFrame::NoFrame);
    edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    edit->setFont(AppText::code().font());
    edit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QPalette pal = edit->palette();
    pal.setColor(QPalette::Base, AppTokens::of(parent).card);
    pal.setColor(QPalette::Text, AppTokens::of(parent).text);
    edit->setPalette(pal);
    edit->setPlainText(content);
    const int lines = std::clamp(edit->document()->blockCount(), 1, kMaxLines);
    const int line = int(std::ceil(QFontMetricsF(edit->font()).lineSpacing() * 1.45 / 1.2));
    edit->setFixedHeight(lines * line + 12);
    col->addWidget(edit);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const AppTokens& t = AppTokens::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(t.border, 1));
    p.setBrush(t.card);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  }
};

QString revStateWord(const QString& state) {
  if (state == u"applied") return QStringLiteral("действует");
  if (state == u"replaced") return QStringLiteral("заменена");
  if (state == u"declined") return QStringLiteral("отклонена");
  if (state == u"proposed") return QStringLiteral("ждёт одобрения");
  return state;
}

QString revByWord(const QString& by) {
  if (by == u"learned") return QStringLiteral("помощник");
  if (by == u"user") return QStringLiteral("вы");
  if (by == u"rollback") return QStringLiteral("возврат");
  return by;
}

// Pushes `page` over context's window; `closed` runs when it left, while `owner` lives.
void pushThen(QWidget* context, settings::SubScreen* page, QPointer<QObject> owner, std::function<void()> closed) {
  settings::PageStack::over(context->window())->push(page);
  platform::outlivingCall([](QPointer<QWidget> page, QPointer<QObject> owner, std::function<void()> closed) -> QCoro::Task<> {
    auto gone = settings::untilPopped(page);
    co_await std::move(gone);
    if (owner && closed) closed();
  }, page, owner, std::move(closed));
}

}  // namespace

// ---- The skills page ----

AssistantSkillsBody::AssistantSkillsBody(LearningSession session, QWidget* parent)
    : LearningBody(std::move(session), parent) {
  rebuild();
  load();
}

void AssistantSkillsBody::load() {
  _tasks.start([self = QPointer(this)] { return _load(self); });
}

QCoro::Task<> AssistantSkillsBody::_load(QPointer<AssistantSkillsBody> self) {
  auto loading = loadInto(self, &AssistantSkillsBody::_view,
                          [](std::shared_ptr<Api> api) -> QCoro::Task<AssistantSkillsView> {
                            AssistantApi calls(std::move(api));
                            auto asked = calls.skills();
                            co_return co_await std::move(asked);
                          });
  co_await std::move(loading);
}

void AssistantSkillsBody::rebuild() {
  QVBoxLayout* col = fresh();
  QWidget* host = col->parentWidget();
  if (unloaded(col, _view.has_value(), [this] { load(); })) return;
  const AppTokens& t = AppTokens::of(this);
  col->addWidget(text(QStringLiteral("Навыки действуют только в чате помощника. Текст навыка не даёт прав: все "
                                     "действия — с вашего подтверждения."),
                      AppText::caption(), t.text3, host, 0, QStringLiteral("skills-about")));
  if (const auto pending = _view->pending(); !pending.empty()) {
    col->addWidget(appSectionTitle(QStringLiteral("Ждут одобрения"), host));
    QList<QWidget*> rows;
    for (const LearnedSkill& s : pending) rows << _pending(host, s);
    col->addWidget(card(rows));
  }
  QPointer<AssistantSkillsBody> self(this);
  const auto row = [&](const QString& key, const QString& openKey, const QString& name, const QString& description,
                       bool enabled, const QString& runKey, std::function<void(bool)> onSwitch,
                       std::function<void()> onOpen) -> QWidget* {
    AppRow::Options o;
    o.title = name;
    o.subtitle = description;
    o.maxLines = 3;
    o.switchValue = enabled;
    o.onSwitch = std::move(onSwitch);
    o.below = leftAligned(
        button(QStringLiteral("Открыть"), std::move(onOpen), AppButtonKind::text, AppButtonSize::sm, openKey, host), host);
    auto* r = new AppRow(std::move(o), host);
    r->setObjectName(key);
    if (AppSwitch* sw = r->rowSwitch()) sw->setEnabled(!_running.contains(runKey));
    return r;
  };
  col->addWidget(appSectionTitle(QStringLiteral("Выученные"), host));
  QList<QWidget*> learned;
  for (const LearnedSkill& s : _view->learned) {
    if (s.proposed && s.proposed->isNew) continue;
    const QString id = s.id;
    learned << row(QStringLiteral("skill-") + id, QStringLiteral("skill-open-") + id, s.name, s.description, s.enabled,
                   id,
                   [self, id](bool on) {
                     if (self)
                       self->_do(id, [id, on](std::shared_ptr<Api> api) { return AssistantApi(api).setSkill(id, on); });
                   },
                   [self, id, name = s.name] {
                     if (self) self->_open(id, name);
                   });
  }
  if (learned.isEmpty())
    learned << emptyLine(QStringLiteral("Пока нет выученных навыков"), QStringLiteral("skills-learned-empty"), host);
  col->addWidget(card(learned));
  col->addWidget(appSectionTitle(QStringLiteral("Встроенные"), host));
  QList<QWidget*> bundled;
  for (const BundledSkill& s : _view->bundled) {
    const QString name = s.name, key = QStringLiteral("b:") + s.name;
    bundled << row(QStringLiteral("bundled-") + name, QStringLiteral("bundled-open-") + name, name, s.description,
                   s.enabled, key,
                   [self, name, key](bool on) {
                     if (self)
                       self->_do(key,
                                 [name, on](std::shared_ptr<Api> api) { return AssistantApi(api).setBundled(name, on); });
                   },
                   [self, name] {
                     if (self) self->_open(std::nullopt, name);
                   });
  }
  if (!bundled.isEmpty()) col->addWidget(card(bundled));
  col->addStretch(1);
}

QWidget* AssistantSkillsBody::_pending(QWidget* host, const LearnedSkill& s) {
  const AppTokens& t = AppTokens::of(this);
  auto* box = new QWidget(host);
  box->setObjectName(QStringLiteral("pending-") + s.id);
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(16, 12, 16, 12);
  col->setSpacing(6);
  auto* first = new QHBoxLayout;
  first->setSpacing(8);
  first->addWidget(text(s.name, AppText::weight(AppText::body(), 550), t.text, box, 2), 1);
  BadgeOptions o;
  o.compact = true;
  o.color = t.amber;
  o.background = t.amberTint;
  auto* badge = new AppBadge(s.proposed->isNew ? QStringLiteral("новый") : QStringLiteral("правка"), o, box);
  badge->setObjectName(QStringLiteral("pending-badge-") + s.id);
  first->addWidget(badge, 0, Qt::AlignTop);
  col->addLayout(first);
  if (!s.proposed->why.isEmpty()) col->addWidget(text(s.proposed->why, AppText::caption(), t.text3, box));
  QPointer<AssistantSkillsBody> self(this);
  const QString id = s.id, name = s.name, revision = s.proposed->revisionId;
  const bool running = _running.contains(id);
  const auto decide = [self, id, name, revision](SkillVerdict verdict) {
    if (!self) return;
    self->_do(id,
              [id, revision, verdict](std::shared_ptr<Api> api) {
                return assistant::decideSkill(std::move(api), id, revision, verdict);
              },
              assistant::skillDecidedText(name, verdict));
  };
  col->addWidget(buttonRow(
      box, {button(QStringLiteral("Посмотреть"), [self, id, name] { if (self) self->_open(id, name); },
                   AppButtonKind::secondary, AppButtonSize::sm, QStringLiteral("pending-view-") + id, box),
            button(QStringLiteral("Принять"), [decide] { decide(SkillVerdict::approve); }, AppButtonKind::primary,
                   AppButtonSize::sm, QStringLiteral("pending-approve-") + id, box, !running),
            button(QStringLiteral("Отклонить"), [decide] { decide(SkillVerdict::decline); }, AppButtonKind::tonal,
                   AppButtonSize::sm, QStringLiteral("pending-decline-") + id, box, !running)}));
  return box;
}

void AssistantSkillsBody::_open(std::optional<QString> id, QString name) {
  QPointer<AssistantSkillsBody> self(this);
  pushThen(this, makeSkillScreen(_session, id, name), QPointer<QObject>(this), [self] {
    if (self) self->load();
  });
}

void AssistantSkillsBody::_do(QString key, std::function<QCoro::Task<AssistantSkillsView>(std::shared_ptr<Api>)> call,
                              std::optional<QString> done) {
  if (_running.contains(key)) return;
  _running.insert(key);
  rebuildLater();
  _tasks.start([self = QPointer(this), key, call = std::move(call), done] { return _run(self, key, call, done); });
}

QCoro::Task<> AssistantSkillsBody::_run(QPointer<AssistantSkillsBody> self, QString key,
                                        std::function<QCoro::Task<AssistantSkillsView>(std::shared_ptr<Api>)> call,
                                        std::optional<QString> done) {
  std::shared_ptr<Api> api = self && self->_session.api ? self->_session.api() : nullptr;
  if (api) {
    try {
      auto sent = call(api);
      AssistantSkillsView view = co_await std::move(sent);
      if (self) {
        self->_view = std::move(view);
        if (done) self->say(*done);
      }
    } catch (...) {
      const QString why = assistantError(std::current_exception());
      if (self) {
        self->say(why, FailureKind::other);
        self->load();
      }
    }
  }
  if (!self) co_return;
  self->_running.remove(key);
  self->rebuildLater();
}

// ---- One skill ----

SkillScreenBody::SkillScreenBody(LearningSession session, std::optional<QString> skillId, QString bundledName,
                                 std::function<void(const QString&)> retitle, QWidget* parent)
    : LearningBody(std::move(session), parent),
      _id(std::move(skillId)),
      _name(std::move(bundledName)),
      _retitle(std::move(retitle)) {
  rebuild();
  load();
}

void SkillScreenBody::load() {
  _tasks.start([self = QPointer(this)] { return _load(self); });
}

QString SkillScreenBody::_title() const {
  if (_detail) return _detail->name;
  return _id ? QStringLiteral("Навык") : _name;
}

bool SkillScreenBody::canRollBack(const SkillDetail& detail, int index) {
  if (index < 0 || index >= int(detail.revisions.size())) return false;
  const SkillRevision& r = detail.revisions[std::size_t(index)];
  if (r.state == u"proposed") return false;
  return !(index == 0 && r.state == u"applied");
}

QCoro::Task<> SkillScreenBody::_load(QPointer<SkillScreenBody> self) {
  if (!self) co_return;
  auto loading = loadInto(
      self, &SkillScreenBody::_detail,
      [id = self->_id, name = self->_name](std::shared_ptr<Api> api) -> QCoro::Task<SkillDetail> {
        AssistantApi calls(std::move(api));
        auto asked = id ? calls.skill(*id) : calls.bundledSkill(name);
        co_return co_await std::move(asked);
      });
  co_await std::move(loading);
}

void SkillScreenBody::rebuild() {
  if (_retitle) _retitle(_title());
  QVBoxLayout* col = fresh();
  QWidget* host = col->parentWidget();
  if (unloaded(col, _detail.has_value(), [this] { load(); })) return;
  const AppTokens& t = AppTokens::of(this);
  const SkillDetail& d = *_detail;
  const bool learned = _id.has_value();
  QPointer<SkillScreenBody> self(this);
  if (!d.description.isEmpty()) col->addWidget(text(d.description, AppText::body(), t.text2, host));
  if (d.proposed) {
    col->addWidget(appSectionTitle(d.proposed->isNew ? QStringLiteral("Предложен новый навык")
                                                     : QStringLiteral("Предложена новая версия"),
                                   host));
    if (!d.proposed->why.isEmpty())
      col->addWidget(text(QStringLiteral("Почему: ") + d.proposed->why, AppText::caption(), t.text3, host));
    auto* proposed = new SkillText(d.proposed->content, host);
    proposed->setObjectName(QStringLiteral("skill-proposed-text"));
    col->addWidget(proposed);
    col->addWidget(buttonRow(
        host, {button(QStringLiteral("Принять"), [self] { if (self) self->_decide(true); }, AppButtonKind::primary,
                      AppButtonSize::md, QStringLiteral("skill-approve"), host, !_busy),
               button(QStringLiteral("Поправить"),
                      [self] {
                        if (self) self->_tasks.start([self] { return _edit(self); });
                      },
                      AppButtonKind::secondary, AppButtonSize::md, QStringLiteral("skill-edit"), host, !_busy),
               button(QStringLiteral("Отклонить"), [self] { if (self) self->_decide(false); }, AppButtonKind::tonal,
                      AppButtonSize::md, QStringLiteral("skill-decline"), host, !_busy)}));
  }
  if (!(d.proposed && d.proposed->isNew && d.content.isEmpty())) {
    col->addWidget(appSectionTitle(learned ? QStringLiteral("Действующий текст (SKILL.md)")
                                           : QStringLiteral("Текст (SKILL.md)"),
                                   host));
    auto* current = new SkillText(d.content, host);
    current->setObjectName(QStringLiteral("skill-text"));
    col->addWidget(current);
  }
  if (learned && !d.revisions.empty()) {
    col->addWidget(appSectionTitle(QStringLiteral("История версий"), host));
    const QDateTime now = _session.now ? _session.now() : QDateTime::currentDateTime();
    QList<QWidget*> rows;
    for (int i = 0; i < int(d.revisions.size()); ++i) {
      const SkillRevision& r = d.revisions[std::size_t(i)];
      QStringList below;
      if (const QString when = whenText(r.createdAt, now); !when.isEmpty()) below << when;
      if (!r.why.isEmpty()) below << r.why;
      AppRow::Options o;
      o.title = revStateWord(r.state) + QStringLiteral(" · ") + revByWord(r.by);
      if (!below.isEmpty()) o.subtitle = below.join(QStringLiteral(" · "));
      o.maxLines = 3;
      if (canRollBack(d, i)) {
        const QString rid = r.id;
        o.below = leftAligned(button(QStringLiteral("Вернуть эту версию"),
                                     [self, rid] {
                                       if (self) self->_tasks.start([self, rid] { return _rollback(self, rid); });
                                     },
                                     AppButtonKind::secondary, AppButtonSize::sm, QStringLiteral("rev-back-") + rid,
                                     host, !_busy),
                              host);
      }
      auto* row = new AppRow(std::move(o), host);
      row->setObjectName(QStringLiteral("rev-") + r.id);
      rows << row;
    }
    col->addWidget(card(rows));
  }
  if (learned) {
    col->addSpacing(8);
    col->addWidget(button(QStringLiteral("Удалить"),
                          [self] {
                            if (self) self->_tasks.start([self] { return _delete(self); });
                          },
                          AppButtonKind::danger, AppButtonSize::lg, QStringLiteral("skill-delete"), host, !_busy));
  }
  col->addStretch(1);
}

void SkillScreenBody::_decide(bool approve, std::optional<QString> content) {
  if (_busy || !_detail || !_detail->proposed || !_id) return;
  _tasks.start([self = QPointer(this), approve, content] { return _decideTask(self, approve, content); });
}

QCoro::Task<> SkillScreenBody::_decideTask(QPointer<SkillScreenBody> self, bool approve,
                                           std::optional<QString> content) {
  if (!self || self->_busy || !self->_detail || !self->_detail->proposed || !self->_id) co_return;
  std::shared_ptr<Api> api = self->_session.api ? self->_session.api() : nullptr;
  if (!api) co_return;
  self->_busy = true;
  self->rebuildLater();
  const SkillVerdict verdict = approve ? SkillVerdict::approve : SkillVerdict::decline;
  const QString name = self->_detail->name;
  try {
    auto sent = assistant::decideSkill(api, *self->_id, self->_detail->proposed->revisionId, verdict, content);
    co_await std::move(sent);
  } catch (...) {
    const QString why = assistantError(std::current_exception());
    if (!self) co_return;
    self->say(why, FailureKind::other);
    self->_busy = false;
    self->rebuildLater();
    co_return;
  }
  if (!self) co_return;
  self->say(assistant::skillDecidedText(name, verdict));
  self->_close();
}

QCoro::Task<> SkillScreenBody::_edit(QPointer<SkillScreenBody> self) {
  if (!self || self->_busy || !self->_detail || !self->_detail->proposed || !self->_id) co_return;
  auto asked = editSkillDialog(self, QStringLiteral("Поправить «") + self->_detail->name + QStringLiteral("»"),
                               self->_detail->proposed->content);
  const std::optional<QString> typed = co_await std::move(asked);
  if (!self || !typed) co_return;
  self->_decide(true, *typed);
}

QCoro::Task<> SkillScreenBody::_rollback(QPointer<SkillScreenBody> self, QString revisionId) {
  if (!self || self->_busy || !self->_detail || !self->_id) co_return;
  auto asked = AppDialog::confirm(self, QStringLiteral("Её текст станет действующим. Нынешняя версия останется в истории."),
                                  QStringLiteral("Вернуть"), QStringLiteral("Вернуть эту версию?"));
  const bool yes = co_await std::move(asked);
  if (!self || !yes || self->_busy) co_return;
  std::shared_ptr<Api> api = self->_session.api ? self->_session.api() : nullptr;
  if (!api) co_return;
  self->_busy = true;
  self->rebuildLater();
  try {
    AssistantApi calls(api);
    auto sent = calls.rollback(*self->_id, revisionId);
    SkillDetail detail = co_await std::move(sent);
    if (self) {
      self->_detail = std::move(detail);
      self->say(QStringLiteral("Версия возвращена"));
    }
  } catch (...) {
    const QString why = assistantError(std::current_exception());
    if (self) self->say(why, FailureKind::other);
  }
  if (!self) co_return;
  self->_busy = false;
  self->rebuildLater();
}

QCoro::Task<> SkillScreenBody::_delete(QPointer<SkillScreenBody> self) {
  if (!self || self->_busy || !self->_detail || !self->_id) co_return;
  auto asked = AppDialog::confirm(self, QStringLiteral("Навык и его история исчезнут."), QStringLiteral("Удалить"),
                                  QStringLiteral("Удалить навык «") + self->_detail->name + QStringLiteral("»?"),
                                  QStringLiteral("Отмена"), true);
  const bool yes = co_await std::move(asked);
  if (!self || !yes || self->_busy) co_return;
  std::shared_ptr<Api> api = self->_session.api ? self->_session.api() : nullptr;
  if (!api) co_return;
  self->_busy = true;
  self->rebuildLater();
  try {
    AssistantApi calls(api);
    auto sent = calls.deleteSkill(*self->_id);
    co_await std::move(sent);
  } catch (...) {
    const QString why = assistantError(std::current_exception());
    if (!self) co_return;
    self->say(why, FailureKind::other);
    self->_busy = false;
    self->rebuildLater();
    co_return;
  }
  if (!self) co_return;
  self->say(QStringLiteral("Навык удалён"));
  self->_close();
}

void SkillScreenBody::_close() {
  for (QWidget* w = parentWidget(); w; w = w->parentWidget())
    if (auto* screen = qobject_cast<settings::SubScreen*>(w)) {
      screen->goBack();
      return;
    }
}

settings::SubScreen* makeSkillsPage(LearningSession session) {
  return new settings::SubScreen(QStringLiteral("Навыки помощника"), new AssistantSkillsBody(std::move(session)));
}

settings::SubScreen* makeSkillScreen(LearningSession session, std::optional<QString> skillId, QString bundledName) {
  auto holder = std::make_shared<QPointer<settings::SubScreen>>();
  const QString title = skillId ? QStringLiteral("Навык") : bundledName;
  auto* body = new SkillScreenBody(std::move(session), std::move(skillId), std::move(bundledName),
                                   [holder](const QString& title) {
                                     if (*holder) (*holder)->titleLabel()->setText(title);
                                   });
  auto* page = new settings::SubScreen(title, body);
  *holder = page;
  return page;
}

void openSkillsPage(QWidget* context, AppState& state) {
  if (!context) return;
  settings::PageStack::over(context->window())->push(makeSkillsPage(LearningSession::of(state)));
}

}  // namespace assistant_settings

// The learning block, the shared body of the learning pages and the memory
// notes page.

#include "assistant_settings/assistant_learning.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "api/api.h"
#include "api/assistant_api.h"
#include "assistant_settings/assistant_texts.h"
#include "core/failure_kind.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "core/text_cut.h"
#include "settings_kit/page_stack.h"
#include "state/account_face.h"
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
#include "ui/kit/wrap_layout.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

VELMORA_LOG_AREA("velmora.assistant_learning")

namespace assistant_settings {

namespace {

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

QString kindTitle(const QString& kind) {
  return kind == u"pref" ? QStringLiteral("Как вы любите") : QStringLiteral("Рабочие заметки");
}

QString addTitle(const QString& kind) {
  return kind == u"pref" ? QStringLiteral("Как вы любите") : QStringLiteral("Рабочая заметка");
}

}  // namespace

LearningSession LearningSession::of(AppState& state) {
  const AccountFace account(state);
  LearningSession s;
  s.api = [account] { return account.api(); };
  s.say = [account](const QString& text, NoticeMark mark) { account.say(text, mark); };
  s.now = [] { return QDateTime::currentDateTime(); };
  return s;
}

std::optional<QString> noteTopicText(const std::optional<QString>& topic) {
  if (!topic) return std::nullopt;
  static const QHash<QString, QString> words{
      {QStringLiteral("work"), QStringLiteral("работа")},   {QStringLiteral("travel"), QStringLiteral("поездки")},
      {QStringLiteral("food"), QStringLiteral("еда")},      {QStringLiteral("style"), QStringLiteral("стиль ответов")},
      {QStringLiteral("rules"), QStringLiteral("правила")}, {QStringLiteral("self"), QStringLiteral("о вас")}};
  const auto it = words.find(*topic);
  if (it == words.end()) return std::nullopt;
  return *it;
}

QString noteOriginText(const AssistantNote& note) {
  if (note.source == u"owner") return QStringLiteral("вы сказали");
  if (note.source == u"inferred") return QStringLiteral("вывод");
  if (note.source == u"external") return QStringLiteral("из письма — не проверено");
  if (note.origin == u"learned") return QStringLiteral("выучено");
  return QStringLiteral("вы");
}

QWidget* leftAligned(QWidget* w, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* line = new QHBoxLayout(box);
  line->setContentsMargins(0, 0, 0, 0);
  w->setParent(box);
  line->addWidget(w);
  line->addStretch(1);
  return box;
}

bool noteTextFits(const QString& text) {
  const qsizetype n = jsTrim(text).size();
  return n >= 1 && n <= 300;
}

// ---- The shared body ----

LearningBody::LearningBody(LearningSession session, QWidget* parent)
    : settings::PageFill(parent), _session(std::move(session)) {
  auto* frame = new QVBoxLayout(this);
  frame->setContentsMargins(0, 0, 0, 0);
  _scroll = new QScrollArea(this);
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setWidgetResizable(true);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  frame->addWidget(_scroll);
}

QVBoxLayout* LearningBody::fresh() {
  const int at = _scroll->verticalScrollBar()->value();
  if (QWidget* old = _scroll->takeWidget()) {
    // The focus stays with the page, not with whatever follows the gone control.
    if (QWidget* focus = QApplication::focusWidget(); focus && old->isAncestorOf(focus))
      _scroll->setFocus(Qt::OtherFocusReason);
    old->hide();
    old->deleteLater();
  }
  _content = new QWidget(_scroll);
  auto* col = new QVBoxLayout(_content);
  col->setContentsMargins(16, 12, 16, 24);
  col->setSpacing(8);
  _scroll->setWidget(_content);
  QTimer::singleShot(0, _scroll, [scroll = QPointer<QScrollArea>(_scroll), at] {
    if (scroll) scroll->verticalScrollBar()->setValue(at);
  });
  return col;
}

void LearningBody::rebuildLater() {
  if (_queued) return;
  _queued = true;
  QTimer::singleShot(0, this, [this] {
    _queued = false;
    rebuild();
  });
}

void LearningBody::say(const QString& text, NoticeMark mark) const {
  if (_session.say) _session.say(text, mark);
}

void LearningBody::loadingView(QVBoxLayout* col) {
  auto* bar = new LinearProgress(col->parentWidget());
  bar->setObjectName(QStringLiteral("learning-loading"));
  col->addWidget(bar);
  col->addStretch(1);
}

bool LearningBody::unloaded(QVBoxLayout* col, bool loaded, std::function<void()> retry) {
  if (loaded) return false;
  if (_error)
    failedView(col, std::move(retry));
  else
    loadingView(col);
  return true;
}

void LearningBody::failedView(QVBoxLayout* col, std::function<void()> retry) {
  const AppTokens& t = AppTokens::of(this);
  QWidget* host = col->parentWidget();
  col->addSpacing(32);
  auto* err = text(*_error, AppText::body(), t.text2, host, 0, QStringLiteral("learning-error"));
  err->setAlignment(Qt::AlignHCenter);
  col->addWidget(err);
  col->addWidget(button(QStringLiteral("Повторить"), std::move(retry), AppButtonKind::secondary, AppButtonSize::lg,
                        QStringLiteral("learning-retry"), host),
                 0, Qt::AlignHCenter);
  col->addStretch(1);
}

// ---- Earlier versions of a note ----

NoteWasTile::NoteWasTile(const AssistantNote& note, std::function<QDateTime()> now, QWidget* parent)
    : QWidget(parent), _note(note), _now(std::move(now)) {
  _column = new QVBoxLayout(this);
  _column->setContentsMargins(0, 2, 0, 0);
  _column->setSpacing(2);
  _fill();
}

void NoteWasTile::toggle() {
  _expanded = !_expanded;
  _fill();
}

void NoteWasTile::_fill() {
  while (QLayoutItem* item = _column->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  const AppTokens& t = AppTokens::of(this);
  auto* line = new Pressable(this);
  line->setObjectName(QStringLiteral("note-was-toggle"));
  line->setSemanticLabel(QStringLiteral("История заметки"));
  line->setOnTap([this] { toggle(); });
  auto* row = new QHBoxLayout(line);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  const QString first = _note.was.empty() ? QString() : _note.was.front().text;
  row->addWidget(text(_expanded ? QStringLiteral("Изменено, раньше было:") : QStringLiteral("изменено, было: ") + first,
                      AppText::caption(), t.text3, line, _expanded ? 1 : 2),
                 1);
  auto* chevron = new LucideIcon(_expanded ? QStringLiteral("chevron-up") : QStringLiteral("chevron-down"), 14, line);
  chevron->setColor(t.text3);
  row->addWidget(chevron, 0, Qt::AlignTop);
  _column->addWidget(line);
  if (!_expanded) return;
  const QDateTime now = _now ? _now() : QDateTime::currentDateTime();
  for (const NoteWas& was : _note.was) {
    QString s = QStringLiteral("• ") + was.text;
    if (const QString when = whenText(was.invalidAt, now); !when.isEmpty()) s += QStringLiteral(" — до ") + when;
    _column->addWidget(text(s, AppText::caption(), t.text3, this, 0, QStringLiteral("note-was-line")));
  }
}

// ---- The text dialog ----

namespace {

// One text to ask for: what differs between a note and a skill's text.
struct TextAsk {
  QString title, initial, ok, hint, name;
  int maxLines = 4, minHeight = 90, width = 440;
  bool mono = false;
  std::function<bool(const QString&)> fits;
  std::function<QString(const QString&)> result;
};

QCoro::Task<std::optional<QString>> askText(QWidget* context, TextAsk ask) {
  AppModalBuilder build = [ask](AppModalHost* host) -> QWidget* {
    QPointer<AppModalHost> modal(host);
    auto* content = new QWidget(host);
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    auto typed = std::make_shared<QString>(ask.initial);
    auto* save = button(ask.ok, {}, AppButtonKind::primary, AppButtonSize::lg, ask.name + QStringLiteral("-save"), host,
                        ask.fits(ask.initial));
    QPointer<AppButton> saveRef(save);
    save->setOnPressed([modal, typed, ask] {
      if (modal && !modal->closing() && ask.fits(*typed)) modal->close(ask.result(*typed));
    });
    AppTextField::Options o;
    o.hint = ask.hint;
    o.maxLines = ask.maxLines;
    o.minHeight = ask.minHeight;
    o.mono = ask.mono;
    o.autofocus = true;
    o.onChanged = [typed, saveRef, fits = ask.fits](const QString& s) {
      *typed = s;
      if (saveRef) saveRef->setEnabled(fits(s));
    };
    auto* field = new AppTextField(o, content);
    field->setObjectName(ask.name + QStringLiteral("-input"));
    field->setText(ask.initial);
    col->addWidget(field);
    AppDialog::Options d;
    d.title = ask.title;
    d.content = content;
    d.actions = {button(QStringLiteral("Отмена"), [modal] {
                   if (modal && !modal->closing()) modal->dismiss();
                 }, AppButtonKind::text, AppButtonSize::lg, ask.name + QStringLiteral("-cancel"), host),
                 save};
    d.width = ask.width;
    auto* dialog = new AppDialog(std::move(d), host);
    dialog->setObjectName(ask.name + QStringLiteral("-dialog"));
    return dialog;
  };
  auto asked = showAppDialog<QString>(context, std::move(build));
  std::optional<QString> out = co_await std::move(asked);
  co_return out;
}

}  // namespace

QCoro::Task<std::optional<QString>> askNoteText(QWidget* context, QString title, QString initial, QString ok) {
  TextAsk ask{.title = std::move(title), .initial = std::move(initial), .ok = std::move(ok),
              .hint = QStringLiteral("Коротко, до 300 знаков"), .name = QStringLiteral("note"),
              .fits = noteTextFits, .result = [](const QString& s) { return jsTrim(s); }};
  return askText(context, std::move(ask));
}

QCoro::Task<std::optional<QString>> editSkillDialog(QWidget* context, QString title, QString initial) {
  TextAsk ask{.title = std::move(title), .initial = std::move(initial), .ok = QStringLiteral("Сохранить и принять"),
              .hint = QStringLiteral("Текст SKILL.md"), .name = QStringLiteral("skill-edit"),
              .maxLines = 12, .minHeight = 180, .width = 560, .mono = true,
              .fits = [](const QString& s) { return !jsTrim(s).isEmpty(); },
              .result = [](const QString& s) { return s; }};
  return askText(context, std::move(ask));
}

// ---- Memory notes ----

AssistantNotesBody::AssistantNotesBody(LearningSession session, QWidget* parent)
    : LearningBody(std::move(session), parent) {
  rebuild();
  load();
}

void AssistantNotesBody::load() {
  _tasks.start([self = QPointer(this)] { return _load(self); });
}

QCoro::Task<> AssistantNotesBody::_load(QPointer<AssistantNotesBody> self) {
  auto loading = loadInto(self, &AssistantNotesBody::_notes,
                          [](std::shared_ptr<Api> api) -> QCoro::Task<AssistantNotes> {
                            AssistantApi calls(std::move(api));
                            auto asked = calls.notes(true);
                            co_return co_await std::move(asked);
                          });
  co_await std::move(loading);
}

void AssistantNotesBody::rebuild() {
  QVBoxLayout* col = fresh();
  QWidget* host = col->parentWidget();
  if (unloaded(col, _notes.has_value(), [this] { load(); })) return;
  const AppTokens& t = AppTokens::of(this);
  col->addWidget(text(QStringLiteral("Эти заметки видит только помощник. Они не отменяют подтверждений и правил "
                                     "безопасности."),
                      AppText::caption(), t.text3, host, 0, QStringLiteral("notes-about")));
  col->addWidget(_group(host, QStringLiteral("pref"), kindTitle(QStringLiteral("pref"))));
  col->addWidget(_group(host, QStringLiteral("work"), kindTitle(QStringLiteral("work"))));
  col->addStretch(1);
}

QWidget* AssistantNotesBody::_group(QWidget* host, const QString& kind, const QString& title) {
  const AppTokens& t = AppTokens::of(this);
  auto* box = new QWidget(host);
  box->setObjectName(QStringLiteral("notes-") + kind);
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(6);
  col->addWidget(appSectionTitle(title, box));
  const std::vector<AssistantNote> notes = _notes->ofKind(kind);
  QList<QWidget*> rows;
  if (notes.empty()) {
    auto* empty = new QWidget(box);
    auto* line = new QVBoxLayout(empty);
    line->setContentsMargins(16, 14, 16, 14);
    line->addWidget(text(QStringLiteral("Пока пусто"), AppText::body(), t.text3, empty, 0,
                         QStringLiteral("notes-") + kind + QStringLiteral("-empty")));
    rows << empty;
  }
  for (const AssistantNote& n : notes) rows << _row(box, n);
  col->addWidget(card(rows));
  auto* foot = new QWidget(box);
  auto* line = new QHBoxLayout(foot);
  line->setContentsMargins(4, 0, 0, 0);
  line->setSpacing(8);
  line->addWidget(text(QStringLiteral("занято ") + QString::number(_notes->usedOf(kind)) + QStringLiteral(" из ") +
                           QString::number(_notes->limit(kind)) + QStringLiteral(" знаков"),
                       AppText::caption(), t.text3, foot, 1, QStringLiteral("notes-") + kind + QStringLiteral("-used")),
                  1);
  if (!notes.empty())
    line->addWidget(button(QStringLiteral("Очистить"), [this, kind, title] { _clear(kind, title); },
                           AppButtonKind::text, AppButtonSize::sm, QStringLiteral("notes-") + kind + QStringLiteral("-clear"),
                           foot, !_busy));
  auto* add = button(QStringLiteral("Добавить"), [this, kind] { _add(kind); }, AppButtonKind::secondary,
                     AppButtonSize::sm, QStringLiteral("notes-") + kind + QStringLiteral("-add"), foot, !_busy);
  add->setIcon(QStringLiteral("plus"));
  line->addWidget(add);
  col->addWidget(foot);
  return box;
}

QWidget* AssistantNotesBody::_row(QWidget* host, const AssistantNote& n) {
  const AppTokens& t = AppTokens::of(this);
  auto* row = new QWidget(host);
  row->setObjectName(QStringLiteral("note-") + n.id);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(16, 10, 8, 10);
  line->setSpacing(4);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(6);
  texts->addWidget(text(n.text, AppText::body(), t.text, row, 6));
  auto* chips = new QWidget(row);
  auto* flow = new WrapLayout(chips, 6, 4);
  flow->setContentsMargins(0, 0, 0, 0);
  BadgeOptions origin;
  origin.compact = true;
  if (n.source == u"external") {
    origin.outline = true;
    origin.color = t.text3;
  } else if (n.source == u"inferred" || (!n.source && n.origin == u"learned")) {
    origin.color = t.accentText;
    origin.background = t.accentTint;
  } else {
    origin.color = t.text2;
    origin.background = t.fill;
  }
  auto* originChip = new AppBadge(noteOriginText(n), origin, chips);
  originChip->setObjectName(QStringLiteral("note-origin-") + n.id);
  flow->addWidget(originChip);
  if (const auto topic = noteTopicText(n.topic)) {
    BadgeOptions o;
    o.compact = true;
    o.color = t.text2;
    o.background = t.fill;
    auto* chip = new AppBadge(*topic, o, chips);
    chip->setObjectName(QStringLiteral("note-topic-") + n.id);
    flow->addWidget(chip);
  }
  const QDateTime now = _session.now ? _session.now() : QDateTime::currentDateTime();
  if (const QString until = whenText(n.until, now); !until.isEmpty()) {
    BadgeOptions o;
    o.compact = true;
    o.color = t.text3;
    o.background = t.fill;
    const QStringList words = until.split(u' ', Qt::SkipEmptyParts);
    auto* chip = new AppBadge(QStringLiteral("до ") + words.mid(0, 2).join(u' '), o, chips);
    chip->setObjectName(QStringLiteral("note-until-") + n.id);
    flow->addWidget(chip);
  }
  texts->addWidget(chips);
  if (!n.was.empty()) {
    auto* was = new NoteWasTile(n, _session.now, row);
    was->setObjectName(QStringLiteral("note-was-") + n.id);
    texts->addWidget(was);
  }
  line->addLayout(texts, 1);
  QPointer<AssistantNotesBody> self(this);
  const auto icon = [&](const QString& name, const QString& tip, const QString& key, std::function<void()> act) {
    auto* b = new AppIconButton(name, _busy ? std::function<void()>() : std::move(act), tip, row);
    b->setSquareSize(32);
    b->setObjectName(key);
    b->setSemanticLabel(tip + QStringLiteral(": ") + cutWithEllipsis(n.text.simplified(), 60));
    b->setEnabled(!_busy);
    line->addWidget(b, 0, Qt::AlignTop);
  };
  const QString id = n.id;
  if (n.source == u"external")
    icon(QStringLiteral("check"), QStringLiteral("Подтвердить"), QStringLiteral("note-confirm-") + id,
         [self, id] {
           if (self) self->_do([id](AssistantApi& a) { return a.confirmNote(id); });
         });
  icon(QStringLiteral("pencil"), QStringLiteral("Изменить"), QStringLiteral("note-edit-") + id, [self, n] {
    if (self) self->_edit(n);
  });
  icon(QStringLiteral("trash-2"), QStringLiteral("Удалить"), QStringLiteral("note-del-") + id, [self, id] {
    if (self) self->_do([id](AssistantApi& a) { return a.removeNote(id); });
  });
  return row;
}

void AssistantNotesBody::_add(QString kind) {
  if (_busy) return;
  _tasks.start([self = QPointer(this), kind]() -> QCoro::Task<> {
    auto asked = askNoteText(self, addTitle(kind), QString(), QStringLiteral("Добавить"));
    const std::optional<QString> typed = co_await std::move(asked);
    if (!self || !typed) co_return;
    const QString text = *typed;
    self->_do([kind, text](AssistantApi& a) { return a.addNote(kind, text); });
  });
}

void AssistantNotesBody::_edit(AssistantNote note) {
  if (_busy) return;
  _tasks.start([self = QPointer(this), note]() -> QCoro::Task<> {
    auto asked = askNoteText(self, QStringLiteral("Изменить заметку"), note.text);
    const std::optional<QString> typed = co_await std::move(asked);
    // The stored text is compared as it stands: outer blanks count as a change.
    if (!self || !typed || *typed == note.text) co_return;
    const QString id = note.id, text = *typed;
    self->_do([id, text](AssistantApi& a) { return a.editNote(id, text); });
  });
}

void AssistantNotesBody::_clear(QString kind, QString title) {
  if (_busy) return;
  _tasks.start([self = QPointer(this), kind, title]() -> QCoro::Task<> {
    auto asked = AppDialog::confirm(self, QStringLiteral("Все заметки этой группы удалятся, и помощник не вернёт их сам."),
                                    QStringLiteral("Очистить"), QStringLiteral("Очистить «") + title + QStringLiteral("»?"),
                                    QStringLiteral("Отмена"), true);
    const bool yes = co_await std::move(asked);
    if (!self || !yes) co_return;
    self->_do([kind](AssistantApi& a) { return a.clearNotes(kind); });
  });
}

void AssistantNotesBody::_do(std::function<QCoro::Task<AssistantNotes>(AssistantApi&)> call) {
  if (_busy) return;
  _busy = true;
  rebuildLater();
  _tasks.start([self = QPointer(this), call = std::move(call)] { return _run(self, call); });
}

QCoro::Task<> AssistantNotesBody::_run(QPointer<AssistantNotesBody> self,
                                       std::function<QCoro::Task<AssistantNotes>(AssistantApi&)> call) {
  std::shared_ptr<Api> api = self && self->_session.api ? self->_session.api() : nullptr;
  if (api) {
    try {
      AssistantApi calls(api);
      auto sent = call(calls);
      AssistantNotes notes = co_await std::move(sent);
      if (self) self->_notes = std::move(notes);
    } catch (...) {
      const QString why = assistantError(std::current_exception());
      if (self) self->say(why, FailureKind::other);
    }
  }
  if (!self) co_return;
  self->_busy = false;
  self->rebuildLater();
}


// ---- The learning block ----

QString skillsEntrySubtitle(const std::optional<AssistantSkillsView>& view) {
  const int pending = view ? view->pendingCount() : 0;
  return pending > 0 ? QStringLiteral("Ждут одобрения: ") + QString::number(pending)
                     : QStringLiteral("Выученные и встроенные");
}

AssistantLearning::AssistantLearning(LearningSession session, AssistantSettings settings, Save save, bool enabled,
                                     QWidget* parent)
    : QWidget(parent), _session(std::move(session)), _settings(std::move(settings)), _save(std::move(save)),
      _enabled(enabled) {
  setObjectName(QStringLiteral("assistant-learning"));
  _column = new QVBoxLayout(this);
  _column->setContentsMargins(0, 0, 0, 0);
  _rebuild();
  load();
}

AssistantLearning::~AssistantLearning() { _tasks.clear(); }

void AssistantLearning::setSettings(AssistantSettings settings, bool enabled) {
  // Only the learning settings show here: a change elsewhere leaves the block as it is.
  const bool same = enabled == _enabled && settings.learn() == _settings.learn() &&
                    assistant::dreamingSetting(settings) == assistant::dreamingSetting(_settings);
  _settings = std::move(settings);
  _enabled = enabled;
  if (!same) _rebuild();
}

void AssistantLearning::load() {
  _tasks.start([self = QPointer(this)] { return _load(self); });
}

QCoro::Task<> AssistantLearning::_load(QPointer<AssistantLearning> self) {
  if (!self) co_return;
  std::shared_ptr<Api> api = self->_session.api ? self->_session.api() : nullptr;
  if (!api) co_return;
  if (assistant::dreamingSetting(self->_settings)) {
    try {
      auto asked = assistant::portrait(api);
      assistant::AssistantPortrait portrait = co_await std::move(asked);
      if (!self) co_return;
      self->_portrait = std::move(portrait);
      self->_rebuild();
    } catch (const std::exception& e) {
      qCInfo(lcArea) << "portrait not read:" << e.what();
    }
    if (!self) co_return;
  }
  try {
    AssistantApi calls(api);
    auto asked = calls.notes(false);
    AssistantNotes notes = co_await std::move(asked);
    if (!self) co_return;
    self->_notes = std::move(notes);
    self->_rebuild();
  } catch (const std::exception& e) {
    qCInfo(lcArea) << "notes not read:" << e.what();
  }
  if (!self) co_return;
  try {
    AssistantApi calls(api);
    auto asked = calls.skills();
    AssistantSkillsView skills = co_await std::move(asked);
    if (!self) co_return;
    self->_skills = std::move(skills);
    self->_rebuild();
  } catch (const std::exception& e) {
    qCInfo(lcArea) << "skills not read:" << e.what();
  }
}

QCoro::Task<> AssistantLearning::_now(QPointer<AssistantLearning> self) {
  if (!self || self->_busy) co_return;
  std::shared_ptr<Api> api = self->_session.api ? self->_session.api() : nullptr;
  if (!api) co_return;
  self->_busy = true;
  self->_rebuild();
  try {
    AssistantApi calls(api);
    auto sent = calls.learnNow();
    co_await std::move(sent);
    if (!self) co_return;
    if (self->_session.say) self->_session.say(QStringLiteral("Разбор начался. Заметки и навыки обновятся сами"), {});
    auto reload = _load(self);
    co_await std::move(reload);
  } catch (...) {
    const QString why = assistantError(std::current_exception());
    if (self && self->_session.say) self->_session.say(why, FailureKind::other);
  }
  if (!self) co_return;
  self->_busy = false;
  self->_rebuild();
}

void AssistantLearning::_open(settings::SubScreen* page) {
  settings::PageStack::over(window())->push(page);
  QPointer<AssistantLearning> self(this);
  _tasks.start([self, page = QPointer<QWidget>(page)]() -> QCoro::Task<> {
    auto gone = settings::untilPopped(page);
    co_await std::move(gone);
    if (!self) co_return;
    auto reload = _load(self);
    co_await std::move(reload);
  });
}

void AssistantLearning::_rebuild() {
  QWidget* old = _content;
  _content = new QWidget(this);
  auto* col = new QVBoxLayout(_content);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(8);
  _column->addWidget(_content);
  const AppTokens& t = AppTokens::of(this);
  QPointer<AssistantLearning> self(this);
  const QDateTime now = _session.now ? _session.now() : QDateTime::currentDateTime();
  col->addWidget(appSectionTitle(QStringLiteral("Обучение"), _content));

  AppRow::Options notes;
  notes.title = QStringLiteral("Учиться на разговорах");
  notes.subtitle = QStringLiteral("После разговоров помощник запоминает, как вы любите работать");
  notes.maxLines = 3;
  notes.switchValue = _settings.learnNotes();
  notes.onSwitch = [self](bool on) {
    if (self && self->_save) self->_save(Json{{"learn", {{"notes", on}}}});
  };
  auto* notesRow = new AppRow(std::move(notes), _content);
  notesRow->setObjectName(QStringLiteral("learn-notes"));
  auto* skillsBox = new QWidget(_content);
  auto* skillsCol = new QVBoxLayout(skillsBox);
  skillsCol->setContentsMargins(16, 10, 16, 12);
  skillsCol->setSpacing(6);
  skillsCol->addWidget(text(QStringLiteral("Навыки"), AppText::label(), t.text2, skillsBox));
  const QString mode = _settings.learnSkills();
  auto* segmented = new AppSegmented(
      {AppSegment{QVariant(QStringLiteral("off")), QStringLiteral("Выключено")},
       AppSegment{QVariant(QStringLiteral("ask")), QStringLiteral("С одобрением")},
       AppSegment{QVariant(QStringLiteral("auto")), QStringLiteral("Сам")}},
      QVariant(mode), [self](const QVariant& v) {
        if (self && self->_save) self->_save(Json{{"learn", {{"skills", v.toString().toStdString()}}}});
      },
      skillsBox);
  segmented->setObjectName(QStringLiteral("learn-skills"));
  skillsCol->addWidget(segmented);
  const QString explain = mode == u"off"   ? QStringLiteral("Новые навыки помощник не предлагает.")
                          : mode == u"ask" ? QStringLiteral("Помощник предлагает навыки, а вы решаете, принять или нет.")
                                           : QStringLiteral("Помощник сам правит и добавляет навыки, а вы получаете уведомление.");
  skillsCol->addWidget(text(explain, AppText::caption(), t.text3, skillsBox, 0, QStringLiteral("learn-skills-caption")));
  col->addWidget(card({notesRow, skillsBox}));

  AppRow::Options openNotes;
  openNotes.icon = QStringLiteral("brain");
  openNotes.title = QStringLiteral("Что я о вас знаю");
  openNotes.subtitle = QStringLiteral("Заметки: как вы любите и рабочие");
  openNotes.chevron = true;
  openNotes.onTap = [self] {
    if (self) self->_open(makeNotesPage(self->_session));
  };
  auto* notesEntry = new AppRow(std::move(openNotes), _content);
  notesEntry->setObjectName(QStringLiteral("learn-open-notes"));
  AppRow::Options openSkills;
  openSkills.icon = QStringLiteral("wand-sparkles");
  openSkills.title = QStringLiteral("Навыки помощника");
  openSkills.subtitle = skillsEntrySubtitle(_skills);
  openSkills.chevron = true;
  openSkills.onTap = [self] {
    if (self) self->_open(makeSkillsPage(self->_session));
  };
  auto* skillsEntry = new AppRow(std::move(openSkills), _content);
  skillsEntry->setObjectName(QStringLiteral("learn-open-skills"));
  col->addWidget(card({notesEntry, skillsEntry}));

  if (const auto dreaming = assistant::dreamingSetting(_settings)) {
    AppRow::Options sw;
    sw.title = QStringLiteral("Ночная уборка памяти");
    sw.subtitle = QStringLiteral("Ночью помощник сводит повторы в заметках и пишет портрет ваших вкусов. Любую уборку "
                                 "можно откатить");
    sw.maxLines = 3;
    sw.switchValue = *dreaming;
    sw.onSwitch = [self](bool on) {
      if (self && self->_save) self->_save(Json{{"dreaming", on}});
    };
    auto* swRow = new AppRow(std::move(sw), _content);
    swRow->setObjectName(QStringLiteral("assistant-dreaming"));
    AppRow::Options portrait;
    portrait.icon = QStringLiteral("user");
    portrait.title = QStringLiteral("Портрет");
    portrait.subtitle = QStringLiteral("Что помощник понял о вас, и история уборок");
    portrait.chevron = true;
    portrait.onTap = [self] {
      if (self) self->_open(makePortraitPage(self->_session));
    };
    auto* portraitRow = new AppRow(std::move(portrait), _content);
    portraitRow->setObjectName(QStringLiteral("assistant-open-portrait"));
    col->addWidget(card({swRow, portraitRow}));
    QString status = QStringLiteral("Уборки ещё не было");
    QColor tone = t.text3;
    if (_portrait && _portrait->dreamError) {
      status = QStringLiteral("Ошибка уборки: ") + *_portrait->dreamError;
      tone = t.red;
    } else if (const QString when = _portrait ? whenText(_portrait->dreamAt, now) : QString(); !when.isEmpty()) {
      status = QStringLiteral("Последняя уборка: ") + when;
    }
    col->addWidget(text(status, AppText::caption(), tone, _content, 0, QStringLiteral("dream-status")));
  }

  auto* now_ = new AppButton(QStringLiteral("Разобрать сейчас"), [self] {
    if (self) self->_tasks.start([self] { return _now(self); });
  }, AppButtonKind::tonal, AppButtonSize::lg, _content);
  now_->setIcon(QStringLiteral("refresh-cw"));
  now_->setObjectName(QStringLiteral("learn-now"));
  now_->setBusy(_busy);
  now_->setEnabled(_enabled && !_busy);
  col->addWidget(now_);
  const QString learnAt = _notes ? whenText(_notes->learnAt, now) : QString();
  col->addWidget(text(learnAt.isEmpty() ? QStringLiteral("Разбор ещё не был") : QStringLiteral("Последний разбор: ") + learnAt,
                      AppText::caption(), t.text3, _content, 0, QStringLiteral("learn-last")));
  if (_notes && _notes->learnError)
    col->addWidget(text(QStringLiteral("Ошибка разбора: ") + *_notes->learnError, AppText::caption(), t.red, _content, 0,
                        QStringLiteral("learn-error")));
  if (!old) return;
  // Focus inside the old content goes to the same control of the new one
  // first, so that hiding the old does not hand it elsewhere on the page.
  if (QWidget* focus = QApplication::focusWidget(); focus && old->isAncestorOf(focus)) {
    QWidget* named = focus;
    while (named != old && named->objectName().isEmpty()) named = named->parentWidget();
    QWidget* same = named == old ? nullptr : _content->findChild<QWidget*>(named->objectName());
    (same ? same : _content)->setFocus(Qt::OtherFocusReason);
  }
  old->hide();
  old->deleteLater();
}

settings::SubScreen* makeNotesPage(LearningSession session) {
  return new settings::SubScreen(QStringLiteral("Что я о вас знаю"), new AssistantNotesBody(std::move(session)));
}

}  // namespace assistant_settings

#include "assistant_settings/assistant_page.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "api/api.h"
#include "core/failure_kind.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "platform/outliving.h"
#include "platform/push.h"
#include "settings/notifications_page.h"
#include "settings_kit/tools_common.h"
#include "state/account_face.h"
#include "state/assistant_hub.h"
#include "state/machines_face.h"
#include "state/models_face.h"
#include "state/session_prefs.h"
#include "talk/talk_page.h"
#include "ui/kit/buttons.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"
#include "voice/speech_text.h"

namespace assistant_settings {

namespace {

QCoro::Task<> loadModelsOf(ModelsFace models) {
  if (!models.disposed()) co_await models.loadModels();
}

QCoro::Task<> loadMachinesOf(MachinesFace machines) {
  if (!machines.disposed()) co_await machines.loadMachines();
}

const char* keyName(AssistantPage::TextKey key) {
  switch (key) {
    case AssistantPage::TextKey::name: return "name";
    case AssistantPage::TextKey::persona: return "persona";
    case AssistantPage::TextKey::checklist: return "checklist";
  }
  return "name";
}

QString settingText(const AssistantSettings& s, AssistantPage::TextKey key) {
  switch (key) {
    case AssistantPage::TextKey::name: return s.name();
    case AssistantPage::TextKey::persona: return s.persona();
    case AssistantPage::TextKey::checklist: return s.dutyChecklist();
  }
  return {};
}

Json textPatch(AssistantPage::TextKey key, const QString& text) {
  const Json value = jsonValue(jsTrim(text));
  if (key == AssistantPage::TextKey::checklist) return Json{{"duty", Json{{"checklist", value}}}};
  return Json{{keyName(key), value}};
}

}  // namespace

AssistantPageSession AssistantPageSession::of(AppState& state) {
  const AccountFace account(state);
  const ModelsFace models(state);
  const MachinesFace machines(state);
  AssistantPageSession s;
  s.hub = [account]() -> AssistantHub* { return account.disposed() ? nullptr : account.assistant(); };
  s.api = [account] { return account.api(); };
  s.syncThread = [account](const Json& info) { account.syncAssistantThread(info); };
  s.say = [account](const QString& text, NoticeMark mark) { account.say(text, mark); };
  s.models = [models]() -> Json { return models.modelList(); };
  s.machines = [machines]() -> Json { return machines.machines(); };
  s.loadModels = [models] { return loadModelsOf(models); };
  s.loadMachines = [machines] { return loadMachinesOf(machines); };
  s.prefs = &sessionPrefs(state);
  return s;
}

AssistantPage::AssistantPage(AssistantPageSession session, int typingPauseMs, QWidget* parent, core::Clock* clock)
    : QWidget(parent),
      _session(std::move(session)),
      _pauseMs(typingPauseMs),
      _clock(clock ? clock : &core::systemClock()),
      _keyed(this) {
  setObjectName(QStringLiteral("assistant-page"));
  _column = new QVBoxLayout(this);
  _column->setContentsMargins(20, 12, 20, 24);
  _column->setSpacing(8);
  // The page is as tall as its blocks; the settings frame scrolls it.
  _column->setSizeConstraint(QLayout::SetMinimumSize);
  _pickTime = settings::NotificationsPage::pickTime();
  _askConsent = &talk::askLiveConsent;
  _makePlayer = [] { return std::make_unique<voice::SpeechPlayer>(); };
  if (_session.prefs) TaskLiveStatus::load(*_session.prefs);
  if (AssistantHub* hub = _hub()) {
    _listened = hub;
    _hubAlive = hub->lifetime();
    _listenToken = hub->listen([this] { _changed(); });
  }
  _fill();
  rebuild();
  QPointer<AssistantPage> self(this);
  _tasks.start([self] { return _load(self); });
  _tasks.start([self] { return _loadNotices(self); });
  _tasks.start([self] { return _loadMonitors(self); });
  if (_session.models && _session.models().empty() && _session.loadModels)
    _tasks.start([self] { return _modelsLoaded(self); });
  if (_session.machines && _session.machines().empty() && _session.loadMachines)
    _tasks.start([fn = _session.loadMachines] { return platform::quietly(fn()); });
}

QCoro::Task<> AssistantPage::_modelsLoaded(QPointer<AssistantPage> self) {
  // The model rows show the catalogue's labels once it is in.
  auto load = self->_session.loadModels;
  co_await platform::quietly(load());
  if (self) self->_scheduleRebuild();
}

AssistantPage::~AssistantPage() {
  if (_listened && _hubAlive && *_hubAlive) _listened->unlisten(_listenToken);
  _listened = nullptr;
  for (TextKey key : {TextKey::name, TextKey::persona, TextKey::checklist})
    if (_text(key).pending) _saveText(key);
  _tasks.clear();
}

AssistantHub* AssistantPage::_hub() const { return _session.hub ? _session.hub() : nullptr; }

AssistantPage::Text& AssistantPage::_text(TextKey key) {
  return key == TextKey::name ? _name : key == TextKey::persona ? _persona : _checklist;
}

const AssistantPage::Text& AssistantPage::_text(TextKey key) const {
  return key == TextKey::name ? _name : key == TextKey::persona ? _persona : _checklist;
}

AppTextField* AssistantPage::field(TextKey key) const { return _text(key).box.data(); }
bool AssistantPage::pendingText(TextKey key) const { return _text(key).pending; }

void AssistantPage::_changed() {
  // A dragged speed changes only its own line, which the drag updates.
  if (_speedOnly) return;
  _fill();
  _scheduleRebuild();
}

void AssistantPage::_fill() {
  AssistantHub* hub = _hub();
  if (!hub || !hub->info() || _filled) return;
  _filled = true;
  syncFields(*hub->info(), true);
}

void AssistantPage::syncFields(const AssistantInfo& info, bool force, QList<TextKey> forceKeys) {
  for (TextKey key : {TextKey::name, TextKey::persona, TextKey::checklist}) {
    Text& t = _text(key);
    const QString value = settingText(info.settings, key);
    const bool forced = force || forceKeys.contains(key);
    const bool focused = t.box && t.box->focused();
    if (t.text == value) continue;
    if (!forced && (focused || t.pending)) continue;
    if (forced) {
      t.pending = false;
      ++t.gen;
    }
    t.text = value;
    if (t.box) {
      _filling = true;
      t.box->setText(value);
      _filling = false;
    }
  }
}

void AssistantPage::_typed(TextKey key, const QString& text) {
  if (_filling) return;
  Text& t = _text(key);
  t.text = text;
  if (key == TextKey::name && t.box && !jsTrim(text).isEmpty()) t.box->setError(std::nullopt);
  t.pending = true;
  const quint64 gen = ++t.gen;
  _clock->later(_pauseMs, this, [this, key, gen] {
    if (_text(key).gen == gen && _text(key).pending) _saveText(key);
  });
}

void AssistantPage::_saveText(TextKey key) {
  Text& t = _text(key);
  t.pending = false;
  ++t.gen;
  // The server takes no empty name: say so at the field and keep the saved one.
  if (key == TextKey::name && jsTrim(t.text).isEmpty()) {
    if (t.box) t.box->setError(QStringLiteral("Имя — от 1 до 40 знаков"));
    return;
  }
  put(textPatch(key, t.text));
}

void AssistantPage::_say(const QString& text, NoticeMark mark) {
  if (_session.say) _session.say(text, mark);
}

// ---- Saving ----

std::shared_ptr<platform::Completion> AssistantPage::put(Json patch, std::optional<int> pause) {
  AssistantHub* hub = _hub();
  if (!hub || !hub->info()) return platform::Completion::done();
  if (!patch.is_object()) patch = Json::object();
  _error.reset();
  const AssistantInfo next = hub->info()->copyWith(hub->info()->settings.merged(patch));
  hub->set(next);
  if (_session.syncThread) _session.syncThread(next.toJson());
  _scheduleRebuild();
  AssistantHub::Saves& saves = hub->saves();
  ++saves.pending;
  auto before = saves.chain;
  saves.chain = platform::outlivingCompletion([&] {
    return _save(_session, hub->lifetime(), hub, std::move(before), std::move(patch), pause, QPointer(this));
  });
  return saves.chain;
}

QCoro::Task<> AssistantPage::_save(AssistantPageSession session, std::shared_ptr<const bool> alive, AssistantHub* hub,
                                   std::shared_ptr<platform::Completion> before, Json patch, std::optional<int> pause,
                                   QPointer<AssistantPage> page) {
  co_await before->settle();
  if (!*alive) co_return;
  std::optional<AssistantInfo> answer;
  std::exception_ptr error;
  try {
    auto sent = hub->client().put(patch, pause);
    answer = co_await std::move(sent);
  } catch (...) {
    error = std::current_exception();
  }
  if (!*alive) co_return;
  if (!error) {
    if (hub->saves().pending == 1 && answer) {
      hub->set(*answer);
      if (session.syncThread) session.syncThread(answer->toJson());
    }
  } else {
    if (page) {
      page->_error = assistantError(error);
      page->_scheduleRebuild();
    }
    co_await hub->load();
    if (!*alive) co_return;
    if (page && hub->info()) {
      QList<TextKey> keys;
      if (patch.contains("name")) keys << TextKey::name;
      if (patch.contains("persona")) keys << TextKey::persona;
      if (const Json* duty = jsonFind(patch, "duty"); duty && duty->is_object() && duty->contains("checklist"))
        keys << TextKey::checklist;
      page->syncFields(*hub->info(), false, keys);
    }
    if (hub->info() && session.syncThread) session.syncThread(hub->info()->toJson());
  }
  --hub->saves().pending;
}

// ---- Loading ----

QCoro::Task<> AssistantPage::load() {
  QPointer<AssistantPage> self(this);
  co_await _load(self);
}

bool AssistantPage::missingSelectedModel(const AssistantSettings& s, const Json& models) {
  QSet<QString> ids;
  if (models.is_array())
    for (const Json& m : models) ids.insert(m.is_object() ? jsonMemberText(m, "id") : QString());
  QList<std::optional<QString>> candidates{s.chatModel(), s.voiceModel(), s.workerModel(),
                                           s.triageModel(), s.digestModel(), s.learnModel()};
  for (const char* role : {"check_model", "guard_model", "facts_model", "dream_model", "podcast_model"}) {
    const Json* v = jsonFind(s.raw, role);
    candidates << (v && v->is_string() ? std::optional<QString>(jsonQString(*v)) : std::optional<QString>());
  }
  for (const auto& c : candidates)
    if (c && !c->isEmpty() && *c != QLatin1String("auto") && !ids.contains(*c)) return true;
  return false;
}

QCoro::Task<> AssistantPage::_load(QPointer<AssistantPage> self) {
  if (!self || !self->_session.api || !self->_session.api()) co_return;
  AssistantHub* hub = self->_hub();
  if (!hub) co_return;
  auto alive = hub->lifetime();
  AssistantPageSession session = self->_session;
  std::optional<AssistantInfo> info;
  try {
    auto got = hub->client().get();
    info = co_await std::move(got);
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    if (!*alive) co_return;
    if (isAssistantDisabled(error)) {
      hub->markDisabled();
    } else if (self && !hub->info()) {
      self->_error = assistantError(error);
      self->_scheduleRebuild();
    }
    co_return;
  }
  if (!*alive) co_return;
  hub->set(info);
  if (info) {
    if (session.syncThread) session.syncThread(info->toJson());
    if (self && session.models && session.loadModels && missingSelectedModel(info->settings, session.models()))
      self->_tasks.start([load = session.loadModels] { return platform::quietly(load()); });
  }
  if (self) {
    self->_unsupported = !info;
    self->_scheduleRebuild();
  }
}

AssistantPage::Shown AssistantPage::shown() const {
  const AssistantHub* hub = _hub();
  if (hub && hub->info()) return Shown::shown;
  if (hub && hub->disabled()) return Shown::disabled;
  if (_unsupported) return Shown::unsupported;
  if (_error) return Shown::failed;
  return Shown::loading;
}

// ---- Building ----

void AssistantPage::_scheduleRebuild() {
  if (_rebuildQueued) return;
  _rebuildQueued = true;
  QMetaObject::invokeMethod(this, [this] {
    if (_rebuildQueued) rebuild();
  }, Qt::QueuedConnection);
}

QWidget* AssistantPage::_block(const QString& key, const QString& signature, const std::function<QWidget*()>& make) {
  auto it = _signatures.find(key);
  const bool same = it != _signatures.end() && *it == signature;
  if (!same) {
    // A block whose values changed is made anew; the others are kept as they are.
    for (QWidget* old : findChildren<QWidget*>(key, Qt::FindDirectChildrenOnly)) delete old;
    _signatures[key] = signature;
  }
  return _keyed.child<QWidget>(key, [&] { return make(); });
}

void AssistantPage::rebuild() {
  _rebuildQueued = false;
  ++_builds;
  // Focus inside a block that is made anew moves to the same control of the
  // new block: the nearest named widget around it, then its kind of control.
  QPointer<QWidget> focused = QApplication::focusWidget();
  QString focusBlock, focusNamed;
  const char* focusKind = nullptr;
  if (focused && isAncestorOf(focused)) {
    focusKind = focused->metaObject()->className();
    for (QWidget* w = focused; w && w != this; w = w->parentWidget()) {
      if (focusNamed.isEmpty() && !w->objectName().isEmpty()) focusNamed = w->objectName();
      if (w->parentWidget() == this && _signatures.contains(w->objectName())) focusBlock = w->objectName();
    }
  }
  _keyed.begin();
  const AssistantHub* hub = _hub();
  const Shown state = shown();
  const AppTokens& t = AppTokens::of(this);
  const auto centred = [&](const QString& key, const QString& text, bool retry) {
    return _block(key, text, [this, text, retry, &t]() -> QWidget* {
      auto* box = new QWidget(this);
      auto* col = new QVBoxLayout(box);
      col->setContentsMargins(0, 80, 0, 0);
      col->setSpacing(16);
      auto* label = new KitLabel(text, AppText::body(), t.text2, 0, box);
      label->setAlignment(Qt::AlignHCenter);
      col->addWidget(label);
      if (retry) {
        QPointer<AssistantPage> self(this);
        auto* again = new AppButton(QStringLiteral("Повторить"), [self] {
          if (!self) return;
          self->_error.reset();
          self->_scheduleRebuild();
          self->_tasks.start([self] { return _load(self); });
        }, AppButtonKind::secondary, AppButtonSize::lg, box);
        again->setObjectName(QStringLiteral("assistant-retry"));
        col->addWidget(again, 0, Qt::AlignHCenter);
      }
      return box;
    });
  };
  switch (state) {
    case Shown::disabled:
      centred(QStringLiteral("assistant-disabled"), QStringLiteral("Помощник выключен администратором"), false);
      break;
    case Shown::loading:
      _block(QStringLiteral("assistant-loading"), QString(), [this] { return static_cast<QWidget*>(new settings::ListSkeleton(4, this)); });
      break;
    case Shown::unsupported:
      centred(QStringLiteral("assistant-unsupported"), QStringLiteral("Этот сервер ещё не умеет работать с помощником"),
              true);
      break;
    case Shown::failed:
      centred(QStringLiteral("assistant-load-error"), failureLine(FailureKind::loadFailed, *_error),
              true);
      break;
    case Shown::shown:
      _buildShown(*hub->info());
      break;
  }
  const QList<QWidget*> blocks = _keyed.end();
  for (auto it = _signatures.begin(); it != _signatures.end();) {
    const QString& key = it.key();
    const bool kept = std::any_of(blocks.begin(), blocks.end(), [&](QWidget* w) { return w->objectName() == key; });
    it = kept ? std::next(it) : _signatures.erase(it);
  }
  // Kept blocks keep their places: only new or moved ones go into the column.
  int at = 0;
  for (QWidget* w : blocks) {
    QLayoutItem* item = _column->itemAt(at);
    if (!item || item->widget() != w) {
      if (const int old = _column->indexOf(w); old >= 0) delete _column->takeAt(old);
      _column->insertWidget(at, w);
    }
    if (w->isHidden()) w->show();
    ++at;
  }
  // After the blocks, only the closing stretch.
  while (_column->count() > at + 1 || (_column->count() == at + 1 && !_column->itemAt(at)->spacerItem()))
    delete _column->takeAt(_column->count() - 1);
  if (_column->count() == at) _column->addStretch(1);
  if (!focused && !focusBlock.isEmpty()) _refocus(focusBlock, focusNamed, focusKind);
}

void AssistantPage::_refocus(const QString& block, const QString& named, const char* kind) {
  QWidget* box = findChild<QWidget*>(block, Qt::FindDirectChildrenOnly);
  if (!box) return;
  QWidget* around = box->objectName() == named ? box : box->findChild<QWidget*>(named);
  if (!around) around = box;
  QList<QWidget*> candidates{around};
  candidates += around->findChildren<QWidget*>();
  for (QWidget* w : candidates)
    if (qstrcmp(w->metaObject()->className(), kind) == 0 && (w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(this)) {
      w->setFocus(Qt::OtherFocusReason);
      return;
    }
}

}  // namespace assistant_settings

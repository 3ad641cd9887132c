#include "reply_extras/pins.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "api/api.h"
#include "api/api_error.h"
#include "api/rich_state_api.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "forms/checklist.h"
#include "platform/async.h"
#include "reply/reply_registry.h"
#include "reply/rich_blocks.h"
#include "reply/rich_elements.h"
#include "reply/rich_hash.h"
#include "state/files_face.h"
#include "ui/blocks/block_pane.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/tokens/app_tokens.h"

VELMORA_LOG_AREA("velmora.magic")

namespace reply_extras {

std::optional<QString> pinShortName(const QString& kind) {
  if (kind == QStringLiteral("velmora-html")) return QStringLiteral("html");
  if (kind == QStringLiteral("velmora-ui")) return QStringLiteral("ui");
  if (kind == QStringLiteral("velmora-view")) return QStringLiteral("view");
  if (kind == QStringLiteral("velmora-checklist")) return QStringLiteral("checklist");
  return std::nullopt;
}

std::optional<QString> pinKeyOf(const QString& kind, const QString& body) {
  const auto name = pinShortName(kind);
  if (!name) return std::nullopt;
  if (*name == QStringLiteral("checklist")) {
    auto list = forms::ChecklistBlock::parse(body);
    if (!list) return std::nullopt;
    return list->key();
  }
  const Json parsed = jsonParseOrDiscarded(body);
  if (!parsed.is_object()) return std::nullopt;
  if (*name == QStringLiteral("html")) {
    const QString html = jsonText(parsed, "html");
    if (jsTrim(html).isEmpty()) return std::nullopt;
    return QStringLiteral("html#") + fnv1a32Hex(html);
  }
  if (parsed.empty()) return std::nullopt;
  return *name + u'#' + fnv1a32Hex(body);
}

QString pinTitleOf(const QString& body) {
  const Json parsed = jsonParseOrDiscarded(body);
  if (!parsed.is_object()) return {};
  const QString title = jsTrim(jsonText(parsed, "title"));
  return title.left(120);
}

std::optional<RichPin> RichPin::parse(const Json& e) {
  if (!e.is_object()) return std::nullopt;
  auto thread = jsonString(e, "thread_id"), message = jsonString(e, "message_id"), block = jsonString(e, "block"),
       kind = jsonString(e, "kind"), code = jsonString(e, "code");
  if (!thread || !message || !block || !kind || !code || !pinShortName(*kind)) return std::nullopt;
  return RichPin{*thread, *message, *block, *kind, jsonString(e, "title").value_or(QString()), *code};
}

QCoro::Task<std::vector<RichPin>> fetchPins(std::shared_ptr<Api> api) {
  std::vector<RichPin> out;
  if (!api) co_return out;
  Json answer;
  try {
    auto asking = api->call(QStringLiteral("GET"), QStringLiteral("/v1/rich/pins"));
    answer = co_await std::move(asking);
  } catch (const ApiError& e) {
    if (e.status == 404) co_return out;
    throw;
  }
  const Json* pins = jsonFind(answer, "pins");
  if (!pins || !pins->is_array()) co_return out;
  for (const Json& e : *pins)
    if (auto pin = RichPin::parse(e)) out.push_back(std::move(*pin));
  co_return out;
}

// ---- The toggle ------------------------------------------------------------------------

namespace {

// The pin key when the block may be pinned from here.
std::optional<QString> pinKeyHere(const feed::RichBlockContext& env, const QString& kind, const QString& body) {
  const auto key = pinKeyOf(kind, body);
  if (!key || env.live || env.snapshot || !env.api) return std::nullopt;
  if (!env.threadId || env.threadId->isEmpty() || !env.messageId || env.messageId->isEmpty()) return std::nullopt;
  return key;
}

bool pinnedIn(const feed::RichBlockContext& env, const QString& key) {
  return RichStateApi::of(env.api).peek(*env.threadId, *env.messageId, pinStateKey(key)).has_value();
}

// Pins or unpins; holds only copies, so it may outlive the toggle that asked.
QCoro::Task<> togglePin(feed::RichBlockContext env, QString key, QString title) {
  RichStateApi& store = RichStateApi::of(env.api);
  const bool was = pinnedIn(env, key);
  std::optional<Json> state;
  if (!was) state = title.isEmpty() ? Json::object() : Json{{"title", title.toStdString()}};
  auto writing = store.change(*env.threadId, *env.messageId, pinStateKey(key), state);
  auto flushing = store.flush();
  co_await std::move(flushing);
  const bool ok = co_await std::move(writing);
  if (!env.say) co_return;
  if (ok) env.say(was ? QStringLiteral("Откреплено") : QStringLiteral("Закреплено в «Моих виджетах»"), {});
  else env.say(QStringLiteral("Не удалось ") + (was ? QStringLiteral("открепить") : QStringLiteral("закрепить")), FailureKind::other);
}

}  // namespace

feed::BlockPtr pinAction(const feed::RichBlockContext& env, const QString& kind, const QString& body) {
  const auto key = pinKeyHere(env, kind, body);
  return key ? std::make_shared<PinButtonBlock>(env, *key, pinTitleOf(body)) : nullptr;
}

PinToggleButton* pinToggleWidget(const feed::RichBlockContext& env, const QString& kind, const QString& body,
                                 QWidget* parent) {
  const auto key = pinKeyHere(env, kind, body);
  return key ? new PinToggleButton(env, *key, pinTitleOf(body), parent) : nullptr;
}

PinButtonBlock::PinButtonBlock(feed::RichBlockContext env, QString key, QString title)
    : _env(std::move(env)), _key(std::move(key)), _title(std::move(title)) {
  RichStateApi& store = RichStateApi::of(_env.api);
  _watch = QObject::connect(&store, &RichStateApi::changed, &store, [this] { markDirty(false); });
  platform::outliving([&] { return store.load(*_env.threadId); });
}

PinButtonBlock::~PinButtonBlock() { QObject::disconnect(_watch); }

bool PinButtonBlock::pinned() const { return pinnedIn(_env, _key); }

QCoro::Task<> PinButtonBlock::toggle() { return togglePin(_env, _key, _title); }

PinToggleButton::PinToggleButton(feed::RichBlockContext env, QString key, QString title, QWidget* parent)
    : AppIconButton(QStringLiteral("pin"), {}, QStringLiteral("Закрепить"), parent), _env(std::move(env)),
      _key(std::move(key)), _title(std::move(title)) {
  setObjectName(QStringLiteral("pin|") + _key);
  setOnPressed([this] { platform::outliving([&] { return toggle(); }); });
  RichStateApi& store = RichStateApi::of(_env.api);
  connect(&store, &RichStateApi::changed, this, [this] { _sync(); });
  platform::outliving([&] { return store.load(*_env.threadId); });
  _sync();
}

bool PinToggleButton::pinned() const { return pinnedIn(_env, _key); }

QCoro::Task<> PinToggleButton::toggle() { return togglePin(_env, _key, _title); }

void PinToggleButton::_sync() {
  const bool on = pinned();
  setIcon(on ? QStringLiteral("pin-off") : QStringLiteral("pin"));
  setTooltip(on ? QStringLiteral("Открепить") : QStringLiteral("Закрепить"));
}

void PinButtonBlock::paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const {
  notePainted(env);
  const AppTokens& t = env.tokens ? *env.tokens : AppTokens::light();
  const QRectF box(at + QPointF(5, 5), QSizeF(18, 18));
  const bool hover = env.hoverKey == hitKey();
  LucideIcon::paint(p, box, LucideIcon::pathOf(pinned() ? QStringLiteral("pin-off") : QStringLiteral("pin")),
                    hover ? t.text : t.text3, 1.75);
}

std::optional<feed::Hit> PinButtonBlock::hitTest(QPointF point) const {
  if (!QRectF(QPointF(0, 0), lastSize()).contains(point)) return std::nullopt;
  feed::Hit hit;
  hit.key = hitKey();
  hit.tooltip = pinned() ? QStringLiteral("Открепить") : QStringLiteral("Закрепить");
  hit.rect = QRectF(QPointF(0, 0), lastSize());
  std::weak_ptr<const feed::Block> weak = weak_from_this();
  hit.press = [weak](QPoint, QRect) {
    if (auto self = std::const_pointer_cast<feed::Block>(weak.lock()))
      platform::outliving([&] { return static_cast<PinButtonBlock*>(self.get())->toggle(); });
  };
  return hit;
}

// ---- The page --------------------------------------------------------------------------

MyWidgetsScreen::MyWidgetsScreen(feed::RichBlockContext env, OpenChat openChat, std::function<void()> onClose,
                                 QWidget* parent)
    : QWidget(parent), _env(std::move(env)), _openChat(std::move(openChat)), _onClose(std::move(onClose)) {
  setObjectName(QStringLiteral("my-widgets"));
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, AppTokens::of(this).bg);
  setPalette(pal);
  const AppTokens& t = AppTokens::of(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* header = new QHBoxLayout();
  header->setContentsMargins(16, 10, 10, 10);
  header->addWidget(new KitLabel(QStringLiteral("Мои виджеты"), rich::richTitle(), t.text, 1, this), 1);
  QPointer<MyWidgetsScreen> self(this);
  header->addWidget(new AppIconButton(QStringLiteral("x"), [self] {
    if (self && self->_onClose) self->_onClose();
  }, QStringLiteral("Закрыть"), this));
  column->addLayout(header);
  auto* line = new QWidget(this);
  line->setFixedHeight(1);
  line->setAutoFillBackground(true);
  QPalette lp = line->palette();
  lp.setColor(QPalette::Window, t.border);
  line->setPalette(lp);
  column->addWidget(line);
  auto* holder = new QWidget(this);
  _body = new QVBoxLayout(holder);
  _body->setContentsMargins(0, 0, 0, 0);
  column->addWidget(holder, 1);
  reload();
}

feed::RichBlockContext MyWidgetsScreen::envOf(const RichPin& pin) const {
  feed::RichBlockContext env;
  env.api = _env.api;
  env.projectId = _env.projectId;
  env.openLink = _env.openLink;
  env.say = _env.say;
  env.saveBytes = _env.saveBytes;
  env.appState = _env.appState;
  env.wiring = _env.wiring;
  env.threadId = pin.threadId;
  env.messageId = pin.messageId;
  env.turnId = QStringLiteral("pin|") + pin.messageId;
  return env;
}

void MyWidgetsScreen::reload() {
  _failed = false;
  const quint64 gen = ++_gen;
  _pins.reset();
  _rebuild();
  auto run = [](QPointer<MyWidgetsScreen> self, std::shared_ptr<Api> api, quint64 gen) -> QCoro::Task<> {
    std::optional<std::vector<RichPin>> pins;
    try {
      auto asking = fetchPins(api);
      pins = co_await std::move(asking);
    } catch (...) {
      logDropped(lcArea(), "the pin list");
    }
    if (!self || gen != self->_gen) co_return;
    self->_pins = std::move(pins);
    self->_failed = !self->_pins;
    self->_rebuild();
  };
  _tasks.start([&] { return run(QPointer<MyWidgetsScreen>(this), _env.api, gen); });
}

QCoro::Task<> MyWidgetsScreen::unpin(RichPin pin) {
  if (!_env.api) co_return;
  QPointer<MyWidgetsScreen> self(this);
  RichStateApi& store = RichStateApi::of(_env.api);
  const auto say = _env.say;
  auto writing = store.change(pin.threadId, pin.messageId, pinStateKey(pin.block), std::nullopt);
  auto flushing = store.flush();
  co_await std::move(flushing);
  const bool ok = co_await std::move(writing);
  if (ok && self && self->_pins) {
    std::erase_if(*self->_pins, [&](const RichPin& p) { return p.messageId == pin.messageId && p.block == pin.block; });
    self->_rebuild();
  }
  if (!say) co_return;
  if (ok)
    say(QStringLiteral("Откреплено"), {});
  else
    say(QStringLiteral("Не удалось открепить"), FailureKind::other);
}

namespace {

QWidget* plate(QWidget* parent, const QString& icon, const QString& title, const QString& text, QWidget* button) {
  const AppTokens& t = AppTokens::of(parent);
  auto* box = new QWidget(parent);
  box->setObjectName(QStringLiteral("my-widgets-plate"));
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(32, 32, 32, 32);
  col->addStretch(1);
  auto* mark = new LucideIcon(icon, 32, box);
  mark->setIconSize(32);
  mark->setColor(t.text3);
  col->addWidget(mark, 0, Qt::AlignHCenter);
  col->addSpacing(12);
  auto* head = new KitLabel(title, rich::richTitle(), t.text, 0, box);
  head->setObjectName(QStringLiteral("my-widgets-plate-title"));
  head->setAlignment(Qt::AlignHCenter);
  col->addWidget(head);
  col->addSpacing(6);
  auto* body = new KitLabel(text, rich::richBody(), t.text2, 0, box);
  body->setAlignment(Qt::AlignHCenter);
  col->addWidget(body);
  if (button) {
    col->addSpacing(16);
    button->setParent(box);
    col->addWidget(button, 0, Qt::AlignHCenter);
  }
  col->addStretch(1);
  return box;
}

}  // namespace

void MyWidgetsScreen::_rebuild() {
  while (QLayoutItem* item = _body->takeAt(0)) {
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
  QWidget* holder = _body->parentWidget();
  const AppTokens& t = AppTokens::of(this);
  QPointer<MyWidgetsScreen> self(this);
  if (_failed) {
    auto* retry = new AppButton(QStringLiteral("Повторить"), [self] {
      if (self) self->reload();
    }, AppButtonKind::primary, AppButtonSize::lg);
    _body->addWidget(plate(holder, QStringLiteral("cloud"), QStringLiteral("Не удалось загрузить"),
                           QStringLiteral("Проверьте соединение и попробуйте ещё раз."), retry));
  } else if (!_pins) {
    auto* loading = new KitLabel(QStringLiteral("Загружаю…"), rich::richBody(), t.text3, 1, holder);
    loading->setObjectName(QStringLiteral("my-widgets-loading"));
    loading->setAlignment(Qt::AlignCenter);
    _body->addWidget(loading, 1);
  } else if (_pins->empty()) {
    _body->addWidget(plate(holder, QStringLiteral("pin"), QStringLiteral("Пока пусто"),
                           QStringLiteral("Закрепите виджет, расчёт, экран или чек-лист из ответа — он появится "
                                          "здесь."),
                           nullptr));
  } else {
    auto* scroll = new QScrollArea(holder);
    scroll->setObjectName(QStringLiteral("my-widgets-list"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* list = new QWidget(scroll);
    auto* col = new QVBoxLayout(list);
    col->setContentsMargins(16, 12, 16, 24);
    col->setSpacing(12);
    for (const RichPin& pin : *_pins) {
      auto* card = new QWidget(list);
      card->setObjectName(QStringLiteral("pin-card|") + pin.messageId + u'|' + pin.block);
      auto* c = new QVBoxLayout(card);
      c->setContentsMargins(4, 8, 4, 8);
      auto* head = new QHBoxLayout();
      const rich::RichBlockKind* kind = rich::richBlockKind(pin.kind);
      auto* icon = new LucideIcon(kind && !kind->icon.isEmpty() ? kind->icon : QStringLiteral("pin"), 16, card);
      icon->setIconSize(16);
      icon->setColor(t.text3);
      head->addWidget(icon);
      head->addSpacing(8);
      head->addWidget(new KitLabel(pin.title.isEmpty() ? QStringLiteral("Без названия") : pin.title,
                                   rich::richLabel(), t.text2, 1, card),
                      1);
      const RichPin copy = pin;
      head->addWidget(new AppIconButton(QStringLiteral("message-square"), [self, copy] {
        if (self && self->_openChat) self->_openChat(copy.threadId, copy.messageId);
      }, QStringLiteral("Открыть чат"), card));
      head->addWidget(new AppIconButton(QStringLiteral("pin-off"), [self, copy] {
        if (self) platform::outliving([&] { return self->unpin(copy); });
      }, QStringLiteral("Открепить"), card));
      c->addLayout(head);
      feed::BlockPtr block;
      if (kind) {
        try {
          const feed::RichBlockContext env = envOf(pin);
          block = rich::kindBuilder(*kind, env)(md::BuildContext{&t, 1}, env, pin.code);
        } catch (...) {
          logDropped(lcArea(), "a pinned block");
        }
      }
      if (block) {
        auto* pane = new feed::BlockPane(block, card);
        pane->setObjectName(QStringLiteral("pin-block"));
        c->addWidget(pane);
      }
      col->addWidget(card);
    }
    col->addStretch(1);
    scroll->setWidget(list);
    _body->addWidget(scroll);
  }
  Q_EMIT changed();
}

QCoro::Task<> showMyWidgets(QPointer<QWidget> context, feed::RichBlockContext env) {
  if (!context) co_return;
  QWidget* window = context->window();
  auto closed = std::make_shared<platform::Latch>();
  auto shown = std::make_shared<QPointer<MyWidgetsScreen>>();
  auto close = [closed, shown] {
    if (*shown) (*shown)->deleteLater();
    closed->set();
  };
  const FilesFace state(env.appState);
  auto open = [close, state](const QString& chatId, const QString& messageId) {
    close();
    platform::outliving([&] { return state.openChatAt(chatId, messageId); });
  };
  auto* screen = new MyWidgetsScreen(std::move(env), open, close, window);
  *shown = screen;
  screen->setGeometry(window->rect());
  screen->show();
  screen->raise();
  QObject::connect(screen, &QObject::destroyed, [closed] { closed->set(); });
  co_await closed->wait();
}

}  // namespace reply_extras

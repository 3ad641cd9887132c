#include "talk/talk_page.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "api/api.h"
#include "api/assistant_api.h"
#include "api/rich_api.h"
#include "api/terminal_socket.h"
#include "avatar/assistant_avatar.h"
#include "core/failures.h"
#include "platform/async.h"
#include "platform/outliving.h"
#include "platform/prefs.h"
#include "state/assistant_hub.h"
#include "talk/live_sheet.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/lucide.h"
#include "ui/kit/pressable.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/tokens/app_tokens.h"
#include "voice/speech_text.h"

VELMORA_LOG_AREA("velmora.talk")

namespace talk {

namespace {

struct ProviderRow {
  const char* id;
  const char* label;
};
constexpr ProviderRow kProviders[] = {{"gemini", "Gemini 4 Live"}, {"openai", "ChatGPT"}, {"xai", "Grok"}};

QString providerLabel(const QString& id) {
  for (const auto& p : kProviders)
    if (id == QLatin1String(p.id)) return QString::fromUtf8(p.label);
  return QStringLiteral("Gemini 4 Live");
}

QString normalProvider(const std::optional<QString>& id) {
  for (const auto& p : kProviders)
    if (id == QLatin1String(p.id)) return *id;
  return QStringLiteral("gemini");
}

bool classicReason(const QString& r) {
  static const QStringList list = {QStringLiteral("no_key"),  QStringLiteral("consent"),
                                   QStringLiteral("disabled"), QStringLiteral("limit"),
                                   QStringLiteral("unsupported"), QStringLiteral("subscription_denied"),
                                   QStringLiteral("no_output")};
  return list.contains(r);
}

}  // namespace

// A round control: the circle with its icon and the label under it.
class RoundButton final : public Pressable {
 public:
  explicit RoundButton(QWidget* parent) : Pressable(parent) {
    setButton(true);
    setRadius(34);
  }
  void set(const QString& icon, const QString& label, const QColor& fill, const QColor& ink,
           std::function<void()> action) {
    _icon = icon;
    _label = label;
    _fill = fill;
    _ink = ink;
    _active = bool(action);
    setSemanticLabel(label);
    setOnTap(std::move(action));
    update();
  }
  const QString& label() const { return _label; }
  const QString& icon() const { return _icon; }
  bool active() const { return _active; }

 protected:
  QSize contentSize() const override { return {kSide + 16, kSide + 8 + int(lineHeightOf(AppText::caption())) + 2}; }
  void paintContent(QPainter& p) override {
    const QRect r = contentRect();
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(_active ? 1.0 : 0.5);
    const QRectF circle(r.center().x() - kSide / 2.0, r.top(), kSide, kSide);
    p.setPen(Qt::NoPen);
    p.setBrush(_fill);
    p.drawEllipse(circle);
    const qreal icon = kSide >= 64 ? 28 : 24;
    LucideIcon::paint(p, QRectF(circle.center().x() - icon / 2, circle.center().y() - icon / 2, icon, icon),
                      LucideIcon::pathOf(_icon), _ink, 1.75);
    p.setOpacity(1);
    drawLine(p, _label, AppText::caption(), QRectF(r.left(), circle.bottom() + 8, r.width(), lineHeightOf(AppText::caption())),
             Qt::AlignHCenter, AppTokens::of(this).text2);
  }

 private:
  static constexpr int kSide = 68;
  QString _icon, _label;
  QColor _fill, _ink;
  bool _active = false;
};

namespace {

// The transient notice at the bottom of the page.
class NoticePill final : public QWidget {
 public:
  explicit NoticePill(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("talk-notice"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
  }
  void setText(const QString& text) {
    _text = text;
    const qreal w = std::min<qreal>(textWidth(this, text, AppText::body()) + 32, 560);
    _laid = layText(text, AppText::body(), w - 32, 3);
    resize(int(w), int(_laid.size.height()) + 20);
    update();
  }
  const QString& text() const { return _text; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const AppTokens& t = AppTokens::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(t.inverse);
    p.drawRoundedRect(QRectF(rect()), 12, 12);
    drawText(p, _laid, QRectF(16, 10, width() - 32, height() - 20), Qt::AlignHCenter, t.onInverse);
  }

 private:
  QString _text;
  LaidText _laid;
};

// The talk area takes a tap anywhere that no control takes.
class TapArea final : public QWidget {
 public:
  TapArea(std::function<void()> onTap, QWidget* parent) : QWidget(parent), _onTap(std::move(onTap)) {
    setObjectName(QStringLiteral("talk-area"));
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && _onTap) _onTap();
  }

 private:
  std::function<void()> _onTap;
};

}  // namespace

QString liveCaption(LivePhase phase, const std::optional<QString>& endReason) {
  switch (phase) {
    case LivePhase::connecting:
      return QStringLiteral("Соединяю");
    case LivePhase::listening:
      return QStringLiteral("Слушаю");
    case LivePhase::thinking:
      return QStringLiteral("Думаю");
    case LivePhase::speaking:
      return QStringLiteral("Говорю");
    case LivePhase::ended:
      if (endReason == QLatin1String("replaced")) return QStringLiteral("Разговор открыт на другом устройстве");
      if (endReason == QLatin1String("idle")) return QStringLiteral("Долго не слышу вас — разговор закончен");
      if (endReason == QLatin1String("max")) return QStringLiteral("Время разговора вышло");
      return QStringLiteral("Разговор закончен");
    case LivePhase::denied:
      return QStringLiteral("Нет доступа к микрофону");
    case LivePhase::fellBack:
      return QStringLiteral("Обычный голос");
  }
  return {};
}

QString liveSocketAddress(const QString& server, const QString& ticket, const QString& lang, int rate) {
  QString base = server;
  if (const auto i = base.indexOf(QLatin1String("https://")); i >= 0)
    base.replace(i, 8, QStringLiteral("wss://"));
  if (const auto i = base.indexOf(QLatin1String("http://")); i >= 0) base.replace(i, 7, QStringLiteral("ws://"));
  const auto q = [](const QString& v) { return QString::fromLatin1(QUrl::toPercentEncoding(v)); };
  return base + QStringLiteral("/v1/assistant/live/socket?ticket=") + q(ticket) + QStringLiteral("&lang=") + q(lang) +
         QStringLiteral("&rate=") + QString::number(rate);
}

QCoro::Task<bool> askLiveConsent(QWidget* context) {
  co_return co_await AppDialog::confirm(
      context,
      QStringLiteral("Голос, разговор и последние сообщения из чата помощника будут передаваться выбранному "
                     "голосовому провайдеру (Gemini, ChatGPT или Grok). Коды подтверждения скрываются, пароли и "
                     "ключи туда не отправляются."),
      QStringLiteral("Согласен"), QStringLiteral("Живой голос"), QStringLiteral("Не сейчас"));
}

TalkPageDeps TalkPageDeps::system() {
  TalkPageDeps d;
  d.liveStatus = [](const TalkFace& talk) -> QCoro::Task<std::optional<LiveStatus>> {
    AssistantApi api(talk.api());
    co_return co_await api.live();
  };
  d.makeLive = [](const TalkFace& talk) {
    std::shared_ptr<Api> api = talk.api();
    return std::make_unique<LiveController>(
        [api]() -> QCoro::Task<QString> {
          AssistantApi client(api);
          co_return co_await client.liveTicket();
        },
        [api, talk](QString ticket, int rate) -> QCoro::Task<std::shared_ptr<TerminalSocket>> {
          const QString lang = talk.speechLang();
          // The address carries the ticket: it goes nowhere else.
          const QByteArray url = liveSocketAddress(api->server, ticket, lang, rate).toUtf8();
          auto connecting = connectTerminalSocket(url, net::HttpHeaders());
          co_return co_await std::move(connecting);
        });
  };
  d.makeClassic = [](const TalkFace& talk) {
    std::shared_ptr<Api> api = talk.api();
    const AssistantHub* hub = talk.assistant();
    const std::optional<AssistantInfo> info = hub ? hub->info() : std::nullopt;
    const QString voiceId = info ? info->settings.voice() : QStringLiteral("auto");
    const double speed = info ? info->settings.voiceSpeed() : 1.0;
    auto player = std::make_shared<voice::SpeechPlayer>();
    TalkInputs in;
    in.hear = [api](QByteArray audio, QString lang, QString type) -> QCoro::Task<QString> {
      AssistantApi client(api);
      Heard h = co_await client.hear(std::move(audio), std::move(lang), std::move(type));
      co_return QString(h.text);
    };
    in.say = [api](QString id, QString text) -> QCoro::Task<QString> {
      AssistantApi client(api);
      Said s = co_await client.say(std::move(id), std::move(text));
      co_return QString(s.turnId);
    };
    in.events = [api](QString turnId) { return api->turnEvents(turnId); };
    in.lang = talk.speechLang();
    in.play = [player](QByteArray audio) { return player->play(std::move(audio)); };
    in.stopPlaying = [player] { return player->stop(); };
    in.speak = [api, voiceId, speed](QString text) -> QCoro::Task<QByteArray> {
      co_return co_await RichApi::of(api).speech(std::move(text), voiceId, speed);
    };
    return std::make_unique<TalkController>(std::move(in));
  };
  return d;
}

QCoro::Task<> TalkPage::open(QWidget* context, TalkFace talk) {
  if (!context) co_return;
  AppModalBuilder builder = [talk](AppModalHost* host) -> QWidget* {
    if (!talk) return new QWidget(host);
    auto* page = new TalkPage(talk, TalkPageDeps::system(), host, host);
    page->setFocus();
    return page;
  };
  auto showing = showAppPage<bool>(context, std::move(builder), QStringLiteral("talk"));
  co_await std::move(showing);
}

TalkPage::TalkPage(TalkFace talk, TalkPageDeps deps, AppModalHost* host, QWidget* parent)
    : QWidget(parent), _talk(std::move(talk)), _deps(std::move(deps)), _host(host) {
  setObjectName(QStringLiteral("talk-page"));
  setFocusPolicy(Qt::StrongFocus);
  _level = new AvatarLevel(this);
  const AppTokens& t = AppTokens::of(this);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(16, 12, 16, 20);
  root->setSpacing(8);

  _top = new QWidget(this);
  auto* top = new QVBoxLayout(_top);
  top->setContentsMargins(0, 0, 0, 0);
  auto* bar = new QHBoxLayout;
  bar->addStretch(1);
  _settings = new AppIconButton(QStringLiteral("sliders-horizontal"), [this] { _openLiveSettings(); },
                                QStringLiteral("Настройки живого голоса"), _top);
  _settings->setObjectName(QStringLiteral("talk-settings"));
  bar->addWidget(_settings);
  top->addLayout(bar);
  auto* chips = new QWidget(_top);
  chips->setObjectName(QStringLiteral("talk-provider-chips"));
  auto* chipRow = new QHBoxLayout(chips);
  chipRow->setContentsMargins(0, 0, 0, 0);
  chipRow->addStretch(1);
  for (const auto& p : kProviders) {
    const QString id = QString::fromLatin1(p.id);
    auto* chip = new AppChip(QString::fromUtf8(p.label), false, {}, chips);
    chip->setObjectName(QStringLiteral("talk-provider-") + id);
    chipRow->addWidget(chip);
    _chips.emplace_back(id, chip);
  }
  chipRow->addStretch(1);
  top->addWidget(chips);
  root->addWidget(_top);

  _area = new TapArea([this] { tapArea(); }, this);
  auto* areaLayout = new QVBoxLayout(_area);
  areaLayout->setContentsMargins(0, 0, 0, 0);
  _scroll = new QScrollArea(_area);
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setWidgetResizable(true);
  _scroll->setAttribute(Qt::WA_TransparentForMouseEvents, false);
  _scroll->viewport()->setAutoFillBackground(false);
  _scroll->setStyleSheet(QStringLiteral("background: transparent"));
  areaLayout->addWidget(_scroll);
  _column = new QWidget;
  _column->setAttribute(Qt::WA_TransparentForMouseEvents, false);
  auto* col = new QVBoxLayout(_column);
  col->setContentsMargins(0, 8, 0, 16);
  col->setSpacing(6);
  col->addStretch(1);
  _avatar = new AssistantAvatar(160, _column);
  _avatar->setObjectName(QStringLiteral("talk-avatar"));
  _avatar->setLevel(_level);
  col->addWidget(_avatar, 0, Qt::AlignHCenter);
  auto label = [&](const char* key, const TextStyle& style, const QColor& color) {
    auto* l = new KitLabel(QString(), style, color, 0, _column);
    l->setObjectName(QString::fromLatin1(key));
    l->setAlignment(Qt::AlignHCenter);
    col->addWidget(l);
    return l;
  };
  _name = label("talk-name", AppText::title(), t.text);
  _caption = label("talk-caption", AppText::body(), t.text2);
  _mode = label("talk-mode", AppText::caption(), t.text4);
  _hint = label("talk-hint", AppText::caption(), t.text3);
  _error = label("talk-error", AppText::body(), t.red);
  _reconnect = new AppButton(QStringLiteral("Подключить снова"), [this] { _tasks.start([this] { return again(); }); },
                             AppButtonKind::primary, AppButtonSize::lg, _column);
  _reconnect->setObjectName(QStringLiteral("talk-reconnect"));
  col->addWidget(_reconnect, 0, Qt::AlignHCenter);
  _typeInstead = new AppButton(QStringLiteral("Написать сообщение"), [this] { platform::outliving([&] { return closePage(); }); },
                               AppButtonKind::primary, AppButtonSize::lg, _column);
  _typeInstead->setObjectName(QStringLiteral("talk-type"));
  col->addWidget(_typeInstead, 0, Qt::AlignHCenter);
  // Nothing to open on this platform: the action only returns.
  _systemSettings = new AppButton(QStringLiteral("Открыть настройки системы"), [] {}, AppButtonKind::secondary,
                                  AppButtonSize::lg, _column);
  col->addWidget(_systemSettings, 0, Qt::AlignHCenter);
  _gap = new QWidget(_column);
  _gap->setFixedHeight(8);
  col->addWidget(_gap);
  // The transcripts scroll by themselves while the area is tall enough.
  _textScroll = new QScrollArea(_column);
  _textScroll->setFrameShape(QFrame::NoFrame);
  _textScroll->setWidgetResizable(true);
  _textScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _textScroll->viewport()->setAutoFillBackground(false);
  auto* texts = new QWidget;
  auto* textCol = new QVBoxLayout(texts);
  textCol->setContentsMargins(0, 0, 0, 0);
  textCol->setSpacing(12);
  auto textLabel = [&](const char* key, const TextStyle& style, const QColor& color) {
    auto* l = new KitLabel(QString(), style, color, 0, texts);
    l->setObjectName(QString::fromLatin1(key));
    l->setAlignment(Qt::AlignHCenter);
    textCol->addWidget(l);
    return l;
  };
  _heard = textLabel("talk-heard", AppText::body(), t.text3);
  _reply = textLabel("talk-reply", AppText::bodyL(), t.text);
  textCol->addStretch(1);
  _textScroll->setWidget(texts);
  col->addWidget(_textScroll);
  col->addStretch(1);
  _scroll->setWidget(_column);
  root->addWidget(_area, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  _main = new RoundButton(this);
  _main->setObjectName(QStringLiteral("talk-mic"));
  _end = new RoundButton(this);
  _end->setObjectName(QStringLiteral("talk-close"));
  _notice = new NoticePill(this);
  _noticeTimer = new QTimer(this);
  _noticeTimer->setSingleShot(true);
  connect(_noticeTimer, &QTimer::timeout, _notice, &QWidget::hide);
  buttons->addWidget(_main);
  buttons->addSpacing(40);
  buttons->addWidget(_end);
  buttons->addStretch(1);
  root->addLayout(buttons);

  const AssistantHub* hub = _talk.assistant();
  const std::optional<AssistantInfo> info = hub ? hub->info() : std::nullopt;
  if (info && info->settings.liveProvider() != QLatin1String("auto")) _liveProvider = info->settings.liveProvider();
  _c = _deps.makeClassic ? _deps.makeClassic(_talk) : nullptr;
  if (_c)
    connect(_c.get(), &TalkController::changed, this, [this] {
      if (!isLive()) _level->set(_c->level());
      _rebuild();
    });
  _rebuild();
  _tasks.start([this] { return _begin(); });
}

TalkPage::~TalkPage() {
  _leave();
  *_alive = false;
  ++_generation;
  _retryTimer.reset();
  if (_live) {
    _live->disconnect(this);
    _live->dispose();
    _live.reset();
  }
  if (_c) {
    _c->disconnect(this);
    _c->dispose();
    _c.reset();
  }
}

void TalkPage::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), AppTokens::of(this).bg); }

void TalkPage::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  _layoutArea();
  _placeNotice();
}

void TalkPage::_showNotice(const QString& text) {
  auto* pill = static_cast<NoticePill*>(_notice);
  pill->setText(text);
  _placeNotice();
  pill->show();
  pill->raise();
  _noticeTimer->start(kNoticeShown);
}

QString TalkPage::notice() const {
  return _notice && !_notice->isHidden() ? static_cast<NoticePill*>(_notice)->text() : QString();
}

void TalkPage::_placeNotice() {
  if (!_notice || !_main) return;
  _notice->move((width() - _notice->width()) / 2, std::max(0, _main->y() - _notice->height() - 12));
}

bool TalkPage::isLive() const {
  return !_classic && _live && (_live->phase() != LivePhase::fellBack || _failed || _retryTimer);
}

QCoro::Task<> TalkPage::_begin() {
  auto alive = _alive;
  const int gen = ++_generation;
  _connecting = true;
  _failed = false;
  _rebuild();
  std::optional<LiveStatus> status;
  if (_talk && _deps.liveStatus) status = co_await _deps.liveStatus(_talk);
  if (!*alive || gen != _generation || !_talk) co_return;
  if (status && !status->available && status->reason == QLatin1String("consent")) {
    status = co_await _askConsent(status);
    if (!*alive || gen != _generation || !_talk) co_return;
  }
  if (status && status->available && _deps.makeLive) {
    if (!status->provider.isEmpty()) _liveProvider = status->provider;
    _live = _deps.makeLive(_talk);
    connect(_live.get(), &LiveController::changed, this, [this] { _syncLive(); });
    _connecting = false;
    _rebuild();
    platform::outliving([&] { return _live->start(); });  // the controller owns its session
    co_return;
  }
  _connecting = false;
  _startClassic();
  _rebuild();
}

QCoro::Task<std::optional<LiveStatus>> TalkPage::_askConsent(std::optional<LiveStatus> status) {
  auto alive = _alive;
  platform::Prefs* store = _talk.prefs();
  if (!store) co_return status;
  platform::Prefs& prefs = *store;
  if (prefs.getBool(QString::fromLatin1(kAskedKey)).value_or(false)) co_return status;
  prefs.setBool(QString::fromLatin1(kAskedKey), true);
  bool yes = false;
  if (_deps.askConsent) yes = co_await _deps.askConsent(this);
  if (!*alive || !yes || !_talk) co_return status;
  std::optional<LiveStatus> renewed;
  try {
    AssistantApi api(_talk.api());
    Json patch{{"live_voice", true}};
    (void)co_await api.put(std::move(patch));
    if (!*alive || !_talk) co_return status;
    if (_deps.liveStatus) renewed = co_await _deps.liveStatus(_talk);
  } catch (...) {
    logDropped(lcArea(), "switching live voice on");
  }
  if (renewed) co_return renewed;
  co_return status;
}

void TalkPage::_startClassic() {
  if (_classic) return;
  _classic = true;
  if (_c) platform::outliving([&] { return _c->start(); });  // the controller owns its session
}

void TalkPage::_syncLive() {
  if (!_live || !*_alive) return;
  LiveController& s = *_live;
  if (s.provider() && !s.provider()->isEmpty()) _liveProvider = s.provider();
  if (!s.providerError()) {
    _shownError.reset();
  } else if (s.providerError() != _shownError) {
    _shownError = s.providerError();
    _showNotice(*_shownError);
  }
  if (s.phase() == LivePhase::listening && _retries > 0) _retries = 0;
  if (s.phase() == LivePhase::fellBack) {
    _level->set(0.0);
    const QString reason = s.fallbackReason().value_or(QString());
    if (classicReason(reason)) {
      if (reason == QLatin1String("subscription_denied"))
        _showNotice(QStringLiteral("xAI не пустил подписку в живой голос — нужен ключ API xAI"));
      if (reason == QLatin1String("no_output"))
        _showNotice(QStringLiteral("Не найден вывод звука — живой голос недоступен, включён обычный голос"));
      if (reason == QLatin1String("no_key"))
        _showNotice(QStringLiteral("Для живого голоса добавьте ключ Google AI Studio (Gemini) в Настройках → "
                                   "Интеграции, или подключите ChatGPT / xAI"));
      _startClassic();
    } else if (reason == QLatin1String("no_mic")) {
      _liveMicMissing = true;
    } else if (reason == QLatin1String("provider")) {
      if (_retries > 0) {
        _failed = true;
      } else {
        ++_retries;
        std::weak_ptr<bool> weak = _alive;
        _retryTimer = _deps.clock->after(kRetryDelay, [this, weak] {
          auto alive = weak.lock();
          if (!alive || !*alive) return;
          _retryTimer.reset();
          _tasks.start([this] { return again(false); });
        });
      }
    } else {
      _failed = true;
    }
  } else {
    _level->set(s.level());
  }
  _rebuild();
}

QCoro::Task<> TalkPage::again(bool resetRetries) {
  auto alive = _alive;
  const int gen = ++_generation;
  _retryTimer.reset();
  _liveMicMissing = false;
  if (resetRetries) {
    _retries = 0;
    _failed = false;
  }
  if (auto session = std::move(_live)) {
    session->disconnect(this);
    co_await session->close();
    session->dispose();
  }
  if (!*alive) co_return;
  _rebuild();
  if (gen == _generation) co_await _begin();
}

QCoro::Task<> TalkPage::switchLiveProvider(QString id) {
  auto alive = _alive;
  AssistantHub* hubOf = _talk.assistant();
  if (!hubOf) co_return;
  AssistantHub& hub = *hubOf;
  const std::optional<AssistantInfo> former = hub.info();
  const std::optional<QString> formerProvider = _liveProvider;
  _liveProvider = id;
  _rebuild();
  if (former) hub.set(former->copyWith(former->settings.merged(Json{{"live_provider", jsonValue(id)}})));
  const TalkFace session = _talk;
  std::weak_ptr<bool> weak = _alive;
  platform::outlivingCall([](TalkFace session, std::weak_ptr<bool> weak, TalkPage* page, QString id,
                       std::optional<AssistantInfo> former, std::optional<QString> formerProvider) -> QCoro::Task<> {
    if (!session) co_return;
    try {
      AssistantApi api(session.api());
      Json patch{{"live_provider", jsonValue(id)}};
      AssistantInfo saved = co_await api.put(std::move(patch));
      if (AssistantHub* saveTo = session.assistant()) saveTo->set(std::move(saved));
    } catch (...) {
      logDropped(lcArea(), "saving the live provider");
      if (AssistantHub* back = session.assistant(); back && former) back->set(*former);
      auto alive = weak.lock();
      if (alive && *alive && (!page->_live || !page->_live->provider())) {
        page->_liveProvider = formerProvider;
        page->_rebuild();
      }
    }
  }, session, weak, this, id, former, formerProvider);
  if (_live && !_live->finished()) co_await _live->switchProvider(id);
}

void TalkPage::_openLiveSettings() {
  if (!_talk) return;
  QPointer<TalkPage> self(this);
  LiveSheetInputs in;
  in.talk = _talk;
  in.currentLive = [self]() -> LiveController* { return self ? self->_live.get() : nullptr; };
  in.pageProvider = _liveProvider;
  in.onRestart = [self]() -> QCoro::Task<> {
    // Classic talk is final: a restart after a fallback changes nothing.
    if (self && !self->_classic) co_await self->again(true);
  };
  platform::outliving([&] { return showLiveSettings(this, std::move(in)); });
}

QString TalkPage::_heardText() const {
  if (isLive()) return _live->heard();
  return _c ? _c->heard() : QString();
}

QString TalkPage::_replyText() const {
  if (isLive()) return _live->said();
  return _c ? _c->reply() : QString();
}

QString TalkPage::_shownProvider() const {
  if (_live && _live->pendingProvider()) return normalProvider(_live->pendingProvider());
  if (_live && _live->provider()) return normalProvider(_live->provider());
  return normalProvider(_liveProvider);
}

bool TalkPage::micMissing() const {
  if (_liveMicMissing) return true;
  return !isLive() && _c && _c->phase() == TalkPhase::failed && _c->micMissing();
}

QString TalkPage::caption() const {
  if (_connecting || _retryTimer) return QStringLiteral("Соединяю");
  if (micMissing()) return QStringLiteral("Микрофон не найден");
  if (!isLive()) {
    if (!_c) return {};
    switch (_c->phase()) {
      case TalkPhase::idle:
        return QStringLiteral("Нажмите, чтобы начать");
      case TalkPhase::listening:
        return QStringLiteral("Слушаю");
      case TalkPhase::recognizing:
        return QStringLiteral("Распознаю");
      case TalkPhase::thinking:
        return QStringLiteral("Думаю");
      case TalkPhase::speaking:
        return QStringLiteral("Говорю");
      case TalkPhase::denied:
        return QStringLiteral("Нет доступа к микрофону");
      case TalkPhase::failed:
        return QStringLiteral("Не получилось");
    }
    return {};
  }
  if (_failed) return QStringLiteral("Не удалось подключить живой голос");
  if (_live->waiting() && _live->phase() == LivePhase::thinking && _live->waitText()) return *_live->waitText();
  return liveCaption(_live->phase(), _live->endReason());
}

QString TalkPage::hint() const {
  if (_connecting || _retryTimer) return {};
  if (micMissing()) return QStringLiteral("Подключите микрофон и нажмите ещё раз, или напишите сообщение");
  if (!isLive()) {
    switch (_c ? _c->phase() : TalkPhase::idle) {
      case TalkPhase::listening:
        return QStringLiteral("Говорите; нажмите, чтобы закончить фразу сразу");
      case TalkPhase::thinking:
      case TalkPhase::speaking:
        return QStringLiteral("Нажмите, чтобы перебить");
      case TalkPhase::denied:
        return QStringLiteral("Разрешите микрофон для Velmora в настройках системы и нажмите ещё раз");
      case TalkPhase::failed:
        return QStringLiteral("Нажмите, чтобы продолжить");
      default:
        return {};
    }
  }
  if (_failed) return QStringLiteral("Проверьте интернет и попробуйте подключиться снова");
  if (_live->taskText() && !_live->taskText()->isEmpty()) return *_live->taskText();
  switch (_live->phase()) {
    case LivePhase::listening:
      return QStringLiteral("Микрофон слушает постоянно — говорите свободно");
    case LivePhase::thinking:
    case LivePhase::speaking:
      return QStringLiteral("Можно перебить просто голосом или касанием экрана");
    case LivePhase::denied:
      return QStringLiteral("Разрешите микрофон для Velmora в настройках системы");
    case LivePhase::ended:
      return QStringLiteral("Нажмите, чтобы продолжить разговор");
    default:
      return {};
  }
}

QString TalkPage::modeLine() const {
  if (_connecting) return {};
  if (isLive()) return QStringLiteral("Живой голос · ") + providerLabel(_shownProvider());
  return QStringLiteral("Обычный голос");
}

void TalkPage::tapArea() {
  if (_connecting || _retryTimer) return;
  if (_liveMicMissing) {
    _tasks.start([this] { return again(); });
    return;
  }
  if (isLive()) {
    if (_failed || _live->phase() == LivePhase::ended) {
      _tasks.start([this] { return again(); });
    } else if (_live->phase() == LivePhase::speaking || _live->phase() == LivePhase::thinking) {
      platform::outliving([&] { return _live->tap(); });
    }
    return;
  }
  if (_c && _c->phase() != TalkPhase::recognizing) platform::outliving([&] { return _c->tap(); });
}

void TalkPage::pressMain() {
  if (_main->active()) {
    // The same action the round button runs.
    if (isLive()) {
      if (!_live->finished())
        _live->setMuted(!_live->muted());
      else if (_live->phase() == LivePhase::ended || _failed)
        _tasks.start([this] { return again(); });
    } else if (_c && !_connecting && _c->phase() != TalkPhase::recognizing) {
      platform::outliving([&] { return _c->tap(); });
    }
  }
}

QCoro::Task<> TalkPage::closePage() {
  auto alive = _alive;
  ++_generation;
  _retryTimer.reset();
  _closing = true;
  if (_live) co_await _live->close();
  if (!*alive) co_return;
  if (_c) co_await _c->close();
  if (!*alive) co_return;
  _refreshThreadOnExit();
  if (_host) _host->close(QVariant(true));
}

void TalkPage::_leave() {
  _retryTimer.reset();
  if (_live && !_live->closed()) platform::outliving([&] { return _live->close(); });
  if (_c) platform::outliving([&] { return _c->close(); });
  _refreshThreadOnExit();
}

void TalkPage::_refreshThreadOnExit() {
  if (_left) return;
  _left = true;
  if (!_classic) return;
  platform::outliving([&] { return _talk.reopenChat(); });
}

void TalkPage::_layoutArea() {
  if (!_avatar || !_area) return;
  const int w = _area->width(), h = _area->height();
  const qreal side = std::min(std::clamp(qreal(w - 32), 64.0, 200.0), std::clamp(0.32 * h, 96.0, 200.0));
  if (std::abs(_avatar->side() - side) > 0.5) _avatar->setSize(side);
  // Compact: everything scrolls together; else only the transcripts do.
  // Both stay anchored at their bottom.
  const bool compact = h < 420 || AppTextScale::of(this) > 1.35;
  const bool texts = !_heard->isHidden() || !_reply->isHidden();
  _textScroll->setVisible(texts);
  _gap->setFixedHeight(texts ? 16 : 8);
  if (compact) {
    _textScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _textScroll->setMaximumHeight(QWIDGETSIZE_MAX);
    _textScroll->setMinimumHeight(_textScroll->widget()->heightForWidth(std::max(1, _area->width())) + 16);
  } else {
    _textScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    const int fixed = _column->sizeHint().height() - _textScroll->sizeHint().height();
    _textScroll->setMinimumHeight(0);
    _textScroll->setMaximumHeight(std::max(80, h - fixed - 16));
  }
  QTimer::singleShot(0, this, [self = QPointer<TalkPage>(this)] {
    if (!self) return;
    for (QScrollArea* s : {self->_scroll, self->_textScroll})
      if (QScrollBar* bar = s->verticalScrollBar()) bar->setValue(bar->maximum());
  });
}

void TalkPage::_rebuild() {
  if (!_talk) return;
  const AppTokens& t = AppTokens::of(this);
  const bool live = isLive();
  _top->setVisible(live);
  const QString shown = _shownProvider();
  const bool chipsOn = _live && !_live->finished() && !_live->pendingProvider();
  for (auto& [id, chip] : _chips) {
    chip->setSelected(id == shown);
    if (chipsOn)
      chip->setOnTap([this, id = id] { platform::outliving([&] { return switchLiveProvider(id); }); });
    else
      chip->setOnTap({});
  }
  const std::optional<AssistantInfo>& info = _talk.assistant()->info();
  _name->setText(info ? info->settings.name() : QStringLiteral("Помощник"));
  _caption->setText(caption());
  _mode->setText(modeLine());
  _mode->setVisible(!_connecting);
  const QString h = hint();
  _hint->setText(h);
  _hint->setVisible(!h.isEmpty());

  // The mood.
  AvatarMood mood = AvatarMood::idle;
  if (live) {
    if (_failed)
      mood = AvatarMood::idle;
    else if (_retryTimer)
      mood = AvatarMood::thinking;
    else
      switch (_live->phase()) {
        case LivePhase::listening:
          mood = AvatarMood::listening;
          break;
        case LivePhase::thinking:
        case LivePhase::connecting:
          mood = AvatarMood::thinking;
          break;
        case LivePhase::speaking:
          mood = AvatarMood::speaking;
          break;
        default:
          break;
      }
  } else if (_c) {
    switch (_c->phase()) {
      case TalkPhase::listening:
        mood = AvatarMood::listening;
        break;
      case TalkPhase::recognizing:
      case TalkPhase::thinking:
        mood = AvatarMood::thinking;
        break;
      case TalkPhase::speaking:
        mood = AvatarMood::speaking;
        break;
      default:
        break;
    }
  }
  if (_connecting) mood = AvatarMood::thinking;
  _avatar->setMood(mood);

  // The problem block.
  const bool classicDenied = !live && _c && _c->phase() == TalkPhase::denied;
  const bool liveDenied = live && _live->phase() == LivePhase::denied;
  const QString error = !live && _c && _c->error() && !micMissing() ? *_c->error() : QString();
  _error->setText(error);
  _error->setVisible(!error.isEmpty());
  _reconnect->setVisible(live && _failed);
  _typeInstead->setVisible(micMissing());
  _systemSettings->setVisible(classicDenied || liveDenied);

  const QString heard = _heardText(), reply = voice::plainSpeech(_replyText());
  _heard->setText(heard);
  _heard->setVisible(!heard.isEmpty());
  _reply->setText(reply);
  _reply->setVisible(!reply.isEmpty());

  // The main control.
  const QColor neutral = t.card;
  if (live) {
    const bool muted = _live->muted();
    std::function<void()> action;
    if (!_live->finished())
      action = [this, muted] {
        if (_live) _live->setMuted(!muted);
      };
    else if (_live->phase() == LivePhase::ended || _failed)
      action = [this] { _tasks.start([this] { return again(); }); };
    if (muted)
      _main->set(QStringLiteral("mic-off"), QStringLiteral("Включить"), t.redTint, t.red, std::move(action));
    else
      _main->set(QStringLiteral("mic"), QStringLiteral("Микрофон"), neutral, t.text, std::move(action));
  } else {
    const TalkPhase phase = _c ? _c->phase() : TalkPhase::idle;
    auto tap = [this] {
      if (_c) platform::outliving([&] { return _c->tap(); });
    };
    const bool off = _connecting || !_c;
    if (phase == TalkPhase::listening)
      _main->set(QStringLiteral("mic"), QStringLiteral("Готово"), t.accent, t.onAccent, off ? nullptr : std::function<void()>(tap));
    else if (phase == TalkPhase::thinking || phase == TalkPhase::speaking)
      _main->set(QStringLiteral("pause"), QStringLiteral("Перебить"), neutral, t.text, off ? nullptr : std::function<void()>(tap));
    else if (phase == TalkPhase::recognizing)
      _main->set(QStringLiteral("mic"), QStringLiteral("Слушать"), neutral, t.text, {});
    else
      _main->set(QStringLiteral("mic"), QStringLiteral("Слушать"), neutral, t.text, off ? nullptr : std::function<void()>(tap));
  }
  _end->set(QStringLiteral("x"), QStringLiteral("Завершить"), t.red, t.onAccent,
            [this] { platform::outliving([&] { return closePage(); }); });
  _layoutArea();
}

}  // namespace talk

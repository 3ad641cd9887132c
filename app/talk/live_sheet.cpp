#include "talk/live_sheet.h"

#include <QHBoxLayout>
#include <QSlider>
#include <QVBoxLayout>
#include <cmath>

#include "api/assistant_api.h"
#include "api/assistant_info.h"
#include "core/failures.h"
#include "platform/async.h"
#include "state/assistant_hub.h"
#include "talk/live_controller.h"
#include "ui/kit/controls.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/lucide.h"
#include "ui/kit/pressable.h"
#include "ui/kit/sheet.h"
#include "ui/kit/wrap_layout.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

VELMORA_LOG_AREA("velmora.talk")

namespace talk {

namespace {

const QStringList kProviders = {QStringLiteral("gemini"), QStringLiteral("openai"), QStringLiteral("xai")};

bool isProvider(const std::optional<QString>& id) { return id && kProviders.contains(*id); }

}  // namespace

QString speedLabel(double x) {
  QString s = QString::number(x, 'f', 2);
  while (s.contains(u'.') && s.endsWith(u'0')) s.chop(1);
  if (s.endsWith(u'.')) s.chop(1);
  s.replace(u'.', u',');
  return s + QStringLiteral("×");
}

double roundSpeed(double x) { return std::clamp(std::round(x * 20) / 20, 0.8, 1.5); }

LiveSheet::LiveSheet(LiveSheetInputs in, QWidget* parent) : QWidget(parent), _in(std::move(in)) {
  setObjectName(QStringLiteral("live-sheet"));
  const AssistantInfo* info = _info();
  _provider = info ? info->settings.liveProvider() : QStringLiteral("auto");
  _voiceId = info ? info->settings.liveVoiceFor(activeProvider()) : QStringLiteral("auto");
  _style = info ? info->settings.liveStyle() : QStringLiteral("friend");
  _speed = std::clamp(info ? info->settings.voiceSpeed() : 1.0, 0.8, 1.5);
  _column = new QVBoxLayout(this);
  _column->setContentsMargins(16, 4, 16, 16);
  _rebuild();
}

LiveSheet::~LiveSheet() { *_alive = false; }

const AssistantInfo* LiveSheet::_info() const {
  const AssistantHub* hub = _in.talk.assistant();
  if (!hub) return nullptr;
  const auto& info = hub->info();
  return info ? &*info : nullptr;
}

QString LiveSheet::activeProvider() const {
  if (isProvider(_provider)) return _provider;
  LiveController* live = _in.currentLive ? _in.currentLive() : nullptr;
  std::optional<QString> p = live ? live->provider() : std::nullopt;
  if (!p || p->isEmpty()) p = _in.pageProvider;
  if (isProvider(p)) return *p;
  if (const AssistantInfo* info = _info())
    for (const auto& o : info->liveProviders)
      if (o.ready) {
        if (isProvider(o.id)) return o.id;
        break;
      }
  return QStringLiteral("gemini");
}

void LiveSheet::_applyOptimistic(const Json& patch) {
  AssistantHub* hub = _in.talk.assistant();
  if (!hub) return;
  if (const auto& info = hub->info()) hub->set(info->copyWith(info->settings.merged(patch)));
}

QCoro::Task<> LiveSheet::_put(Json patch, std::optional<AssistantInfo> fallback) {
  if (!_in.talk) return []() -> QCoro::Task<> { co_return; }();
  return [](TalkFace session, std::weak_ptr<bool> weak, LiveSheet* sheet, Json patch,
            std::optional<AssistantInfo> fallback) -> QCoro::Task<> {
    try {
      AssistantApi api(session.api());
      AssistantInfo saved = co_await api.put(std::move(patch));
      if (AssistantHub* hub = session.assistant()) hub->set(std::move(saved));
    } catch (const std::exception&) {
      logDropped(lcArea(), "saving a live voice setting");
      AssistantHub* hub = session.assistant();
      if (!fallback || !hub) co_return;
      hub->set(*fallback);
      auto alive = weak.lock();
      if (!alive || !*alive) co_return;
      sheet->_provider = fallback->settings.liveProvider();
      sheet->_voiceId = fallback->settings.liveVoiceId();
      sheet->_style = fallback->settings.liveStyle();
      sheet->_speed = std::clamp(fallback->settings.voiceSpeed(), 0.8, 1.5);
      sheet->_rebuild();
    }
  }(_in.talk, _alive, this, std::move(patch), std::move(fallback));
}

QCoro::Task<> LiveSheet::selectProvider(QString id) {
  if (_provider == id || _switching || !_in.talk) co_return;
  auto alive = _alive;
  const std::optional<AssistantInfo> former = _in.talk.assistant()->info();
  _provider = id;
  _switching = true;
  _applyOptimistic(Json{{"live_provider", jsonValue(id)}});
  const AssistantInfo* info = _info();
  _voiceId = info ? info->settings.liveVoiceFor(activeProvider()) : QStringLiteral("auto");
  _rebuild();
  // The new session asks the server for its provider: the save comes first.
  auto saving = _put(Json{{"live_provider", jsonValue(id)}}, former);
  co_await std::move(saving);
  if (!*alive) co_return;
  if (_in.onRestart) {
    auto restart = _in.onRestart;
    auto restarting = restart();
    co_await std::move(restarting);
  }
  if (!*alive) co_return;
  _switching = false;
  _rebuild();
}

void LiveSheet::selectStyle(const QString& id) {
  if (!_in.talk) return;
  const std::optional<AssistantInfo> former = _in.talk.assistant()->info();
  _style = id;
  _applyOptimistic(Json{{"live_style", jsonValue(id)}});
  if (LiveController* live = _in.currentLive ? _in.currentLive() : nullptr) live->configure(std::nullopt, id, std::nullopt);
  platform::outliving([&] { return _put(Json{{"live_style", jsonValue(id)}}, former); });
  _rebuild();
}

void LiveSheet::selectVoice(const QString& id) {
  if (!_in.talk) return;
  const std::optional<AssistantInfo> former = _in.talk.assistant()->info();
  const QString provider = activeProvider();
  Json voices = Json::object();
  for (const QString& p : kProviders)
    voices[p.toStdString()] = jsonValue(former ? former->settings.liveVoiceFor(p) : QStringLiteral("auto"));
  voices[provider.toStdString()] = jsonValue(id);
  _voiceId = id;
  const Json patch{{"live_voices", voices}, {"live_voice_id", jsonValue(id)}};
  _applyOptimistic(patch);
  if (LiveController* live = _in.currentLive ? _in.currentLive() : nullptr) live->configure(id, std::nullopt, std::nullopt);
  platform::outliving([&] { return _put(patch, former); });
  _rebuild();
}

void LiveSheet::dragSpeed(double value) {
  _speed = roundSpeed(value);
  _applyOptimistic(Json{{"voice_speed", _speed}});
  if (_speedText) _speedText->setText(speedLabel(_speed));
}

void LiveSheet::releaseSpeed() {
  _speed = roundSpeed(_speed);
  if (LiveController* live = _in.currentLive ? _in.currentLive() : nullptr)
    live->configure(std::nullopt, std::nullopt, _speed);
  platform::outliving([&] { return _put(Json{{"voice_speed", _speed}}, std::nullopt); });
}

void LiveSheet::_rebuild() {
  // The slider stays (it may be held); the rest is made anew.
  const AppTokens& t = AppTokens::of(this);
  if (_slider) _slider->setParent(this);
  if (_content) {
    _content->hide();
    _content->deleteLater();
  }
  _content = new QWidget(this);
  auto* col = new QVBoxLayout(_content);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(8);
  auto label = [&](const QString& text, const TextStyle& style, const QColor& color) {
    auto* l = new KitLabel(text, style, color, 0, _content);
    col->addWidget(l);
    return l;
  };
  label(QStringLiteral("Модель"), AppText::label(), t.text2);
  auto* providers = new QWidget(_content);
  providers->setObjectName(QStringLiteral("live-sheet-provider"));
  auto* prow = new QHBoxLayout(providers);
  prow->setContentsMargins(0, 0, 0, 0);
  const std::vector<std::pair<QString, QString>> chips = {{QStringLiteral("auto"), QStringLiteral("Авто")},
                                                          {QStringLiteral("gemini"), QStringLiteral("Gemini 4 Live")},
                                                          {QStringLiteral("openai"), QStringLiteral("ChatGPT")},
                                                          {QStringLiteral("xai"), QStringLiteral("Grok")}};
  for (const auto& [id, text] : chips) {
    std::function<void()> tap;
    if (!_switching) tap = [this, id = id] { platform::outliving([&] { return selectProvider(id); }); };
    auto* chip = new AppChip(text, _provider == id, tap, providers);
    chip->setObjectName(QStringLiteral("live-provider-") + id);
    prow->addWidget(chip);
  }
  prow->addStretch(1);
  col->addWidget(providers);

  const AssistantInfo* info = _info();
  QStringList ready;
  for (const QString& p : kProviders) {
    std::optional<bool> r;
    if (info) {
      for (const auto& o : info->liveProviders)
        if (o.id == p) r = o.ready;
      if (!r && p == QLatin1String("gemini")) r = info->geminiReady;
      if (!r && p == QLatin1String("xai")) r = info->xaiReady;
    }
    if (r) ready << liveProviderName(p) + QStringLiteral(": ") + (*r ? QStringLiteral("подключён") : QStringLiteral("не подключён"));
  }
  if (!ready.isEmpty()) label(ready.join(QStringLiteral(" · ")), AppText::caption(), t.text3);

  label(QStringLiteral("Манера общения"), AppText::label(), t.text2);
  auto* styles = new QWidget(_content);
  styles->setObjectName(QStringLiteral("live-sheet-style"));
  auto* srow = new WrapLayout(styles, 8, 8);
  const std::vector<LiveStyleOption>& list =
      info && !info->liveStyles.empty() ? info->liveStyles : defaultLiveStyles();
  for (const auto& s : list) {
    auto* chip = new AppChip(s.label, _style == s.id, [this, id = s.id] { selectStyle(id); }, styles);
    chip->setObjectName(QStringLiteral("live-style-") + s.id);
    srow->addWidget(chip);
  }
  col->addWidget(styles);

  auto* speedRow = new QHBoxLayout;
  speedRow->addWidget(new KitLabel(QStringLiteral("Скорость речи"), AppText::label(), t.text2, 1, _content), 1);
  _speedText = new KitLabel(speedLabel(_speed), AppText::label(), t.text, 1, _content);
  _speedText->setObjectName(QStringLiteral("live-sheet-speed-text"));
  _speedText->setMinimumWidth(int(textWidth(this, QStringLiteral("0,00×"), AppText::label())) + 4);
  _speedText->setAlignment(Qt::AlignRight);
  speedRow->addWidget(_speedText);
  col->addLayout(speedRow);
  if (!_slider) {
    _slider = new QSlider(Qt::Horizontal, this);
    _slider->setObjectName(QStringLiteral("live-sheet-speed"));
    _slider->setRange(0, 14);
    connect(_slider, &QSlider::valueChanged, this, [this](int v) { dragSpeed(0.8 + v * 0.05); });
    connect(_slider, &QSlider::sliderReleased, this, [this] { releaseSpeed(); });
  }
  {
    const QSignalBlocker quiet(_slider);
    _slider->setValue(int(std::lround((_speed - 0.8) / 0.05)));
  }
  _slider->setParent(_content);
  col->addWidget(_slider);
  _slider->show();

  const QString active = activeProvider();
  label(QStringLiteral("Голос (") + liveProviderName(active) + QStringLiteral(")"), AppText::label(), t.text2);
  auto* voices = new QWidget(_content);
  voices->setObjectName(QStringLiteral("live-sheet-voice"));
  auto* vcol = new QVBoxLayout(voices);
  vcol->setContentsMargins(0, 0, 0, 0);
  std::vector<LiveVoiceOption> rows = {{QStringLiteral("auto"), QStringLiteral("Авто"), {}, QStringLiteral("Подбирается автоматически")}};
  std::vector<LiveVoiceOption> own = info ? info->liveVoicesOf(active) : std::vector<LiveVoiceOption>{};
  if (own.empty())
    for (const auto& [p, v] : defaultLiveVoices())
      if (p == active) own = v;
  rows.insert(rows.end(), own.begin(), own.end());
  for (const auto& v : rows) {
    auto* row = new Pressable(voices);
    row->setObjectName(QStringLiteral("live-voice-") + v.id);
    row->setSemanticLabel(v.label);
    row->setOnTap([this, id = v.id] { selectVoice(id); });
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(8, 6, 8, 6);
    auto* texts = new QVBoxLayout;
    texts->addWidget(new KitLabel(v.label, AppText::body(), t.text, 1, row));
    if (!v.note.isEmpty()) texts->addWidget(new KitLabel(v.note, AppText::caption(), t.text3, 2, row));
    line->addLayout(texts, 1);
    if (_voiceId == v.id) {
      auto* check = new LucideIcon(QStringLiteral("check"), 18, row);
      check->setColor(t.accent);
      line->addWidget(check);
    }
    vcol->addWidget(row);
  }
  col->addWidget(voices);
  _column->addWidget(_content);
}

QCoro::Task<> showLiveSettings(QWidget* context, LiveSheetInputs in) {
  if (!context) co_return;
  AppModalBuilder builder = [in = std::move(in)](AppModalHost* host) -> QWidget* { return new LiveSheet(in, host); };
  AppSheetOptions options;
  options.title = QStringLiteral("Настройки живого голоса");
  options.closable = true;
  auto showing = showAppSheet<bool>(context, std::move(builder), options);
  co_await std::move(showing);
}

}  // namespace talk

// The page's voice section: live voice with its providers, voices and style,
// the speech voice, listening language and speed, and the spoken sample.

#include <QHBoxLayout>
#include <QSlider>
#include <QWheelEvent>
#include <QVBoxLayout>
#include <cmath>

#include "api/api.h"
#include "api/assistant_api.h"
#include "api/human_error.h"
#include "api/rich_api.h"
#include "assistant_settings/assistant_page.h"
#include "assistant_settings/assistant_voice.h"
#include "assistant_settings/pick_one.h"
#include "settings_kit/live_key_gemini.h"
#include "settings_kit/live_key_xai.h"
#include "settings_kit/page_stack.h"
#include "settings_kit/tools_common.h"
#include "state/assistant_hub.h"
#include "ui/kit/badge.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/progress_bar.h"
#include "ui/kit/wrap_layout.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"
#include "voice/speech_text.h"

namespace assistant_settings {

namespace {

QString sigOf(const Json& parts) { return QString::fromStdString(parts.dump()); }

const LiveProviderOption* providerOf(const AssistantInfo& info, const QString& id) {
  for (const LiveProviderOption& p : info.liveProviders)
    if (p.id == id) return &p;
  return nullptr;
}

const QList<std::pair<QString, QString>>& languages() {
  static const QList<std::pair<QString, QString>> list{
      {"auto", "Авто"},    {"ru", "Русский"},  {"en", "English"},  {"es", "Español"}, {"de", "Deutsch"},
      {"fr", "Français"}, {"it", "Italiano"}, {"zh", "中文"},      {"ja", "日本語"}};
  return list;
}

QString providerTitle(const QString& id) {
  if (id == QLatin1String("gemini")) return QStringLiteral("Google Gemini 4 Live");
  if (id == QLatin1String("openai")) return QStringLiteral("ChatGPT Realtime");
  if (id == QLatin1String("xai")) return QStringLiteral("Grok Voice 3.0");
  return QStringLiteral("Авто (по умолчанию Gemini 4 Live)");
}

std::vector<LiveVoiceOption> voicesOf(const AssistantInfo& info, const QString& provider) {
  std::vector<LiveVoiceOption> list = info.liveVoicesOf(provider);
  if (!list.empty()) return list;
  for (const auto& [id, voices] : defaultLiveVoices())
    if (id == provider) return voices;
  return {};
}

const std::vector<LiveStyleOption>& stylesOf(const AssistantInfo& info) {
  return info.liveStyles.empty() ? defaultLiveStyles() : info.liveStyles;
}

AppRow* keyed(AppRow::Options o, const QString& key) {
  auto* row = new AppRow(std::move(o));
  row->setObjectName(key);
  return row;
}

AppGroup* groupOf(QList<QWidget*> rows) {
  auto* g = new AppGroup(std::move(rows), QMargins(0, 0, 0, 0));
  g->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  return g;
}

constexpr double kSlowest = 0.8, kFastest = 2.0, kStep = 0.05;

// Takes the wheel only once focused, so scrolling the page past it moves nothing.
class SpeedSlider : public QSlider {
 public:
  using QSlider::QSlider;

 protected:
  void wheelEvent(QWheelEvent* event) override {
    if (!hasFocus()) {
      event->ignore();
      return;
    }
    QSlider::wheelEvent(event);
  }
};

}  // namespace

// ---- The texts and rules of the section ----

bool geminiReady(const AssistantInfo& info) {
  if (const LiveProviderOption* p = providerOf(info, QStringLiteral("gemini"))) return p->ready;
  return info.geminiReady;
}

QString geminiStatus(const AssistantInfo& info) {
  if (!geminiReady(info)) return QStringLiteral("Gemini не подключён");
  std::optional<QString> mode = info.geminiMode;
  if (!mode)
    if (const LiveProviderOption* p = providerOf(info, QStringLiteral("gemini"))) mode = p->source;
  if (mode == QStringLiteral("key")) return QStringLiteral("Gemini подключён (ключ)");
  if (mode == QStringLiteral("server")) return QStringLiteral("Gemini подключён (ключ сервера)");
  return QStringLiteral("Gemini подключён");
}

QString xaiStatus(const AssistantInfo& info) {
  if (!info.xaiReady) return QStringLiteral("xAI не подключён");
  const QString mode = info.xaiMode.value_or(QString());
  if (mode == QLatin1String("subscription")) return QStringLiteral("xAI подключён (SuperGrok)");
  if (mode == QLatin1String("key")) return QStringLiteral("xAI подключён (ключ)");
  if (mode == QLatin1String("server")) return QStringLiteral("xAI подключён (сервер)");
  return QStringLiteral("xAI подключён");
}

QString openaiStatus(const AssistantInfo& info) {
  const LiveProviderOption* p = providerOf(info, QStringLiteral("openai"));
  return p && p->ready ? QStringLiteral("ChatGPT подключён") : QStringLiteral("ChatGPT не подключён");
}

QString activeLiveProvider(const AssistantInfo& info) {
  const QString chosen = info.settings.liveProvider();
  const QStringList three{QStringLiteral("gemini"), QStringLiteral("openai"), QStringLiteral("xai")};
  if (three.contains(chosen)) return chosen;
  for (const LiveProviderOption& p : info.liveProviders)
    if (p.ready) {
      if (three.contains(p.id)) return p.id;
      break;
    }
  return !info.geminiReady && info.xaiReady ? QStringLiteral("xai") : QStringLiteral("gemini");
}

Json liveVoicePatch(const AssistantInfo& info, const QString& provider, const QString& voice) {
  Json voices = Json::object();
  for (const char* p : {"gemini", "openai", "xai"}) {
    const QString id = QString::fromLatin1(p);
    voices[p] = (id == provider ? voice : info.settings.liveVoiceFor(id)).toStdString();
  }
  Json patch{{"live_voices", voices}};
  if (activeLiveProvider(info) == provider) patch["live_voice_id"] = voice.toStdString();
  return patch;
}

QString speedText(double speed) {
  QString text = QString::number(speed, 'f', 2);
  if (text.contains(QLatin1Char('.'))) {
    while (text.endsWith(QLatin1Char('0'))) text.chop(1);
    if (text.endsWith(QLatin1Char('.'))) text.chop(1);
  }
  return text.replace(QLatin1Char('.'), QLatin1Char(',')) + QStringLiteral("×");
}

double speedOfStep(int step) {
  const double position = kSlowest + step * kStep;
  return std::round(position * 20) / 20;
}

QString previewPhrase(const QString& voice) {
  const int cut = [&] {
    const int dash = voice.indexOf(QLatin1Char('-')), under = voice.indexOf(QLatin1Char('_'));
    if (dash < 0) return under;
    if (under < 0) return dash;
    return std::min(dash, under);
  }();
  const QString lang = (cut < 0 ? voice : voice.left(cut)).toLower();
  if (lang == QLatin1String("en")) return QStringLiteral("Hello! I am your assistant. This is how my voice sounds.");
  if (lang == QLatin1String("es")) return QStringLiteral("¡Hola! Soy tu asistente. Así suena mi voz.");
  if (lang == QLatin1String("de")) return QStringLiteral("Hallo! Ich bin dein Assistent. So klingt meine Stimme.");
  if (lang == QLatin1String("fr")) return QStringLiteral("Bonjour ! Je suis votre assistant. Voici le son de ma voix.");
  if (lang == QLatin1String("it")) return QStringLiteral("Ciao! Sono il tuo assistente. Ecco come suona la mia voce.");
  if (lang == QLatin1String("zh")) return QStringLiteral("你好！我是你的助手，这是我的声音。");
  return QStringLiteral("Здравствуйте! Я ваш помощник. Так звучит мой голос.");
}

// ---- The section ----

void AssistantPage::_voice(const AssistantInfo& info) {
  _block(QStringLiteral("title-Голос"), QString(),
         [this] { return appSectionTitle(QStringLiteral("Голос"), this); });
  if (info.settings.hasLiveVoice()) _voiceLive(info);
  _voiceChoices(info);
  _voiceTail(info);
}

// The live row, its badges, the key box and the xAI entry.
void AssistantPage::_voiceLive(const AssistantInfo& info) {
  const AssistantSettings& s = info.settings;
  const AppTokens& t = AppTokens::of(this);
  const bool liveOn = s.liveVoice();
  const QString gemini = geminiStatus(info), xai = xaiStatus(info), openai = openaiStatus(info);
  const bool hasGemini = info.hasGeminiKey || providerOf(info, QStringLiteral("gemini"));
  const bool hasOpenai = providerOf(info, QStringLiteral("openai"));
  const bool gReady = geminiReady(info);
  const bool oReady = hasOpenai && providerOf(info, QStringLiteral("openai"))->ready;
  const bool xReady = info.xaiReady;

  const Json parts{liveOn,
                   hasGemini,
                   hasOpenai,
                   info.hasXai,
                   gemini.toStdString(),
                   xai.toStdString(),
                   openai.toStdString(),
                   gReady,
                   oReady,
                   xReady};
  _block(QStringLiteral("assistant-live-block"), sigOf(parts), [=, this] {
    QPointer<AssistantPage> self(this);
    AppRow::Options o;
    o.icon = QStringLiteral("sparkles");
    o.title = QStringLiteral("Живой голос (Gemini / ChatGPT / Grok)");
    o.subtitle = QStringLiteral(
        "Живой разговор без кнопок: слушает непрерывно, отвечает сразу, перебивается "
        "голосом и не засоряет чат");
    o.maxLines = 3;
    o.switchValue = liveOn;
    o.onSwitch = [self](bool on) {
      if (self) self->_pick([on](QPointer<AssistantPage> p) { return _setLive(p, on); });
    };
    if (hasGemini || hasOpenai || info.hasXai) {
      auto* badges = new QWidget;
      auto* wrap = new WrapLayout(badges, 6, 6);
      wrap->setContentsMargins(14, 0, 14, 10);
      const auto badge = [&](const QString& text, bool ready, const QString& key) {
        BadgeOptions b;
        b.dot = true;
        b.color = ready ? t.green : t.text3;
        b.background = ready ? t.greenTint : t.fill;
        auto* w = new AppBadge(text, b);
        w->setObjectName(key);
        wrap->addWidget(w);
      };
      if (hasGemini) badge(gemini, gReady, QStringLiteral("assistant-gemini-badge"));
      if (hasOpenai) badge(openai, oReady, QStringLiteral("assistant-openai-badge"));
      if (info.hasXai) badge(xai, xReady, QStringLiteral("assistant-xai-badge"));
      o.below = badges;
    }
    return groupOf({keyed(std::move(o), QStringLiteral("assistant-live"))});
  });
  _block(QStringLiteral("assistant-gemini-key-box"), QString(), [this] {
    QPointer<AssistantPage> self(this);
    settings::GeminiKeyBox::Options o;
    o.api = _session.api;
    o.hideWhenUnavailable = true;
    o.padded = true;
    o.onChanged = [self] {
      if (self) self->_tasks.start([self] { return _load(self); });
    };
    auto* box = new settings::GeminiKeyBox(std::move(o));
    return groupOf({box});
  });
  if (info.hasXai)
    _block(QStringLiteral("assistant-xai-setup-block"), sigOf({xReady, xai.toStdString()}),
           [=, this] {
             QPointer<AssistantPage> self(this);
             AppRow::Options o;
             o.icon = QStringLiteral("key-round");
             o.title = QStringLiteral("Настроить xAI");
             o.subtitle = xReady ? xai : QStringLiteral("Подключить SuperGrok или ключ xAI");
             o.chevron = true;
             o.onTap = [self] {
               if (!self) return;
               auto* body = new settings::PageFill;
               auto* col = settings::scrollColumn(body);
               col->addWidget(new settings::XaiBox(self->_session.api, nullptr, self->_clock));
               col->addStretch(1);
               auto* page = new settings::SubScreen(QStringLiteral("xAI"), body);
               page->setObjectName(QStringLiteral("assistant-xai-page"));
               QObject::connect(page, &QObject::destroyed, self, [self] {
                 if (self) self->_tasks.start([self] { return _load(self); });
               });
               settings::PageStack::over(self->window())->push(page);
             };
             return groupOf({keyed(std::move(o), QStringLiteral("assistant-xai-setup"))});
           });
}

// The rows of choices.
void AssistantPage::_voiceChoices(const AssistantInfo& info) {
  const AssistantSettings& s = info.settings;
  const bool liveOn = s.liveVoice();
  QStringList voiceLabels;
  for (const char* p : {"gemini", "openai", "xai"}) {
    const QString id = QString::fromLatin1(p);
    const QString v = s.liveVoiceFor(id);
    QString label = v == QLatin1String("auto") ? QStringLiteral("Авто") : v;
    for (const LiveVoiceOption& o : voicesOf(info, id))
      if (o.id == v && v != QLatin1String("auto")) label = o.label;
    voiceLabels << label;
  }
  QString styleLabel = s.liveStyle();
  for (const LiveStyleOption& st : stylesOf(info))
    if (st.id == s.liveStyle()) styleLabel = st.label;
  QString voiceLabel = s.voice();
  for (const AssistantVoice& v : info.voices)
    if (v.id == s.voice()) voiceLabel = v.label;
  QString langLabel = jsonText(s.raw, "listen_lang");
  if (!s.raw.contains("listen_lang")) langLabel = QStringLiteral("auto");
  const QString lang = langLabel;
  for (const auto& [code, name] : languages())
    if (code == lang) langLabel = name;
  const bool showProvider = liveOn && s.hasLiveProvider();
  const Json parts{showProvider, s.liveProvider().toStdString(), voiceLabels.join('|').toStdString(),
                   styleLabel.toStdString(), voiceLabel.toStdString(), langLabel.toStdString()};
  _block(QStringLiteral("assistant-voice-block"), sigOf(parts), [=, this] {
    QPointer<AssistantPage> self(this);
    QList<QWidget*> rows;
    const auto choice = [&](const QString& title, const QString& value, const QString& key, const QString& what,
                            const QString& provider, std::optional<QString> subtitle = std::nullopt) {
      AppRow::Options o;
      o.title = title;
      o.subtitle = subtitle;
      o.value = value;
      o.chevron = true;
      o.onTap = [self, what, provider] {
        if (self) self->_pick([what, provider](QPointer<AssistantPage> p) { return _chooseVoice(p, what, provider); });
      };
      rows << keyed(std::move(o), key);
    };
    if (showProvider) {
      choice(QStringLiteral("Модель живого голоса"), providerTitle(s.liveProvider()),
             QStringLiteral("assistant-live-provider"), QStringLiteral("provider"), QString());
      choice(QStringLiteral("Голос · Gemini 4 Live"), voiceLabels[0], QStringLiteral("assistant-live-voice-gemini"),
             QStringLiteral("live"), QStringLiteral("gemini"));
      choice(QStringLiteral("Голос · ChatGPT"), voiceLabels[1], QStringLiteral("assistant-live-voice-openai"),
             QStringLiteral("live"), QStringLiteral("openai"));
      choice(QStringLiteral("Голос · Grok"), voiceLabels[2], QStringLiteral("assistant-live-voice-xai"),
             QStringLiteral("live"), QStringLiteral("xai"));
      choice(QStringLiteral("Манера разговора"), styleLabel, QStringLiteral("assistant-live-style"),
             QStringLiteral("style"), QString());
    }
    choice(QStringLiteral("Голос"), voiceLabel, QStringLiteral("assistant-voice"), QStringLiteral("voice"), QString());
    choice(QStringLiteral("Язык речи"), langLabel, QStringLiteral("assistant-listen-lang"), QStringLiteral("lang"),
           QString(), QStringLiteral("Для распознавания вашего голоса (Авто — определяет сам)"));
    return groupOf(rows);
  });
}

void AssistantPage::_voiceTail(const AssistantInfo& info) {
  const AssistantSettings& s = info.settings;
  const bool liveOn = s.liveVoice();
  // The speed: made once, so a drag is never cut; the values follow in place.
  const double speed = s.voiceSpeed();
  QWidget* speedBlock = _block(QStringLiteral("assistant-speed-block"), QString(), [this] {
    auto* box = new QWidget(this);
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(14, 4, 14, 4);
    col->setSpacing(4);
    auto* line = new QHBoxLayout;
    const AppTokens& tk = AppTokens::of(this);
    line->addWidget(new KitLabel(QStringLiteral("Скорость"), AppText::body(), tk.text, 1), 1);
    auto* value = new KitLabel(QString(), AppText::label(), tk.text2, 1);
    value->setObjectName(QStringLiteral("assistant-speed-text"));
    line->addWidget(value);
    col->addLayout(line);
    auto* slider = new SpeedSlider(Qt::Horizontal, box);
    slider->setFocusPolicy(Qt::StrongFocus);
    slider->setObjectName(QStringLiteral("assistant-speed"));
    slider->setAccessibleName(QStringLiteral("Скорость речи"));
    slider->setRange(0, 24);
    slider->setPageStep(1);
    QPalette pal = slider->palette();
    pal.setColor(QPalette::Highlight, tk.accent);
    slider->setPalette(pal);
    connect(slider, &QSlider::valueChanged, this, [this](int step) { _speedMoved(step); });
    connect(slider, &QSlider::sliderReleased, this, [this] {
      if (_speed) put(Json{{"voice_speed", speedOfStep(_speed->value())}});
    });
    col->addWidget(slider);
    _speed = slider;
    return groupOf({box});
  });
  if (auto* text = speedBlock->findChild<KitLabel*>(QStringLiteral("assistant-speed-text")))
    text->setText(speedText(speed));
  if (_speed && !_speed->isSliderDown()) {
    const QSignalBlocker quiet(_speed);
    const double held = std::clamp(speed, kSlowest, kFastest);
    _speed->setValue(int(std::lround((held - kSlowest) / kStep)));
  }

  // Pauses and the sample.
  const bool gentle = liveOn && s.raw.contains("gentle_pauses");
  const bool gentleOn = !(s.raw.contains("gentle_pauses") && s.raw["gentle_pauses"] == false);
  _block(QStringLiteral("assistant-voice-end"), sigOf({gentle, gentleOn, liveOn, _previewing}), [=, this] {
    QPointer<AssistantPage> self(this);
    QList<QWidget*> rows;
    if (gentle) {
      AppRow::Options o;
      o.icon = QStringLiteral("mic");
      o.title = QStringLiteral("Не перебивать на паузах");
      o.subtitle = QStringLiteral("В живом голосе помощник ждёт чуть дольше, если вы задумались посреди фразы");
      o.switchValue = gentleOn;
      o.onSwitch = [self](bool on) {
        if (self) self->put(Json{{"gentle_pauses", on}});
      };
      rows << keyed(std::move(o), QStringLiteral("assistant-gentle-pauses"));
    }
    AppRow::Options o;
    o.icon = QStringLiteral("volume-2");
    o.title = QStringLiteral("Прослушать");
    o.subtitle = liveOn ? QStringLiteral("Обычная озвучка для коротких фраз и запасного режима")
                        : QStringLiteral("Голос и скорость, как в режиме «Разговор»");
    if (_previewing) {
      o.trailing = new CircleSpinner(16, 2);
    } else {
      o.onTap = [self] {
        if (!self || self->_previewing) return;
        self->_previewing = true;
        self->_scheduleRebuild();
        self->_pick([](QPointer<AssistantPage> p) { return _preview(p); });
      };
    }
    rows << keyed(std::move(o), QStringLiteral("assistant-listen"));
    return groupOf(rows);
  });
}

void AssistantPage::_speedMoved(int step) {
  AssistantHub* hub = _hub();
  if (!hub || !hub->info()) return;
  const double speed = speedOfStep(step);
  if (_speed && _speed->isSliderDown()) {
    _speedOnly = true;
    hub->set(hub->info()->copyWith(hub->info()->settings.merged(Json{{"voice_speed", speed}})));
    _speedOnly = false;
    if (auto* text = findChild<KitLabel*>(QStringLiteral("assistant-speed-text"))) text->setText(speedText(speed));
    return;
  }
  // A key or wheel step has no release: it saves at once.
  put(Json{{"voice_speed", speed}});
}

QCoro::Task<> AssistantPage::_setLive(QPointer<AssistantPage> self, bool on) {
  if (!self) co_return;
  if (on) {
    auto asking = self->_askConsent(self);
    const bool yes = co_await std::move(asking);
    if (!self) co_return;
    if (!yes) {
      self->rebuild();
      co_return;
    }
  }
  self->put(Json{{"live_voice", on}});
}

QCoro::Task<> AssistantPage::_chooseVoice(QPointer<AssistantPage> self, QString what, QString provider) {
  AssistantHub* hub = self ? self->_hub() : nullptr;
  if (!hub || !hub->info()) co_return;
  const AssistantInfo info = *hub->info();
  const AssistantSettings& s = info.settings;
  QString title, current;
  QList<PickOption<QString>> options;
  const auto add = [&](const QString& value, const QString& label, const QString& subtitle = {}) {
    options.append({value, label, subtitle.isEmpty() ? std::nullopt : std::optional<QString>(subtitle)});
  };
  if (what == QLatin1String("provider")) {
    title = QStringLiteral("Модель живого голоса");
    current = s.liveProvider();
    const QString g = geminiReady(info) ? geminiStatus(info) : QStringLiteral("Не подключён");
    const LiveProviderOption* op = providerOf(info, QStringLiteral("openai"));
    const LiveProviderOption* xp = providerOf(info, QStringLiteral("xai"));
    const bool xReady = xp ? xp->ready : info.xaiReady;
    add(QStringLiteral("auto"), providerTitle(QStringLiteral("auto")), QStringLiteral("Подбирает готовый движок"));
    add(QStringLiteral("gemini"), providerTitle(QStringLiteral("gemini")), g);
    add(QStringLiteral("openai"), providerTitle(QStringLiteral("openai")),
        op && op->ready ? QStringLiteral("Подключён") : QStringLiteral("Не подключён"));
    add(QStringLiteral("xai"), providerTitle(QStringLiteral("xai")),
        xReady ? xaiStatus(info) : QStringLiteral("Не подключён"));
  } else if (what == QLatin1String("live")) {
    title = provider == QLatin1String("gemini")   ? QStringLiteral("Голос · Gemini 4 Live")
            : provider == QLatin1String("openai") ? QStringLiteral("Голос · ChatGPT")
                                                  : QStringLiteral("Голос · Grok");
    current = s.liveVoiceFor(provider);
    add(QStringLiteral("auto"), QStringLiteral("Авто"), QStringLiteral("Подбирается автоматически"));
    for (const LiveVoiceOption& v : voicesOf(info, provider)) add(v.id, v.label, v.note);
  } else if (what == QLatin1String("style")) {
    title = QStringLiteral("Манера разговора");
    current = s.liveStyle();
    for (const LiveStyleOption& st : stylesOf(info)) add(st.id, st.label, st.note);
  } else if (what == QLatin1String("voice")) {
    title = QStringLiteral("Голос помощника");
    current = s.voice();
    for (const AssistantVoice& v : info.voices) add(v.id, v.label);
    if (options.isEmpty()) add(current, current);
  } else {
    title = QStringLiteral("Язык речи");
    current = s.raw.contains("listen_lang") ? jsonText(s.raw, "listen_lang") : QStringLiteral("auto");
    bool listed = false;
    for (const auto& [code, name] : languages()) {
      add(code, name);
      listed = listed || code == current;
    }
    if (!listed) add(current, current);
  }
  auto asked = pickOne<QString>(self, title, current, options);
  const auto picked = co_await std::move(asked);
  if (!self || !picked || !picked->changed) co_return;
  const std::string v = picked->value.toStdString();
  Json patch;
  if (what == QLatin1String("provider")) patch = Json{{"live_provider", v}};
  else if (what == QLatin1String("style")) patch = Json{{"live_style", v}};
  else if (what == QLatin1String("voice")) patch = Json{{"voice", v}};
  else if (what == QLatin1String("lang")) patch = Json{{"listen_lang", v}};
  else {
    AssistantHub* now = self->_hub();
    if (!now || !now->info()) co_return;
    patch = liveVoicePatch(*now->info(), provider, picked->value);
  }
  auto saving = self->put(std::move(patch));
  co_await saving->settle();
}

QCoro::Task<> AssistantPage::_preview(QPointer<AssistantPage> self) {
  AssistantHub* hub = self ? self->_hub() : nullptr;
  if (!hub || !hub->info()) {
    if (self) self->_previewing = false;
    co_return;
  }
  const AssistantSettings s = hub->info()->settings;
  try {
    std::shared_ptr<Api> api = self->_session.api ? self->_session.api() : nullptr;
    RichApi rich(api);
    auto fetching = rich.speech(previewPhrase(s.voice()), s.voice(), s.voiceSpeed());
    const QByteArray audio = co_await std::move(fetching);
    if (!self) co_return;
    if (self->_player) {
      auto stopping = self->_player->stop();
      co_await std::move(stopping);
      if (!self) co_return;
    }
    self->_player = self->_makePlayer();
    auto playing = self->_player->play(audio);
    co_await std::move(playing);
  } catch (...) {
    if (self) self->_say(assistantError(std::current_exception()), failureKind(std::current_exception()));
  }
  if (!self) co_return;
  self->_previewing = false;
  self->_scheduleRebuild();
}

}  // namespace assistant_settings

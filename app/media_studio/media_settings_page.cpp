#include "media_studio/media_settings_page.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLineEdit>
#include <QLocale>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "api/api.h"
#include "api/human_error.h"
#include "api/media_api.h"
#include "core/failure_kind.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "media_studio/media_icon.h"
#include "media_studio/music_connection.h"
#include "platform/async.h"
#include "ui/kit/buttons.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/kit/progress_bar.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace {

const QString kAuto = QStringLiteral("auto");
// Model names and subscription summaries may take this share of the window.
constexpr qreal kValueShare = 0.3;

std::optional<double> amountOf(const Json& v) {
  if (!v.is_number()) return std::nullopt;
  return v.get<double>();
}

// A typed amount as stored: whole values as integers.
Json amountJson(double v) {
  if (std::floor(v) == v && std::fabs(v) < 1e15) return Json(static_cast<qint64>(v));
  return Json(v);
}

// Empties a box of rebuilt rows, handing back the names of the child that
// had the focus and of its named holders, nearest first, so that the first
// of them the rebuilt box still has takes the focus back.
QStringList clearBox(QWidget* box) {
  QStringList focused;
  if (QWidget* f = QApplication::focusWidget(); f && box->isAncestorOf(f))
    for (QWidget* w = f; w && w != box; w = w->parentWidget())
      if (!w->objectName().isEmpty()) focused << w->objectName();
  QLayout* layout = box->layout();
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    delete item;
  }
  return focused;
}

void refocus(QWidget* box, const QStringList& names) {
  for (const QString& name : names)
    if (auto* w = box->findChild<QWidget*>(name)) {
      w->setFocus(Qt::OtherFocusReason);
      return;
    }
}

QVBoxLayout* boxLayout(QWidget* box) {
  auto* l = new QVBoxLayout(box);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(0);
  return l;
}

// A field with the page's side margins and its ring's room.
QWidget* padded(QWidget* child, QWidget* parent) {
  auto* wrap = new QWidget(parent);
  auto* l = new QVBoxLayout(wrap);
  const int room = AppTextField::ringRoom();
  l->setContentsMargins(16 + 4 - room, 6 - room, 16 + 4 - room, 6 - room);
  l->addWidget(child);
  return wrap;
}

QWidget* checkMark(QWidget* context) {
  auto* icon = new LucideIcon(QStringLiteral("check"), 18);
  icon->setColor(AppTokens::of(context).accentText);
  icon->setObjectName(QStringLiteral("media-default-check"));
  return icon;
}

QCoro::Task<> sendLast(std::shared_ptr<Api> api, MediaSettings settings) {
  auto put = MediaApi::of(api).saveSettings(std::move(settings));
  co_await std::move(put);
}

}  // namespace

MediaSettingsPage::MediaSettingsPage(std::shared_ptr<Api> api, QWidget* parent, core::Clock& clock)
    : QWidget(parent), _api(std::move(api)), _clock(clock) {
  setObjectName(QStringLiteral("media-settings-page"));
  const AppTokens& t = AppTokens::of(this);
  _screens = new QStackedLayout(this);

  _spinnerScreen = new QWidget(this);
  auto* spin = new QVBoxLayout(_spinnerScreen);
  spin->addStretch(1);
  spin->addWidget(new CircleSpinner(24, 2.5, _spinnerScreen), 0, Qt::AlignHCenter);
  spin->addStretch(1);
  _screens->addWidget(_spinnerScreen);

  QPointer<MediaSettingsPage> self(this);
  _failedScreen = new QWidget(this);
  auto* failed = new QVBoxLayout(_failedScreen);
  failed->setContentsMargins(24, 24, 24, 24);
  failed->setSpacing(12);
  failed->addStretch(1);
  _failedText = new KitLabel(QString(), AppText::body(), t.text2, 0, _failedScreen);
  _failedText->setObjectName(QStringLiteral("media-settings-failed"));
  _failedText->setAlignment(Qt::AlignHCenter);
  failed->addWidget(_failedText);
  auto* retry = new AppButton(
      QStringLiteral("Повторить"),
      [self] {
        if (self) self->_tasks.start([self] { return self->_load(); });
      },
      AppButtonKind::secondary, AppButtonSize::lg, _failedScreen);
  retry->setObjectName(QStringLiteral("media-settings-retry"));
  failed->addWidget(retry, 0, Qt::AlignHCenter);
  failed->addStretch(1);
  _screens->addWidget(_failedScreen);

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("media-settings"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  _listScreen = scroll;
  auto* content = new QWidget;
  content->setAutoFillBackground(false);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 8, 0, 24);
  column->setSpacing(0);

  _top = new QWidget(content);
  boxLayout(_top);
  column->addWidget(_top);
  column->addWidget(appSectionTitle(QStringLiteral("Деньги"), content));
  AppTextField::Options autoField;
  autoField.label = QStringLiteral("Без подтверждения — до, $");
  autoField.helper = QStringLiteral("Дороже — приложение спросит «Это стоит …. Запустить?»");
  autoField.onChanged = [self](const QString& text) {
    if (self) self->_field(text, Amount::autoStart);
  };
  _autoField = new AppTextField(autoField, content);
  _autoField->setObjectName(QStringLiteral("media-auto-usd"));
  column->addWidget(padded(_autoField, content));
  AppTextField::Options dayField;
  dayField.label = QStringLiteral("Лимит в день, $");
  dayField.helper = QStringLiteral("Когда он исчерпан, фото, видео и звук не делаются до завтра");
  dayField.onChanged = [self](const QString& text) {
    if (self) self->_field(text, Amount::day);
  };
  _dayField = new AppTextField(dayField, content);
  _dayField->setObjectName(QStringLiteral("media-day-usd"));
  column->addWidget(padded(_dayField, content));
  for (AppTextField* f : {_autoField, _dayField})
    if (QLineEdit* line = f->lineEdit()) {
      line->setMaxLength(32);
      line->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    }

  _defaults = new QWidget(content);
  boxLayout(_defaults);
  column->addWidget(_defaults);
  _subscriptions = new QWidget(content);
  boxLayout(_subscriptions);
  column->addWidget(_subscriptions);
  column->addWidget(appSectionTitle(QStringLiteral("Музыка и звук"), content));
  // The catalogue follows the connection: the page reloads after its page.
  auto* music = new MusicConnectionRow(_api, content, [self] {
    if (self) self->_tasks.start([self] { return self->_load(); });
  });
  column->addWidget(new AppGroup({music}, QMargins(16, 0, 16, 0), false, 14, content));

  _errorLine = new KitLabel(QString(), AppText::caption(), t.red, 0, content);
  _errorLine->setObjectName(QStringLiteral("media-settings-error"));
  _savingLine = new KitLabel(QStringLiteral("Сохраняю…"), AppText::caption(), t.text3, 0, content);
  _savingLine->setObjectName(QStringLiteral("media-settings-saving"));
  for (KitLabel* line : {_errorLine, _savingLine}) {
    auto* wrap = new QWidget(content);
    auto* l = new QVBoxLayout(wrap);
    l->setContentsMargins(20, 10, 20, 0);
    l->addWidget(line);
    column->addWidget(wrap);
  }
  column->addWidget(appGroupFooter(QStringLiteral("Изменения применяются сразу."), content));
  column->addStretch(1);
  scroll->setWidget(content);
  _screens->addWidget(_listScreen);

  _show();
  _tasks.start([this] { return _load(); });
}

MediaSettingsPage::~MediaSettingsPage() {
  // A typed amount still waiting for its delay is sent now; its answer has
  // nobody to show it to.
  if (_debounce && _settings && _api) {
    _debounce.reset();
    platform::outliving([&] { return sendLast(_api, *_settings); });
  }
}

// ---- Loading and saving ----

QCoro::Task<> MediaSettingsPage::_load() {
  QPointer<MediaSettingsPage> self(this);
  std::shared_ptr<Api> api = _api;
  try {
    auto settings = MediaApi::of(api).settings();
    MediaSettings loaded = co_await std::move(settings);
    auto modes = MediaApi::of(api).modes();
    std::optional<MediaCatalog> catalog = co_await std::move(modes);
    if (!self) co_return;
    _settings = std::move(loaded);
    _catalog = std::move(catalog);
    _error.reset();
    _autoField->setText(_plain(_settings->autoUsd));
    _dayField->setText(_plain(_settings->dayUsd));
  } catch (...) {
    if (!self) co_return;
    _error = humanError(std::current_exception());
  }
  _loading = false;
  _show();
}

void MediaSettingsPage::_change(MediaSettings next, bool now) {
  _settings = std::move(next);
  ++_edits;
  ++_debounceGen;
  _debounce.reset();
  if (now) {
    _push();
  } else {
    const quint64 gen = _debounceGen;
    _debounce = gen;
    QPointer<MediaSettingsPage> self(this);
    _clock.later(kSaveDelayMs, this, [self, gen] {
      if (!self || self->_debounce != gen) return;
      self->_debounce.reset();
      self->_push();
    });
  }
  _rebuildTop();
  _showLines();
}

void MediaSettingsPage::_field(const QString& text, Amount which) {
  const std::optional<double> v = _parse(text);
  if (!v || *v < 0 || !_settings) return;
  MediaSettings next = *_settings;
  (which == Amount::autoStart ? next.autoUsd : next.dayUsd) = amountJson(*v);
  _change(std::move(next), false);
}

std::optional<double> MediaSettingsPage::_parse(const QString& text) {
  QString t = jsTrim(text);
  t.replace(u',', u'.');
  t.remove(u'$');
  bool ok = false;
  const double v = t.toDouble(&ok);
  if (!ok || !std::isfinite(v)) return std::nullopt;
  return v;
}

void MediaSettingsPage::_push() {
  if (!_settings) return;
  // Not owned by the page: a save already sent is let finish.
  platform::outliving([&] { return _save(*_settings, _edits); });
}

QCoro::Task<> MediaSettingsPage::_save(MediaSettings sent, quint64 edit) {
  QPointer<MediaSettingsPage> self(this);
  std::shared_ptr<Api> api = _api;
  ++_saving;
  _showLines();
  try {
    auto put = MediaApi::of(api).saveSettings(std::move(sent));
    MediaSettings answer = co_await std::move(put);
    if (!self) co_return;
    if (edit == _edits) {
      _settings = std::move(answer);
    } else if (_settings) {
      // A newer change waits or is on its way: keep it, take the counts.
      _settings->spentTodayUsd = answer.spentTodayUsd;
      _settings->knownTodayUsd = answer.knownTodayUsd;
      _settings->reservedTodayUsd = answer.reservedTodayUsd;
    }
    _error.reset();
  } catch (...) {
    if (!self) co_return;
    _error = failureLine(FailureKind::saveFailed, humanError(std::current_exception()));
  }
  --_saving;
  _rebuildTop();
  _rebuildDefaults();
  _showLines();
}

// ---- Default models ----

QCoro::Task<> MediaSettingsPage::_pickDefault(MediaMode mode) {
  if (!_settings) co_return;
  QPointer<MediaSettingsPage> self(this);
  QString current = kAuto;
  if (const Json* d = jsonFind(_settings->defaults, mode.id.toStdString().c_str()); d && d->is_string())
    current = jsonQString(*d);
  AppModalBuilder builder = [mode, current](AppModalHost* host) -> QWidget* {
    QPointer<AppModalHost> h(host);
    auto closeWith = [h](const QString& value) {
      return [h, value] {
        if (h) h->close(QVariant(value));
      };
    };
    QList<QWidget*> rows;
    const QString prefix = QStringLiteral("media-default-") + mode.id + u'-';
    AppRow::Options autoRow;
    autoRow.title = QStringLiteral("Авто");
    autoRow.subtitle = QStringLiteral("Первая готовая модель");
    autoRow.onTap = closeWith(kAuto);
    if (current == kAuto) autoRow.trailing = checkMark(host);
    auto* a = new AppRow(autoRow);
    a->setObjectName(prefix + kAuto);
    rows << a;
    for (const MediaModel& m : mode.models) {
      AppRow::Options o;
      o.title = m.title.isEmpty() ? m.id : m.title;
      if (m.ready) {
        QStringList parts;
        for (const QString& part : {gatewayName(m.gateway), m.priceText})
          if (!part.isEmpty()) parts << part;
        if (!parts.isEmpty()) o.subtitle = parts.join(QStringLiteral(" · "));
        o.onTap = closeWith(m.id);
      } else if (!m.why.isEmpty()) {
        o.subtitle = m.why;
      }
      if (m.id == current) o.trailing = checkMark(host);
      auto* row = new AppRow(o);
      row->setObjectName(prefix + m.id);
      if (!m.ready) {
        auto* dim = new QGraphicsOpacityEffect(row);
        dim->setOpacity(0.5);
        row->setGraphicsEffect(dim);
      }
      rows << row;
    }
    return new AppGroup(rows, QMargins(16, 0, 16, 16));
  };
  AppSheetOptions options;
  options.title = mode.title;
  auto shown = showAppSheet<QString>(this, std::move(builder), options);
  const std::optional<QString> chosen = co_await std::move(shown);
  if (!self || !chosen || *chosen == current || !_settings) co_return;
  Json defaults = _settings->defaults.is_object() ? _settings->defaults : Json::object();
  defaults[mode.id.toStdString()] = chosen->toStdString();
  MediaSettings next = *_settings;
  next.defaults = std::move(defaults);
  _change(std::move(next), true);
  _rebuildDefaults();
}

QString MediaSettingsPage::_modelLabel(const MediaMode& mode, const QString& choice) {
  if (choice != kAuto)
    if (const std::optional<MediaModel> m = mode.modelOf(choice)) return m->title.isEmpty() ? m->id : m->title;
  if (mode.kind == QLatin1String("image") || mode.kind == QLatin1String("video") ||
      mode.kind == QLatin1String("audio"))
    if (const std::optional<MediaModel> best = mode.bestConcrete())
      return QStringLiteral("Авто (") + (best->title.isEmpty() ? best->id : best->title) + u')';
  return QStringLiteral("Авто");
}

// ---- Subscriptions ----

QString MediaSettingsPage::_subSummary(const MediaSubscriptionStatus& s) {
  if (!s.connected) return QStringLiteral("Не подключено");
  if (!s.audioSub) {
    if (s.photoSub && s.videoSub) return QStringLiteral("Фото + Видео (без доплаты)");
    if (!s.photoSub) return QStringLiteral("Чат → студии");
    return s.zdrActive ? QStringLiteral("Фото (без доплаты) · Видео ждёт ZDR") : QStringLiteral("Фото (без доплаты)");
  }
  if (s.photoSub && !s.videoSub && s.zdrActive) return QStringLiteral("Фото · Звук (без доплаты) · Видео ждёт ZDR");
  QStringList words;
  if (s.photoSub) words << QStringLiteral("Фото");
  if (s.videoSub) words << QStringLiteral("Видео");
  words << QStringLiteral("Звук");
  return words.join(QStringLiteral(" · ")) + QStringLiteral(" (без доплаты)");
}

QString MediaSettingsPage::_subSubtitle(const MediaSubscriptionStatus& s) {
  if (!s.connected) return QStringLiteral("Подключите аккаунт в «Настройки → Модели»");
  if (s.id == QLatin1String("grok") && s.zdrActive) {
    QString text = s.teamZdr ? QStringLiteral("Командный ZDR ограничивает генерацию видео")
                             : QStringLiteral("Включён /privacy (ZDR) — нажмите, чтобы выключить для видео без доплаты");
    if (!s.audioNote.isEmpty()) text += QStringLiteral(" · ") + s.audioNote;
    return text;
  }
  QStringList notes;
  for (const QString& n : {s.photoNote, s.videoNote, s.audioNote})
    if (!n.isEmpty()) notes << n;
  if (s.photoSub && s.videoSub && s.audioSub && notes.isEmpty())
    return QStringLiteral("Фото, видео 1–15 с и звук без доплаты");
  if (s.photoSub && s.videoSub && !s.audioSub)
    return QStringLiteral("Фото и видео 1–15 с со звуком + продление без доплаты");
  return notes.join(QStringLiteral(" · "));
}

QString MediaSettingsPage::_subIcon(const MediaSubscriptionStatus& s) {
  if (s.videoSub) return QStringLiteral("film");
  if (s.photoSub) return QStringLiteral("image");
  if (s.audioSub) return QStringLiteral("music");
  return QStringLiteral("sparkles");
}

QCoro::Task<> MediaSettingsPage::_disableGrokZdr() {
  if (_zdrBusy) co_return;
  QPointer<MediaSettingsPage> self(this);
  std::shared_ptr<Api> api = _api;
  _zdrBusy = true;
  _error.reset();
  _rebuildSubscriptions();
  _showLines();
  bool switched = false;
  try {
    auto post = MediaApi::of(api).setGrokPrivacy();
    co_await std::move(post);
    switched = true;
  } catch (...) {
    if (self) _error = QStringLiteral("Не удалось снять ZDR. ") + humanError(std::current_exception());
  }
  if (!self) co_return;
  if (switched) {
    auto reload = _load();
    co_await std::move(reload);
    if (!self) co_return;
  }
  _zdrBusy = false;
  _show();
}

QString MediaSettingsPage::_plain(const Json& amount) {
  const std::optional<double> v = amountOf(amount);
  if (!v || !std::isfinite(*v)) return QString();
  if (amount.is_number_integer()) return QString::fromStdString(amount.dump());
  if (std::floor(*v) == *v && std::fabs(*v) < 1e15) return QString::number(static_cast<qint64>(*v));
  return QString::number(*v, 'f', QLocale::FloatingPointShortest).replace(u'.', u',');
}

// ---- Views ----

void MediaSettingsPage::_show() {
  if (!_settings) {
    _failedText->setText(_error.value_or(QString()));
    _screens->setCurrentWidget(_loading ? _spinnerScreen : _failedScreen);
    return;
  }
  // The rows are rebuilt in place: the list stays where the user scrolled it.
  QScrollBar* bar = static_cast<QScrollArea*>(_listScreen)->verticalScrollBar();
  const int at = bar->value();
  _rebuildTop();
  _rebuildDefaults();
  _rebuildSubscriptions();
  _showLines();
  _screens->setCurrentWidget(_listScreen);
  QPointer<QScrollBar> keep(bar);
  QTimer::singleShot(0, bar, [keep, at] {
    if (keep) keep->setValue(at);
  });
}

void MediaSettingsPage::_showLines() {
  // Before the first load the failure stands in the middle instead.
  _errorLine->setText(_error.value_or(QString()));
  _errorLine->parentWidget()->setVisible(_error.has_value() && _settings.has_value());
  _savingLine->parentWidget()->setVisible(_saving > 0);
  if (!_settings) _show();
}

void MediaSettingsPage::_rebuildTop() {
  if (!_settings) return;
  const QStringList focused = clearBox(_top);
  const MediaSettings& s = *_settings;
  QPointer<MediaSettingsPage> self(this);
  AppRow::Options spent;
  spent.title = QStringLiteral("Учтено в дневном лимите");
  spent.icon = QStringLiteral("clock");
  spent.subtitle = QStringLiteral("Подтверждено ") + mediaMoneyText(amountOf(s.knownTodayUsd)) +
                   QStringLiteral(" · резерв ") + mediaMoneyText(amountOf(s.reservedTodayUsd)) +
                   QStringLiteral(". Резерв — не подтверждённое списание");
  spent.value = mediaMoneyText(amountOf(s.spentTodayUsd)) + QStringLiteral(" из ") + mediaMoneyText(amountOf(s.dayUsd));
  auto* spentRow = new AppRow(spent);
  spentRow->setObjectName(QStringLiteral("media-spent"));
  AppRow::Options prefer;
  prefer.title = QStringLiteral("Сначала подписки");
  prefer.subtitle = QStringLiteral("Пока хватает подписок (Google AI Ultra, ChatGPT, SuperGrok), платные ключи не тратятся");
  prefer.switchValue = s.preferSubscriptions;
  prefer.onSwitch = [self](bool on) {
    if (!self || !self->_settings) return;
    MediaSettings next = *self->_settings;
    next.preferSubscriptions = on;
    self->_change(std::move(next), true);
  };
  auto* preferRow = new AppRow(prefer);
  preferRow->setObjectName(QStringLiteral("media-prefer"));
  _top->layout()->addWidget(new AppGroup({spentRow, preferRow}, QMargins(16, 0, 16, 0), false, 14, _top));
  refocus(_top, focused);
}

void MediaSettingsPage::_rebuildDefaults() {
  if (!_settings) return;
  const QStringList focused = clearBox(_defaults);
  if (!_catalog || _catalog->modes.empty()) return;
  QPointer<MediaSettingsPage> self(this);
  QList<QWidget*> rows;
  for (const char* kind : {"image", "video", "audio"})
    for (const MediaMode& mode : _catalog->tasks(QString::fromLatin1(kind))) {
      QString choice = kAuto;
      if (const Json* d = jsonFind(_settings->defaults, mode.id.toStdString().c_str()); d && d->is_string())
        choice = jsonQString(*d);
      AppRow::Options o;
      o.title = mode.title.isEmpty() ? mode.id : mode.title;
      o.icon = mediaIcon(mode.icon, mode.kind);
      o.value = _modelLabel(mode, choice);
      o.valueShare = kValueShare;
      o.chevron = true;
      o.onTap = [self, mode] {
        if (self) self->_tasks.start([self, mode] { return self->_pickDefault(mode); });
      };
      auto* row = new AppRow(o);
      row->setObjectName(QStringLiteral("media-default-") + mode.id);
      rows << row;
    }
  if (rows.isEmpty()) return;
  _defaults->layout()->addWidget(appSectionTitle(QStringLiteral("Модель по умолчанию"), _defaults));
  _defaults->layout()->addWidget(new AppGroup(rows, QMargins(16, 0, 16, 0), false, 14, _defaults));
  refocus(_defaults, focused);
}

void MediaSettingsPage::_rebuildSubscriptions() {
  if (!_settings) return;
  const QStringList focused = clearBox(_subscriptions);
  if (!_catalog || _catalog->subscriptions.empty()) return;
  QPointer<MediaSettingsPage> self(this);
  QList<QWidget*> rows;
  for (const MediaSubscriptionStatus& s : _catalog->subscriptions) {
    AppRow::Options o;
    o.title = s.title.isEmpty() ? s.id : s.title;
    if (const QString sub = _subSubtitle(s); !sub.isEmpty()) o.subtitle = sub;
    o.icon = _subIcon(s);
    const bool grokAction = s.id == QLatin1String("grok") && s.zdrActive && s.canToggle;
    if (grokAction) {
      auto* button = new AppButton(_zdrBusy ? QStringLiteral("Снимаю…") : QStringLiteral("Снять ZDR"),
                                   [self] {
                                     if (self) self->_tasks.start([self] { return self->_disableGrokZdr(); });
                                   },
                                   AppButtonKind::tonal, AppButtonSize::sm);
      button->setObjectName(QStringLiteral("media-grok-zdr-off"));
      button->setBusy(_zdrBusy);
      o.trailing = button;
    } else {
      o.value = _subSummary(s);
      o.valueShare = kValueShare;
    }
    auto* row = new AppRow(o);
    row->setObjectName(QStringLiteral("media-sub-") + s.id);
    rows << row;
  }
  _subscriptions->layout()->addWidget(appSectionTitle(QStringLiteral("Подписки и медиа в CLI"), _subscriptions));
  _subscriptions->layout()->addWidget(new AppGroup(rows, QMargins(16, 0, 16, 0), false, 14, _subscriptions));
  refocus(_subscriptions, focused);
}

#include "composer/plus_sheet.h"

#include <QApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>

#include "core/failures.h"
#include "core/server_words.h"
#include "media/media_hooks.h"
#include "media_studio/media_icon.h"
#include "platform/async.h"
#include "ui/kit/badge.h"
#include "ui/kit/controls.h"
#include "ui/kit/group.h"
#include "ui/kit/keyboard.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/lucide.h"
#include "ui/kit/one_answer.h"
#include "ui/tokens/app_motion.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

VELMORA_LOG_AREA("velmora.composer")

using namespace std::chrono_literals;

namespace {

constexpr int kWidth = 340;
constexpr int kEdge = 8;
constexpr qreal kRadius = 18;
constexpr auto kFade = 120ms;
constexpr auto kGrowTime = 180ms;

struct MediaKind {
  const char* id;
  const char16_t* title;
  const char* icon;
  const char16_t* subtitle;
};

constexpr MediaKind kKinds[] = {
    {"image", u"Фото и изображения", "image", u"Создать, изменить"},
    {"video", u"Видео", "film", u"Создать, оживить фото, изменить, продлить"},
    {"audio", u"Музыка и звук", "music", u"Песня, озвучка, расшифровка, звуки"},
};

struct Preset {
  const char* key;
  const char16_t* title;
  const char* icon;
  const char16_t* subtitle;
  const char* style;
};

constexpr Preset kPresets[] = {
    {"plus-media-preset-design", u"Дизайн и логотип", "palette", u"Логотипы, обложки, постеры и графика", "design"},
    {"plus-media-preset-typography", u"Текст на картинке", "type", u"Чёткие надписи, афиши и типографика",
     "typography"},
};

QString u16(const char16_t* s) { return QString::fromUtf16(s); }

bool isTool(const PlusToggle& t) {
  return t.id.startsWith(QLatin1String("mcp:")) || t.id.startsWith(QLatin1String("skill:"));
}

QString onLine(const std::vector<PlusToggle>& toggles) {
  QStringList on;
  for (const auto& t : toggles)
    if (t.on) on << t.name;
  const QString m = QString::number(toggles.size());
  if (on.isEmpty()) return QStringLiteral("Все выключены (") + m + u')';
  return QStringLiteral("Включено ") + QString::number(on.size()) + QStringLiteral(" из ") + m +
         QStringLiteral(": ") + on.join(QStringLiteral(", "));
}

QString groupIcon(const std::vector<PlusToggle>& toggles) {
  auto all = [&](const char* prefix) {
    return std::all_of(toggles.begin(), toggles.end(),
                       [&](const PlusToggle& t) { return t.id.startsWith(QLatin1String(prefix)); });
  };
  if (all("mcp:")) return QStringLiteral("plug");
  if (all("skill:")) return QStringLiteral("sparkles");
  return toggles.empty() ? QString() : toggles.front().icon;
}

QWidget* padded(QWidget* child, QMargins margins, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(margins);
  layout->setSpacing(0);
  layout->addWidget(child);
  return box;
}

TextStyle captionStyle() {
  TextStyle s = AppText::weight(AppText::caption(), 600);
  s.size = 12.5;
  return s;
}

// A caption over a card.
QWidget* caption(const QString& text, const QString& key, QMargins margins, QWidget* parent) {
  auto* label = new KitLabel(text, captionStyle(), AppTokens::of(parent).text3, 1);
  label->setObjectName(key);
  return padded(label, margins, parent);
}

AppRow* row(const QString& key, AppRow::Options o, QWidget* parent) {
  const QString subtitle = o.subtitle.value_or(QString());
  // Two-line texts break where they say; the row's text layout breaks only at a line separator.
  if (o.subtitle) o.subtitle->replace(u'\n', QChar::LineSeparator);
  auto* r = new AppRow(std::move(o), parent);
  r->setObjectName(key);
  r->setAccessibleDescription(subtitle);
  // Rows take the card's width, however narrow.
  r->setMinimumWidth(1);
  return r;
}

// Entries of an open kind stand 12 px in.
QWidget* indented(QWidget* child, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(12, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(child);
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  box->setSizePolicy(policy);
  return box;
}

// Removes the section's views; they go once the current event is done. A
// focused row hands the focus to the layer, not on to the next row.
void clear(QWidget* section) {
  if (QWidget* focus = QApplication::focusWidget(); focus && section->isAncestorOf(focus)) {
    QWidget* layer = section;
    while (layer && !qobject_cast<PlusPopover*>(layer)) layer = layer->parentWidget();
    if (layer)
      layer->setFocus(Qt::OtherFocusReason);
    else
      focus->clearFocus();
  }
  QLayout* layout = section->layout();
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
}

// The fold's "chevron-down", half a turn round while open.
class FoldChevron : public QWidget {
 public:
  FoldChevron(bool wasOpen, bool open, QWidget* parent) : QWidget(parent), _turn(wasOpen ? 180 : 0) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    const qreal to = open ? 180 : 0;
    const auto d = AppMotion::d(parent, kGrowTime);
    if (d.count() == 0 || to == _turn) {
      _turn = to;
      return;
    }
    auto* anim = new QVariantAnimation(this);
    anim->setDuration(int(d.count()));
    anim->setStartValue(_turn);
    anim->setEndValue(to);
    anim->setEasingCurve(QEasingCurve::OutCubic);
    connect(anim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
      _turn = v.toReal();
      update();
    });
    anim->start(QAbstractAnimation::DeleteWhenStopped);
  }
  qreal turn() const { return _turn; }
  QSize sizeHint() const override { return QSize(18, 18); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c = QRectF(rect()).center();
    p.translate(c);
    p.rotate(_turn);
    p.translate(-c);
    LucideIcon::paint(p, QRectF(c.x() - 9, c.y() - 9, 18, 18), LucideIcon::pathOf(QStringLiteral("chevron-down")),
                      AppTokens::of(this).text3, 1.75);
  }

 private:
  qreal _turn;
};

// Holds a card at its own height, easing from the height it had before
// (anchored at the top); the card is clipped while it grows.
class GrowBox : public QWidget {
 public:
  GrowBox(QWidget* child, std::optional<int> from, std::function<void(int)> seen, QWidget* parent)
      : QWidget(parent), _child(child), _seen(std::move(seen)), _from(from) {
    child->setParent(this);
    child->installEventFilter(this);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    const auto d = AppMotion::d(parent, kGrowTime);
    if (_from && d.count() > 0) {
      _anim = new QVariantAnimation(this);
      _anim->setDuration(int(d.count()));
      _anim->setStartValue(0.0);
      _anim->setEndValue(1.0);
      _anim->setEasingCurve(QEasingCurve::OutCubic);
      connect(_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _t = v.toReal();
        _grown();
      });
      connect(_anim, &QVariantAnimation::finished, this, [this] {
        _from.reset();
        _grown();
      });
      _anim->start();
    } else {
      _from.reset();
    }
  }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    const int natural = _natural(width);
    if (!_from) return natural;
    return int(std::lround(*_from + (natural - *_from) * _t));
  }
  QSize sizeHint() const override {
    const int w = width() > 0 ? width() : kWidth;
    return QSize(w, heightForWidth(w));
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == _child && event->type() == QEvent::LayoutRequest) {
      _grown();
      _placeChild();
    }
    return QWidget::eventFilter(watched, event);
  }
  void resizeEvent(QResizeEvent*) override { _placeChild(); }

 private:
  void _grown() {
    updateGeometry();
    if (parentWidget()) parentWidget()->updateGeometry();
  }
  int _natural(int width) const {
    return _child->hasHeightForWidth() ? _child->heightForWidth(width) : _child->sizeHint().height();
  }
  void _placeChild() {
    const int h = _natural(width());
    _child->setGeometry(0, 0, width(), h);
    if (_seen && !_from) _seen(h);
  }

  QWidget* _child;
  std::function<void(int)> _seen;
  std::optional<int> _from;
  qreal _t = 0;
  QVariantAnimation* _anim = nullptr;
};

// Shows what a rebuild put in the section at once, not after the next event,
// and has the body measure the section again (a changed height for a width
// does not travel up by itself).
void showAll(QWidget* section) {
  QLayout* layout = section->layout();
  for (int i = 0; i < layout->count(); ++i)
    if (QWidget* w = layout->itemAt(i)->widget()) w->show();
  section->updateGeometry();
}

QWidget* section(QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  return box;
}

}  // namespace

// ---- Routines ------------------------------------------------------------------------------

PlusPlacement plusPopoverPlacement(QSize window, QRect anchor) {
  PlusPlacement p;
  p.left = std::clamp(anchor.left(), kEdge, std::max(kEdge, window.width() - kWidth - kEdge));
  p.bottom = anchor.top() - kEdge;
  p.maxHeight = std::max(120, anchor.top() - 16);
  return p;
}

QString plusModelLine(const MediaModel& model) {
  const QString gateway = gatewayName(model.gateway);
  const QString first = model.gateway == QLatin1String("local") || model.title.toLower().contains(gateway.toLower())
                            ? model.title
                            : model.title + QStringLiteral(" · ") + gateway;
  QString second;
  if (model.billingKind == QLatin1String("subscription"))
    second = QStringLiteral("Без доплаты по подписке");
  else if (model.isIncluded())
    second = first.toLower().contains(serverwords::kServer) ? QStringLiteral("Без доплаты")
                                                                : QStringLiteral("Без доплаты · на сервере");
  else if (model.isFree())
    second = QStringLiteral("Бесплатно");
  else
    second = model.priceText.isEmpty() ? QStringLiteral("Цена — перед отправкой") : model.priceText;
  return first + u'\n' + second;
}

std::optional<MediaModel> plusLetteringModel(const MediaMode& mode) {
  if (auto m = mode.modelOf(QStringLiteral("chatgpt:gpt-image")); m && m->ready) return m;
  return mode.bestConcrete();
}

// ---- The body ------------------------------------------------------------------------------

PlusSheetBody::PlusSheetBody(PlusSheetInput input, std::function<void(PlusAction)> close, QWidget* parent)
    : QWidget(parent), _in(std::move(input)), _close(std::move(close)) {
  setObjectName(QStringLiteral("plus-body"));
  _agent = _in.agentOn;
  _rows = _in.rows;
  _toggles = _in.toggles;
  if (_in.assistantMode) _in.media.reset();

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 8, 0, 16);
  column->setSpacing(0);

  auto done = [this](PlusAction a) {
    return [this, a] {
      if (_close) _close(a);
    };
  };
  AppRow* file = row(QStringLiteral("plus-file"),
                     {.title = QStringLiteral("Приложить файл"),
                      .subtitle = QStringLiteral("Или перетащите в окно, или вставьте скриншот"),
                      .icon = QStringLiteral("paperclip"),
                      .onTap = done(PlusAction::file),
                      .maxLines = 1},
                     this);
  AppRow* paste = row(QStringLiteral("plus-paste"),
                      {.title = QStringLiteral("Вставить из буфера"),
                       .subtitle = QStringLiteral("Фото, скриншот или скопированный файл"),
                       .icon = QStringLiteral("clipboard-paste"),
                       .onTap = done(PlusAction::paste),
                       .maxLines = 1},
                      this);
  auto* attach = new AppGroup({file, paste}, QMargins(16, 0, 16, 0), false, 14, this);
  attach->setObjectName(QStringLiteral("plus-attach"));
  column->addWidget(attach);
  column->addSpacing(10);

  _media = section(this);
  _tools = section(this);
  _rowsBox = section(this);
  column->addWidget(_media);
  column->addWidget(_tools);
  column->addWidget(_rowsBox);

  if (!_in.assistantMode) {
    _mode = section(this);
    auto* modeLayout = static_cast<QVBoxLayout*>(_mode->layout());
    modeLayout->addWidget(caption(QStringLiteral("Режим"), QStringLiteral("plus-mode-caption"),
                                  QMargins(24, 16, 24, 8), _mode));
    QPointer<PlusSheetBody> self(this);
    _segmented = new AppSegmented(
        {AppSegment{true, QStringLiteral("Агент"), QStringLiteral("bot")},
         AppSegment{false, QStringLiteral("Чат"), QStringLiteral("message-circle")}},
        _agent, [self](const QVariant& v) {
          if (!self) return;
          // «Чат» while the media studio is open leads back to the chat's text.
          if (!v.toBool() && self->_leaveStudio()) return;
          self->_setAgent(v.toBool());
        });
    _segmented->setObjectName(QStringLiteral("plus-mode"));
    modeLayout->addWidget(padded(_segmented, QMargins(16, 0, 16, 0), _mode));
    column->addWidget(_mode);
  }
  column->addStretch(1);

  _rebuildMedia();
  _rebuildTools();
  _rebuildRows();
  _start();
}

PlusSheetBody::~PlusSheetBody() {
  if (_in.media && _listenId >= 0) _in.media->unlisten(_listenId);
}

void PlusSheetBody::_start() {
  QPointer<PlusSheetBody> self(this);
  // Fresh rows and switches, taken once; a failure keeps the first ones.
  if (_in.load) {
    auto load = [](QPointer<PlusSheetBody> body, std::function<QCoro::Task<std::optional<PlusExtras>>()> f)
        -> QCoro::Task<> {
      std::optional<PlusExtras> extras;
      try {
        auto task = f();
        extras = co_await std::move(task);
      } catch (...) {
        logDropped(lcArea(), "loading the fresh extras");
        co_return;
      }
      if (!body || !extras || body->_loaded) co_return;
      body->_loaded = true;
      body->_rows = std::move(extras->rows);
      body->_toggles = std::move(extras->toggles);
      body->_rebuildTools();
      body->_rebuildRows();
    };
    _tasks.start([&] { return load(self, _in.load); });
  }
  if (_in.media) {
    _listenId = _in.media->listen([self] {
      if (self) self->_rebuildMedia();
    });
    if (_in.state) _in.media->refresh(_in.state);
  }
}

void PlusSheetBody::_setAgent(bool on) {
  if (_agent == on) return;
  _agent = on;
  if (_segmented) _segmented->setValue(on);
  _rebuildTools();
  if (_in.setAgent) platform::outliving([&] { return _in.setAgent(on); });
}

bool PlusSheetBody::_leaveStudio() {
  if (!_in.media || !_in.state || !_in.media->active() || _in.media->boundKey() != _in.draftKey) return false;
  if (!_in.media->leave(_in.state)) return false;
  if (_close) _close(PlusAction::media);
  return true;
}

void PlusSheetBody::_flip(const QString& id) {
  _open = _open == id ? std::nullopt : std::optional<QString>(id);
  const bool focused = _media->isAncestorOf(QApplication::focusWidget());
  _rebuildMedia();
  _rebuildTools();
  // The row pressed is made anew, open or closed: it keeps the focus, not the layer under it.
  if (!focused) return;
  for (QWidget* w : _media->findChildren<QWidget*>(QStringLiteral("plus-media-") + id))
    if (w->isVisibleTo(_media)) {  // the old one's box is hidden, on its way out
      w->setFocus(handBackFocusReason());
      break;
    }
}

QCoro::Task<> PlusSheetBody::_toggle(PlusToggle toggle, bool on) {
  const QString id = toggle.id;
  auto find = [this, id] {
    return std::find_if(_toggles.begin(), _toggles.end(), [&](const PlusToggle& t) { return t.id == id; });
  };
  auto it = find();
  if (it == _toggles.end()) co_return;
  *it = it->copyWith(on);
  _rebuildTools();
  QPointer<PlusSheetBody> self(this);
  bool done = false;
  try {
    if (_in.toggle) {
      auto task = _in.toggle(id, on);
      done = co_await std::move(task);
    }
  } catch (...) {
    logDropped(lcArea(), "switching a tool");
    done = false;
  }
  if (done || !self) co_return;
  // Springs back, unless the switch is gone meanwhile.
  it = find();
  if (it == _toggles.end()) co_return;
  *it = it->copyWith(!on);
  _rebuildTools();
}

void PlusSheetBody::_pick(const MediaMode& mode, const std::optional<QString>& stylePreset,
                          const std::optional<QString>& model, bool dialog) {
  if (_in.media && _in.state) {
    const bool picked = _in.media->pick(_in.state, mode, _in.draftKey, stylePreset, model);
    if (picked && dialog) _in.media->setChatMode(QStringLiteral("dialog"));
  }
  if (_close) _close(PlusAction::media);
}

QWidget* PlusSheetBody::_grow(const QString& key, QWidget* card, QWidget* parent) {
  std::optional<int> from;
  if (_heights.contains(key)) from = _heights.value(key);
  QPointer<PlusSheetBody> self(this);
  return new GrowBox(card, from, [self, key](int h) {
    if (self) self->_heights.insert(key, h);
  }, parent);
}

QWidget* PlusSheetBody::_chevron(const QString& key, bool open) {
  const bool was = _chevronsOpen.value(key, open);
  _chevronsOpen.insert(key, open);
  auto* chevron = new FoldChevron(was, open, this);
  chevron->setObjectName(key + QStringLiteral("-chevron"));
  return chevron;
}

void PlusSheetBody::_rebuildMedia() {
  clear(_media);
  auto* layout = static_cast<QVBoxLayout*>(_media->layout());
  const ChatMediaHooks* media = _in.media.get();
  if (!media) {
    _media->hide();
    return;
  }
  const std::optional<MediaCatalog>& catalog = media->catalog();
  const bool loaded = catalog.has_value();
  const bool failed = !loaded && media->catalogFailed();
  // Answered without a catalogue: no media section at all.
  if (!loaded && !failed && media->catalogAnswered()) {
    _media->hide();
    return;
  }
  _media->show();
  layout->addWidget(caption(QStringLiteral("Создать"), QStringLiteral("plus-media"), QMargins(24, 0, 24, 8), _media));
  QPointer<PlusSheetBody> self(this);
  for (const MediaKind& kind : kKinds) {
    const QString k = QLatin1String(kind.id);
    if (loaded && catalog->tasks(k).empty()) continue;
    const bool open = _open == k;
    const QString subtitle = failed    ? QStringLiteral("Нет связи с сервером — нажмите, чтобы повторить")
                             : !loaded ? QStringLiteral("Загружаю режимы…")
                                       : u16(kind.subtitle);
    QList<QWidget*> rows;
    const QString key = QStringLiteral("plus-media-") + k;
    rows << row(key,
                {.title = u16(kind.title),
                 .subtitle = subtitle,
                 .icon = QLatin1String(kind.icon),
                 .onTap =
                     [self, k, failed] {
                       if (!self) return;
                       if (failed && self->_in.media && self->_in.state)
                         self->_in.media->refresh(self->_in.state);
                       if (self) self->_flip(k);
                     },
                 .trailing = _chevron(key, open),
                 .maxLines = 2},
                _media);
    static_cast<AppRow*>(rows.back())->setExpanded(open);
    if (open && !loaded) {
      if (failed) {
        rows << row(key + QStringLiteral("-wait"),
                    {.title = QStringLiteral("Повторить загрузку"),
                     .icon = QStringLiteral("refresh-cw"),
                     .onTap =
                         [self] {
                           if (self && self->_in.media && self->_in.state)
                             self->_in.media->refresh(self->_in.state);
                         },
                     .maxLines = 2},
                    _media);
      } else {
        rows << row(key + QStringLiteral("-wait"),
                    {.title = QStringLiteral("Загружаю режимы…"), .icon = QStringLiteral("loader"), .maxLines = 2},
                    _media);
      }
    }
    if (open && loaded) _addMediaModes(rows, k, *catalog);
    auto* card = new AppGroup(rows, QMargins(16, 0, 16, 0), false, 14, _media);
    card->setObjectName(QStringLiteral("plus-media-card-") + k);
    layout->addWidget(_grow(card->objectName(), card, _media));
    layout->addSpacing(12);
  }
  showAll(_media);
}

// The open kind's modes, with the presets and the dialogs it offers.
void PlusSheetBody::_addMediaModes(QList<QWidget*>& rows, const QString& k, const MediaCatalog& catalog) {
  QPointer<PlusSheetBody> self(this);
  auto entry = [&](const QString& entryKey, AppRow::Options o) { rows << indented(row(entryKey, std::move(o), _media), _media); };
  const std::optional<MediaMode> extend =
      k == QLatin1String("video") ? catalog.mode(QStringLiteral("video.extend")) : std::nullopt;
  const std::vector<MediaMode> tasks = catalog.tasks(k);
  for (const MediaMode& mode : tasks) {
    // Extending has its own row below.
    if (extend && mode.id == extend->id) continue;
    QString sub;
    if (mode.id == QLatin1String("audio.song")) {
      sub = mode.ready() ? QStringLiteral("Написать слова выбранной текстовой моделью или вставить свои. "
                                          "Исполнение — отдельный шаг")
                         : QStringLiteral("Слова — любой текстовой моделью или свои. Для исполнения с вокалом "
                                          "нужна Eleven Music");
    } else {
      std::optional<MediaModel> model = mode.bestConcrete();
      if (!model) model = mode.byDefault();
      sub = model ? plusModelLine(*model)
                  : QStringLiteral("Выберите модель — причины недоступности указаны в списке");
    }
    entry(QStringLiteral("plus-media-") + mode.id, {.title = mode.title,
                                                     .subtitle = sub,
                                                     .icon = mediaIcon(mode.icon, k),
                                                     .onTap =
                                                         [self, mode] {
                                                           if (self) self->_pick(mode);
                                                         },
                                                     .maxLines = 3});
  }
  if (k == QLatin1String("image")) {
    if (const auto create = catalog.mode(QStringLiteral("image.create"))) {
      const std::optional<MediaModel> lettering = plusLetteringModel(*create);
      for (const Preset& preset : kPresets) {
        QString sub = u16(preset.subtitle);
        if (lettering) sub += u'\n' + plusModelLine(*lettering);
        const QString style = QLatin1String(preset.style);
        const std::optional<QString> modelId = lettering ? std::optional<QString>(lettering->id) : std::nullopt;
        entry(QLatin1String(preset.key), {.title = u16(preset.title),
                                          .subtitle = sub,
                                          .icon = QLatin1String(preset.icon),
                                          .onTap =
                                              [self, mode = *create, style, modelId] {
                                                if (self) self->_pick(mode, style, modelId);
                                              },
                                          .maxLines = 4});
      }
      entry(QStringLiteral("plus-media-photo-dialog"),
            {.title = QStringLiteral("Обсудить фото с ИИ"),
             .subtitle = QStringLiteral("Диалог с арт-директором: обсуждение правок и генерация"),
             .icon = QStringLiteral("message-circle"),
             .onTap =
                 [self, mode = *create] {
                   if (self) self->_pick(mode, std::nullopt, std::nullopt, true);
                 },
             .maxLines = 2});
    }
  } else if (k == QLatin1String("video")) {
    if (extend) {
      QString sub = QStringLiteral("Приложите ролик — сцена продолжится");
      if (const auto best = extend->bestConcrete()) sub += u'\n' + plusModelLine(*best);
      entry(QStringLiteral("plus-media-video.extend"), {.title = QStringLiteral("Продлить видео"),
                                                        .subtitle = sub,
                                                        .icon = QStringLiteral("plus"),
                                                        .onTap =
                                                            [self, mode = *extend] {
                                                              if (self) self->_pick(mode);
                                                            },
                                                        .maxLines = 4});
    }
    if (const auto text = catalog.mode(QStringLiteral("video.text"))) {
      entry(QStringLiteral("plus-media-video-dialog"),
            {.title = QStringLiteral("Обсудить видео с ИИ"),
             .subtitle = QStringLiteral("Диалог с режиссёром: сценарий, кадры и правки"),
             .icon = QStringLiteral("message-circle"),
             .onTap =
                 [self, mode = *text] {
                   if (self) self->_pick(mode, std::nullopt, std::nullopt, true);
                 },
             .maxLines = 2});
    }
  } else if (!tasks.empty()) {
    const MediaMode song = catalog.mode(QStringLiteral("audio.song")).value_or(tasks.front());
    entry(QStringLiteral("plus-media-audio-dialog"),
          {.title = QStringLiteral("Обсудить музыку и звук с ИИ"),
           .subtitle = QStringLiteral("Диалог: текст песни, жанр, озвучка или саунд-дизайн"),
           .icon = QStringLiteral("message-circle"),
           .onTap =
               [self, song] {
                 if (self) self->_pick(song, std::nullopt, std::nullopt, true);
               },
           .maxLines = 2});
  }
}

void PlusSheetBody::_rebuildTools() {
  clear(_tools);
  auto* layout = static_cast<QVBoxLayout*>(_tools->layout());
  if (_toggles.empty()) {
    _tools->hide();
    return;
  }
  _tools->show();
  const AppTokens& t = AppTokens::of(this);
  auto* title = new KitLabel(QStringLiteral("В этом чате"), AppText::weight(AppText::body(), 600), t.text, 1);
  title->setObjectName(QStringLiteral("plus-chat-tools"));
  layout->addWidget(padded(title, QMargins(24, 4, 24, 0), _tools));
  const bool anyTool = std::any_of(_toggles.begin(), _toggles.end(), isTool);
  auto* hint = new KitLabel(!_agent && anyTool
                                ? QStringLiteral("Навыки и MCP-серверы работают в режиме «Агент»")
                                : QStringLiteral("Включайте только нужное: каждый сервер — лишние токены в каждом ответе"),
                            AppText::caption(), t.text3);
  hint->setObjectName(QStringLiteral("plus-chat-tools-hint"));
  layout->addWidget(padded(hint, QMargins(24, 2, 24, 8), _tools));

  QStringList groups;
  for (const auto& toggle : _toggles)
    if (!groups.contains(toggle.group)) groups << toggle.group;
  QPointer<PlusSheetBody> self(this);
  QList<QWidget*> rows;
  for (const QString& group : groups) {
    std::vector<PlusToggle> members;
    for (const auto& toggle : _toggles)
      if (toggle.group == group) members.push_back(toggle);
    const bool open = _open == group;
    const QString key = QStringLiteral("plus-fold-") + group;
    rows << row(key,
                {.title = group,
                 .subtitle = onLine(members),
                 .icon = groupIcon(members),
                 .onTap =
                     [self, group] {
                       if (self) self->_flip(group);
                     },
                 .trailing = _chevron(key, open),
                 .maxLines = 1},
                _tools);
    static_cast<AppRow*>(rows.back())->setExpanded(open);
    if (!open) continue;
    for (const PlusToggle& toggle : members) {
      rows << row(QStringLiteral("plus-use-") + toggle.id,
                  {.title = toggle.name,
                   .subtitle = toggle.description,
                   .icon = toggle.icon,
                   .switchValue = toggle.on,
                   .onSwitch =
                       [self, toggle](bool on) {
                         if (self) platform::outliving([&] { return self->_toggle(toggle, on); });
                       },
                   .maxLines = 1},
                  _tools);
    }
  }
  auto* card = new AppGroup(rows, QMargins(16, 0, 16, 0), false, 14, _tools);
  card->setObjectName(QStringLiteral("plus-chat-groups"));
  layout->addWidget(_grow(card->objectName(), card, _tools));
  layout->addSpacing(14);
  showAll(_tools);
}

void PlusSheetBody::_rebuildRows() {
  clear(_rowsBox);
  auto* layout = static_cast<QVBoxLayout*>(_rowsBox->layout());
  if (_rows.empty()) {
    _rowsBox->hide();
    return;
  }
  _rowsBox->show();
  const AppTokens& t = AppTokens::of(this);
  QList<QWidget*> rows;
  for (const PlusRow& r : _rows) {
    QWidget* badge = nullptr;
    if (r.badge) {
      BadgeOptions green;
      green.color = t.green;
      green.background = t.greenTint;
      badge = new AppBadge(*r.badge, green);
    }
    const PlusAction action = r.action;
    rows << row(QStringLiteral("plus-") + plusActionName(r.action),
                {.title = r.title,
                 .subtitle = r.subtitle,
                 .icon = r.icon,
                 .onTap =
                     [this, action] {
                       if (_close) _close(action);
                     },
                 .chevron = true,
                 .trailing = badge,
                 .maxLines = 1},
                _rowsBox);
  }
  auto* card = new AppGroup(rows, QMargins(16, 0, 16, 0), false, 14, _rowsBox);
  card->setObjectName(QStringLiteral("plus-rows"));
  layout->addWidget(card);
  showAll(_rowsBox);
}

// ---- The layer -----------------------------------------------------------------------------

PlusPopover::PlusPopover(QWidget* window, QRect anchorGlobal, PlusSheetInput input)
    : AnchoredPopover(window, anchorGlobal,
                      {.layerName = QStringLiteral("plus-layer"),
                       .cardName = QStringLiteral("plus-popover"),
                       .accessibleName = QStringLiteral("Закрыть"),
                       .fade = kFade,
                       .returnFocus = true}) {
  QPointer<PlusPopover> self(this);
  _body = new PlusSheetBody(std::move(input), [self](PlusAction action) {
    if (self) self->finish(action);
  });
  open(_body);
}

PlusPopover::~PlusPopover() {
  if (claimAnswer() && _onFinished) _onFinished(std::nullopt);
}

void PlusPopover::finish(std::optional<PlusAction> action) {
  if (closing()) return;
  _action = std::move(action);
  AnchoredPopover::dismiss();
}

void PlusPopover::answered() {
  if (_onFinished) _onFinished(_action);
}

void PlusPopover::placeCard(QWidget* window, QRect anchor) {
  _placement = plusPopoverPlacement(window->size(), anchor);
  // A window too low for the least height still shows the whole card.
  const int room = std::max(0, window->height() - 2 * kEdge);
  const int maxHeight = std::min(_placement.maxHeight, room);
  const int content = _body->hasHeightForWidth() ? _body->heightForWidth(kWidth) : _body->sizeHint().height();
  const int h = std::min(content, maxHeight);
  const int top = std::max(_placement.bottom - h, kEdge);
  card()->setGeometry(_placement.left, top, kWidth, h);
  // A scroll bar keeps clear of the rounded corners.
  const int inset = content > h ? 6 : 0;
  scroll()->setGeometry(card()->rect().adjusted(0, inset, -2 * (inset > 0), -inset));
  scroll()->horizontalScrollBar()->setValue(0);
  // The body takes its new height at once; the scroll area then decides on its bar again.
  const int w = scroll()->viewport()->width();
  _body->resize(w, std::max(scroll()->viewport()->height(), _body->heightForWidth(w)));
}

AnchoredPopover::CardLook PlusPopover::cardLook(const AppTokens& t) const {
  CardLook look;
  // Elevation 8: a soft, wide shadow and a close one.
  look.shadows = {
      BoxShadow{QPointF(0, 8), 24, 0, QColor(0, 0, 0, int(255 * 0.54 * 0.4))},
      BoxShadow{QPointF(0, 2), 6, 0, QColor(0, 0, 0, int(255 * 0.54 * 0.25))},
  };
  look.radius = kRadius;
  if (t.brightness == Brightness::dark) {
    look.border = t.border;
    look.borderWidth = 0.6;
  }
  return look;
}

QCoro::Task<std::optional<PlusAction>> showPlusPopover(QWidget* anchor, PlusSheetInput input) {
  QWidget* window = anchor ? anchor->window() : nullptr;
  if (!window) co_return std::nullopt;
  const QRect rect(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
  auto* popover = new PlusPopover(window, rect, std::move(input));
  OneAnswer<PlusAction> answer;
  popover->setOnFinished([answer](std::optional<PlusAction> action) { answer.answer(action); });
  popover->show();
  popover->focusFirstStop();
  std::optional<PlusAction> action = co_await answer;
  co_return action;
}

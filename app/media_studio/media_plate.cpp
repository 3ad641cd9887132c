#include "media_studio/media_plate.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include "api/media_records.h"
#include "core/js_text.h"
#include "media/media_composer.h"
#include "media_studio/audio_studio_bar.h"
#include "media_studio/media_icon.h"
#include "media_studio/media_sheet.h"
#include "media_studio/photo_studio_bar.h"
#include "media_studio/video_studio_bar.h"
#include "media_studio/workspace_sync_notice.h"
#include "platform/async.h"
#include "platform/outliving.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/kit/pressable.h"
#include "ui/kit/sheet.h"
#include "ui/kit/wrap_layout.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace {

struct MediaPlateStyle {
  int padding = 10, gap = 4, rowGap = 8;
  qreal radius = 12, border = 1, icon = 16, chevron = 14;
  static const MediaPlateStyle& standard() {
    static const MediaPlateStyle s;
    return s;
  }
};

void showText(KitLabel* label, const QString& text) {
  if (label->text() != text) label->setText(text);
  label->setVisible(!text.isEmpty());
}

// The model line: a label with a chevron that opens the picker.
class ModelLine : public Pressable {
 public:
  ModelLine(KitLabel*& label, QWidget* parent) : Pressable(parent) {
    const auto& t = AppTokens::of(this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    label = new KitLabel(QString(), AppText::caption(), t.text2, 1, this);
    row->addWidget(label);
    auto* chevron = new LucideIcon(QStringLiteral("chevron-down"), MediaPlateStyle::standard().chevron, this);
    chevron->setColor(t.text3);
    row->addWidget(chevron);
    row->addStretch(1);
    setRadius(6);
  }
  QSize sizeHint() const override { return layout()->sizeHint(); }
  QSize minimumSizeHint() const override { return layout()->minimumSize(); }
};

}  // namespace

QString mediaOptionSummary(const Json& options) {
  QStringList parts;
  if (!options.is_object()) return QString();
  if (const Json* d = jsonFind(options, "duration"); d && d->is_number() && d->get<double>() > 0)
    parts << jsonTextForm(*d) + QStringLiteral(" с");
  if (const Json* r = jsonFind(options, "resolution"); r && !r->is_null() && !jsonTextForm(*r).isEmpty())
    parts << jsonTextForm(*r);
  if (const Json* a = jsonFind(options, "aspect"); a && !a->is_null() && jsonTextForm(*a) != QLatin1String("auto"))
    parts << jsonTextForm(*a);
  if (const Json* n = jsonFind(options, "n"); n && n->is_number() && n->get<double>() > 1)
    parts << jsonTextForm(*n) + QStringLiteral(" варианта");
  return parts.join(QStringLiteral(" · "));
}

QString promptBannerText(const QString& summary, const QStringList& applied) {
  if (applied.isEmpty()) return summary;
  return summary + QStringLiteral(" · ") + applied.join(QStringLiteral(" · "));
}

// ---- The prompt banner ------------------------------------------------------------------

PromptEngineerBanner::PromptEngineerBanner(QString undoKey, std::function<void()> onUndo,
                                           std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent) {
  const auto& t = AppTokens::of(this);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 6, 6, 6);
  row->setSpacing(8);
  auto* icon = new LucideIcon(QStringLiteral("wand-sparkles"), 16, this);
  icon->setColor(t.accent);
  row->addWidget(icon);
  _text = new KitLabel(QString(), AppText::caption(), t.text2, 2, this);
  _text->setObjectName(QStringLiteral("media-prompt-banner-text"));
  row->addWidget(_text, 1);
  auto* undo = new AppButton(QStringLiteral("Отменить"), std::move(onUndo), AppButtonKind::text, AppButtonSize::sm, this);
  undo->setIcon(QStringLiteral("undo-2"));
  undo->setObjectName(undoKey);
  undo->setAccessibleName(QStringLiteral("Отменить промпт"));
  row->addWidget(undo);
  row->addWidget(new AppIconButton(QStringLiteral("x"), std::move(onDismiss), QStringLiteral("Скрыть"), this));
}

void PromptEngineerBanner::setText(const QString& summary, const QStringList& applied) {
  const QString text = promptBannerText(summary, applied);
  if (_text->text() != text) _text->setText(text);
}

QString PromptEngineerBanner::text() const { return _text->text(); }

void PromptEngineerBanner::paintEvent(QPaintEvent*) {
  const auto& t = AppTokens::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(t.border, 1));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

// ---- The plate ------------------------------------------------------------------------

MediaPlate::MediaPlate(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("media-plate"));
  const auto& st = MediaPlateStyle::standard();
  const auto& t = AppTokens::of(this);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  _generic = new QWidget(this);
  outer->addWidget(_generic);
  auto* column = new QVBoxLayout(_generic);
  column->setContentsMargins(st.padding, st.padding - 2, st.padding - 4, st.padding);
  column->setSpacing(st.gap);
  QPointer<MediaPlate> self(this);

  auto* titles = new QHBoxLayout;
  titles->setSpacing(6);
  _icon = new LucideIcon(QStringLiteral("message-circle"), st.icon, this);
  _icon->setColor(t.accent);
  titles->addWidget(_icon);
  _title = new KitLabel(QString(), AppText::weight(AppText::label(), 600), t.accentText, 1, this);
  _title->setObjectName(QStringLiteral("media-plate-title"));
  titles->addWidget(_title, 1);
  auto icon = [&](const QString& name, const QString& tip, const char* key, std::function<void()> act) {
    auto* b = new AppButton(QString(), std::move(act), AppButtonKind::text, AppButtonSize::sm, this);
    b->setIcon(name);
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    b->setObjectName(QLatin1String(key));
    titles->addWidget(b);
    return b;
  };
  _attach = icon(QStringLiteral("paperclip"), QString(), "media-plate-attach", [self] {
    if (!self || !self->_in.composer) return;
    const QString kind = self->_in.composer->kind();
    const auto& act = kind == QLatin1String("image")   ? self->_in.attachPhoto
                      : kind == QLatin1String("video") ? self->_in.attachMediaForVideo
                                                       : self->_in.attachAudio;
    if (act) act();
  });
  _improve = icon(QStringLiteral("wand-sparkles"), QStringLiteral("Улучшить промпт"), "media-plate-improve", [self] {
    if (self && self->_in.improve) self->_in.improve();
  });
  _sheet = icon(QStringLiteral("sliders-horizontal"), QStringLiteral("Модель и параметры"), "media-plate-sheet", [self] {
    if (self && self->_in.composer) platform::outliving([&] { return showMediaSheet(self, self->_in.composer); });
  });
  _close = icon(QStringLiteral("x"), QStringLiteral("Вернуться к тексту — задание сохранится"), "media-plate-leave",
                [self] {
                  if (!self) return;
                  if (self->_in.leave)
                    self->_in.leave();
                  else if (self->_in.composer)
                    self->_in.composer->clear();
                });
  column->addLayout(titles);

  _modelLine = new ModelLine(_model, this);
  _modelLine->setObjectName(QStringLiteral("media-plate-model"));
  static_cast<Pressable*>(_modelLine)->setOnTap([self] {
    if (self && self->_in.openPicker) self->_in.openPicker();
  });
  column->addWidget(_modelLine);
  _lyrics = new AppButton(QStringLiteral("Слова песни"), [self] {
    if (self && self->_in.songEditor) self->_in.songEditor();
  }, AppButtonKind::tonal, AppButtonSize::sm, this);
  _lyrics->setObjectName(QStringLiteral("song-editor-open"));
  _lyrics->hide();
  column->addWidget(_lyrics, 0, Qt::AlignLeft);

  auto label = [&](const char* key, const QColor& color, int lines, const TextStyle& style = AppText::caption()) {
    auto* l = new KitLabel(QString(), style, color, lines, this);
    if (key) l->setObjectName(QLatin1String(key));
    l->hide();
    column->addWidget(l);
    return l;
  };
  _summary = label("media-plate-options", t.text2, 2);
  _price = label("media-plate-price", t.text, 1, AppText::weight(AppText::caption(), 600));
  _source = label("media-plate-source", t.text3, 1);
  _reuse = new AppButton(QStringLiteral("Использовать файл из текстового черновика"), [self] {
    if (self && self->_in.composer) self->_in.composer->reuseTextFiles();
  }, AppButtonKind::text, AppButtonSize::lg, this);
  _reuse->setObjectName(QStringLiteral("media-reuse-text-file"));
  _reuse->hide();
  column->addWidget(_reuse, 0, Qt::AlignLeft);
  _why = label("media-plate-why", t.amber, 3);
  // The unknown send's two ways out wrap onto a second row when narrow.
  _uncertain = new QWidget(this);
  auto* wrap = new WrapLayout(_uncertain, 8, 4);
  wrap->setContentsMargins(0, 0, 0, 0);
  auto* recover = new AppButton(QStringLiteral("Проверить без повторной оплаты"), [self] {
    if (self && self->_in.composer) platform::outliving([&] { return self->_in.composer->recoverSubmission(); });
  }, AppButtonKind::text, AppButtonSize::lg, _uncertain);
  recover->setObjectName(QStringLiteral("media-plate-recover"));
  auto* separate = new AppButton(QStringLiteral("Отдельное новое задание"), [self] {
    if (self) self->_separate();
  }, AppButtonKind::text, AppButtonSize::lg, _uncertain);
  separate->setObjectName(QStringLiteral("media-plate-separate"));
  wrap->addWidget(recover);
  wrap->addWidget(separate);
  _uncertain->hide();
  column->addWidget(_uncertain);
  _quoteError = label("media-quote-error", t.amber, 3);
  _warnings = label("media-quote-warning", t.amber, 0);
  _notes = label("media-quote-note", t.text3, 0);
  _banner = new PromptEngineerBanner(
      QStringLiteral("media-prompt-undo"),
      [self] {
        if (self && self->_in.undo) self->_in.undo();
      },
      [self] {
        if (self && self->_in.composer) self->_in.composer->clearPromptBanner();
      },
      this);
  _banner->setObjectName(QStringLiteral("media-prompt-banner"));
  _banner->hide();
  column->addWidget(_banner);
  _sync = new WorkspaceSyncNotice(this);
  _sync->hide();
  column->addWidget(_sync);
}

void MediaPlate::setInputs(MediaPlateInputs inputs) {
  _in = std::move(inputs);
  _refresh();
}

StudioBarFrame* MediaPlate::bar() const {
  for (StudioBarFrame* b : {_photo, _video, _audio})
    if (b && !b->isHidden()) return b;
  return nullptr;
}

StudioBarFrame* MediaPlate::_bar(const QString& kind) {
  auto make = [this]<class Bar>(StudioBarFrame*& bar, Bar*) -> StudioBarFrame* {
    if (!bar) {
      bar = new Bar(this);
      layout()->addWidget(bar);
    }
    return bar;
  };
  if (kind == QLatin1String("image")) return make(_photo, static_cast<PhotoStudioBar*>(nullptr));
  if (kind == QLatin1String("video")) return make(_video, static_cast<VideoStudioBar*>(nullptr));
  if (kind == QLatin1String("audio")) return make(_audio, static_cast<AudioStudioBar*>(nullptr));
  return nullptr;
}

void MediaPlate::_refresh() {
  const auto composer = _in.composer;
  if (!composer || !composer->active()) {
    hide();
    return;
  }
  const QString kind = composer->kind();
  StudioBarFrame* shown = _bar(kind);
  for (StudioBarFrame* b : {_photo, _video, _audio})
    if (b && b != shown) b->hide();
  _generic->setVisible(!shown);
  if (shown) {
    shown->show();
    shown->setInputs(_in);
    QWidget::show();
    return;
  }
  const auto mode = composer->mode();
  showText(_title, mode ? mode->title : QStringLiteral("Текст"));
  _icon->setName(mediaIcon(mode ? mode->icon : QString(), kind));
  const QString attach = kind == QLatin1String("image")   ? QStringLiteral("Изображения")
                         : kind == QLatin1String("video") ? QStringLiteral("Кадры и видео")
                                                          : QStringLiteral("Аудио и видео");
  _attach->setToolTip(attach);
  _attach->setAccessibleName(attach);
  const bool song = mode && mode->id == QLatin1String("audio.song") && !jsTrim(composer->lyrics()).isEmpty();
  const bool hasWords = !jsTrim(composer->lyrics()).isEmpty();
  _lyrics->setVisible(mode && mode->id == QLatin1String("audio.song") && _in.songEditor);
  _lyrics->setLabel(hasWords ? QStringLiteral("Слова песни ✓") : QStringLiteral("Слова песни"));
  _lyrics->setIcon(hasWords ? QStringLiteral("check") : QStringLiteral("notebook-pen"));
  _improve->setBusy(_in.improving);
  _improve->setEnabled(_in.hasText || song);
  _sheet->setVisible(mode.has_value());

  const QString label = composer->modelLabel();
  QString line = composer->model() == QLatin1String("auto") ? QStringLiteral("Авто → ") : QString();
  line += label;
  if (const auto chosen = composer->chosen()) line += QStringLiteral(" · ") + gatewayName(chosen->gateway);
  if (_model->text() != line) _model->setText(line);
  static_cast<Pressable*>(_modelLine)->setSemanticLabel(QStringLiteral("Модель: ") + label);
  _modelLine->setVisible(mode.has_value());

  const auto& quote = composer->currentQuote();
  showText(_summary, mediaOptionSummary(quote ? quote->effective : composer->options()));
  showText(_price, composer->isMediaDialog() ? QString() : composer->priceLabel());
  showText(_source, composer->source() ? QStringLiteral("Исходник: результат из этого чата") : QString());
  _reuse->setVisible(!composer->reusableTextFiles().empty());
  const QString why = composer->blocked(_in.hasAudio, _in.hasImage, _in.hasVideo).value_or(QString());
  showText(_why, why);
  const bool uncertain = composer->uncertain();
  _uncertain->setVisible(uncertain);
  const QString said = why.isEmpty() || uncertain ? composer->quoteError().value_or(QString()) : QString();
  showText(_quoteError, said);
  showText(_warnings, quote ? quote->warnings.join(u'\n') : QString());
  showText(_notes, quote ? quote->notes.join(u'\n') : QString());
  const auto banner = composer->promptBanner();
  if (composer->canUndoPrompt() && banner) {
    _banner->setText(*banner, composer->promptApplied());
    _banner->show();
  } else {
    _banner->hide();
  }
  _sync->setComposer(composer);
  _sync->setVisible(composer->syncError().has_value());
  QWidget::show();
}

void MediaPlate::_separate() {
  QPointer<MediaPlate> self(this);
  platform::outlivingCall([](QPointer<MediaPlate> self) -> QCoro::Task<> {
    if (!self) co_return;
    auto asked = AppDialog::confirm(
        self, QStringLiteral("Исход прежней отправки не проверен. Отдельное задание может оплатиться независимо от него."),
        QStringLiteral("Начать новое"), QStringLiteral("Начать отдельное задание?"));
    const bool yes = co_await std::move(asked);
    if (!self || !yes || !self->_in.composer) co_return;
    const std::shared_ptr<MediaComposer> composer = self->_in.composer;
    auto freeing = composer->allowSeparateSubmission();
    co_await std::move(freeing);
  }, self);
}

void MediaPlate::paintEvent(QPaintEvent*) {
  if (_generic->isHidden()) return;
  const auto& st = MediaPlateStyle::standard();
  const auto& t = AppTokens::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(t.divider, st.border));
  p.setBrush(t.inset());
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), st.radius, st.radius);
}

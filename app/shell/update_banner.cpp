#include "shell/update_banner.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "core/server_words.h"
#include "platform/async.h"
#include "shell/updater.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/progress_bar.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

QString updateStageText(const Updater& updater) {
  const auto store = storeOf(updater.offer);
  switch (updater.stage) {
    case UpdateStage::checking:
      return QStringLiteral("Проверка…");
    case UpdateStage::downloading:
      if (updater.stopping) return QStringLiteral("Останавливаю…");
      if (store == StoreSource::play && updater.progress <= 0) return QStringLiteral("Ожидание Google Play…");
      return QStringLiteral("Скачивание · ") + QString::number(qRound(updater.progress * 100)) + u'%';
    case UpdateStage::restarting:
      return QStringLiteral("Перезапуск…");
    case UpdateStage::idle:
    case UpdateStage::ready:
      break;
  }
  const auto version = updater.offer ? releaseVersion(*updater.offer) : std::nullopt;
  return version ? QStringLiteral("Новая версия ") + *version : QStringLiteral("Новая версия");
}

namespace {

const TextStyle& bannerText() { return AppText::desktop().caption; }

// The release's build as written ("сборка " and it is what bare notes say).
QString buildText(const Json& release) {
  const Json* build = jsonFind(release, "build");
  if (!build) return {};
  if (build->is_string()) return QString::fromStdString(build->get<std::string>());
  if (build->is_number_integer()) return QString::number(build->get<qint64>());
  return {};
}

}  // namespace

UpdateBanner::UpdateBanner(Updater* updater, QMargins margin, ShowReleases showReleases, QWidget* parent)
    : QWidget(parent), _updater(updater), _showReleases(std::move(showReleases)), _margin(margin) {
  setObjectName(QStringLiteral("update-banner-host"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(margin);
  _card = new QWidget(this);
  _card->setObjectName(QStringLiteral("update-banner"));
  outer->addWidget(_card);
  _column = new QVBoxLayout(_card);
  _column->setContentsMargins(12, 10, 12, 10);
  _column->setSpacing(6);

  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  _stage = new KitLabel(QString(), AppText::tnum(AppText::weight(bannerText(), 600)), QColor(), 1, _card);
  _stage->setObjectName(QStringLiteral("update-stage"));
  row->addWidget(_stage, 1);
  _go = new AppButton(QStringLiteral("Обновить"), {}, AppButtonKind::primary, AppButtonSize::sm, _card);
  _go->setObjectName(QStringLiteral("update-go"));
  _cancel = new AppButton(QStringLiteral("Отмена"), {}, AppButtonKind::text, AppButtonSize::sm, _card);
  _cancel->setObjectName(QStringLiteral("update-cancel"));
  _openStore = new AppButton(QStringLiteral("В Play"), {}, AppButtonKind::text, AppButtonSize::sm, _card);
  _openStore->setObjectName(QStringLiteral("update-open-store"));
  for (QWidget* b : {static_cast<QWidget*>(_go), static_cast<QWidget*>(_cancel), static_cast<QWidget*>(_openStore)})
    row->addWidget(b, 0, Qt::AlignVCenter);
  _column->addLayout(row);

  _bar = new LinearProgress(_card, 3);
  _bar->setObjectName(QStringLiteral("update-bar"));
  _column->addWidget(_bar);
  _error = new KitLabel(QString(), bannerText(), QColor(), 0, _card);
  _error->setObjectName(QStringLiteral("update-error"));
  _column->addWidget(_error);
  _news = new QWidget(_card);
  auto* news = new QVBoxLayout(_news);
  news->setContentsMargins(0, 0, 0, 0);
  news->setSpacing(2);
  _column->addWidget(_news);
  _fixes = new KitLabel(QString(), bannerText(), QColor(), 3, _card);
  _fixes->setObjectName(QStringLiteral("update-fixes"));
  _column->addWidget(_fixes);
  auto* buildRow = new QHBoxLayout;
  buildRow->setSpacing(8);
  _build = new KitLabel(QString(), bannerText(), QColor(), 1, _card);
  _build->setObjectName(QStringLiteral("update-build"));
  buildRow->addWidget(_build);
  _more = new AppButton(QString(), {}, AppButtonKind::link, AppButtonSize::sm, _card);
  _more->setObjectName(QStringLiteral("update-news-more"));
  buildRow->addWidget(_more);
  buildRow->addStretch(1);
  _column->addLayout(buildRow);
  _storeLink = new AppButton(QStringLiteral("Открыть в Google Play"), {}, AppButtonKind::link, AppButtonSize::sm, _card);
  _storeLink->setObjectName(QStringLiteral("update-open-store-link"));
  _column->addWidget(_storeLink, 0, Qt::AlignLeft);

  if (updater) connect(updater, &Updater::changed, this, &UpdateBanner::refresh);
  refresh();
}

void UpdateBanner::refresh() {
  Updater* u = _updater;
  if (!u || !u->offer) {
    hide();
    return;
  }
  const Json& release = *u->offer;
  const auto& t = AppTokens::of(this);
  const auto store = storeOf(u->offer);
  const bool idle = u->stage == UpdateStage::idle || u->stage == UpdateStage::ready;
  const bool downloading = u->stage == UpdateStage::downloading;
  const bool failed = u->error.has_value();
  QPointer<Updater> updater(u);

  _stage->setText(updateStageText(*u));
  _stage->setColor(t.text);

  _go->setVisible(idle);
  _go->setLabel(failed ? QStringLiteral("Повторить") : QStringLiteral("Обновить"));
  _go->setToolTip(store == StoreSource::play ? QStringLiteral("Скачает обновление Google Play в фоне")
                  : !store ? QStringLiteral("Поставит новую версию и перезапустит Velmora")
                           : QStringLiteral("Откроет ") + storeDisplayName(*store) +
                                 QStringLiteral(": там обновится Velmora"));
  _go->setOnPressed([updater] {
    if (updater) platform::outliving([&] { return updater->install(); });
  });
  _cancel->setVisible(downloading && !store);
  if (u->stopping)
    _cancel->setOnPressed({});
  else
    _cancel->setOnPressed([updater] {
      if (updater) updater->cancel();
    });
  _openStore->setVisible(downloading && store == StoreSource::play);
  _openStore->setOnPressed([updater] {
    if (updater) updater->openStore();
  });

  _bar->setVisible(!idle);
  const bool known = downloading && !u->stopping && (store != StoreSource::play || u->progress > 0);
  _bar->setValue(known ? std::optional<qreal>(u->progress) : std::nullopt);

  _error->setVisible(failed);
  if (failed) {
    _error->setText(*u->error);
    _error->setColor(t.red);
  }

  // What is new: the last three news lines, else the cleaned notes.
  const QStringList news = releaseNews(release, 3);
  const qsizetype allNews = releaseNews(release, 100).size();
  qDeleteAll(_news->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
  for (const QString& item : news) {
    auto* line = new KitLabel(QStringLiteral("· ") + item, bannerText(), t.text2, 1, _news);
    line->setObjectName(QStringLiteral("update-news-") + item);
    _news->layout()->addWidget(line);
  }
  _news->setVisible(!news.isEmpty());
  const auto notes = releaseNotes(jsonString(release, "notes").value_or(QString()));
  const bool plain = !notes || *notes == serverwords::kBuildNotes.toString() + buildText(release);
  _fixes->setVisible(news.isEmpty());
  _fixes->setText(plain ? QStringLiteral("Исправления и улучшения") : *notes);
  _fixes->setColor(t.text2);
  _build->setText(offeredBuildLine(release));
  _build->setColor(t.text3);
  _more->setVisible(!news.isEmpty() && allNews > news.size());
  _more->setLabel(QStringLiteral("ещё ") + QString::number(allNews - news.size()));
  QPointer<UpdateBanner> self(this);
  _more->setOnPressed([self, release] {
    if (self && self->_showReleases && self->_updater)
      self->_showReleases(self, self->_updater->api, release);
  });
  _storeLink->setVisible(store == StoreSource::play && failed);
  _storeLink->setOnPressed([updater] {
    if (updater) updater->openStore();
  });
  show();
  update();
}

void UpdateBanner::paintEvent(QPaintEvent*) {
  const auto& t = AppTokens::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF card = QRectF(_card->geometry()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(t.divider, 1));
  p.setBrush(t.card);
  p.drawRoundedRect(card, 12, 12);
}

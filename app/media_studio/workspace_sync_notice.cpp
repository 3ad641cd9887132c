#include "media_studio/workspace_sync_notice.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "core/failures.h"
#include "media/media_composer.h"
#include "platform/async.h"
#include "platform/outliving.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

VELMORA_LOG_AREA("velmora.media")

WorkspaceSyncNotice::WorkspaceSyncNotice(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("media-sync-notice"));
  const auto& t = AppTokens::of(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  _text = new KitLabel(QString(), AppText::caption(), t.amber, 0, this);
  _text->setObjectName(QStringLiteral("media-sync-text"));
  column->addWidget(_text);
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  QPointer<WorkspaceSyncNotice> self(this);
  auto button = [&](const QString& label, const char* name, std::function<void()> act) {
    auto* b = new AppButton(label, std::move(act), AppButtonKind::text, AppButtonSize::sm, this);
    b->setObjectName(QLatin1String(name));
    row->addWidget(b);
    return b;
  };
  _mine = button(QStringLiteral("Мой черновик"), "media-sync-mine", [self] {
    if (self) self->_resolve(true);
  });
  _theirs = button(QStringLiteral("С другого устройства"), "media-sync-theirs", [self] {
    if (self) self->_resolve(false);
  });
  _retry = button(QStringLiteral("Синхронизировать"), "media-sync-retry", [self] {
    if (self && self->_composer) platform::outliving([&] { return self->_composer->retrySync(); });
  });
  row->addStretch(1);
  column->addLayout(row);
  _transient = new KitLabel(QString(), AppText::caption(), t.text3, 0, this);
  _transient->setObjectName(QStringLiteral("media-sync-transient"));
  _transient->hide();
  column->addWidget(_transient);
}

void WorkspaceSyncNotice::setComposer(std::shared_ptr<MediaComposer> composer) {
  _composer = std::move(composer);
  refresh();
}

QString WorkspaceSyncNotice::text() const { return _text->text(); }
QString WorkspaceSyncNotice::transient() const { return _transient->isHidden() ? QString() : _transient->text(); }

void WorkspaceSyncNotice::refresh() {
  const QString said = _composer ? _composer->syncError().value_or(QString()) : QString();
  if (_text->text() != said) _text->setText(said);
  const bool conflict = _composer && _composer->conflicted();
  _mine->setVisible(conflict);
  _theirs->setVisible(conflict);
  _retry->setVisible(!conflict);
}

void WorkspaceSyncNotice::_resolve(bool keepMine) {
  if (!_composer) return;
  QPointer<WorkspaceSyncNotice> self(this);
  const std::shared_ptr<MediaComposer> composer = _composer;
  platform::outlivingCall([](QPointer<WorkspaceSyncNotice> self, std::shared_ptr<MediaComposer> composer, bool keepMine) -> QCoro::Task<> {
    try {
      auto resolving = composer->resolveConflict(keepMine);
      co_await std::move(resolving);
    } catch (...) {
      logDropped(lcArea(), "resolving the media workspace conflict");
      if (!self || !self->isVisible()) co_return;
      const quint64 turn = ++self->_said;
      self->_transient->setText(QStringLiteral("Нет связи. Оба варианта сохранены"));
      self->_transient->show();
      QTimer::singleShot(kTransientMs, self, [self, turn] {
        if (self && self->_said == turn) self->_transient->hide();
      });
    }
  }, self, composer, keepMine);
}

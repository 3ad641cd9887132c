#pragma once

// A voice message in a feed row: the live VoicePlayer while the row is on
// screen, its bars painted while it is not.

#include <QPointer>
#include <functional>

#include "ui/blocks/feed_block.h"
#include "voice/voice_views.h"

namespace feed {

class VoicePlayerBlock : public Block {
 public:
  using MakeParams = std::function<voice::VoicePlayer::Params()>;
  VoicePlayerBlock(MakeParams make, qreal maxWidth, QString text);
  ~VoicePlayerBlock() override;

  void paint(QPainter& p, QPointF at, const PaintEnv& env) const override;
  QString plainText() const override { return _text; }
  void place(QWidget* viewport, const std::optional<QRectF>& rect) override;
  voice::VoicePlayer* player() const { return _player; }

 protected:
  QSizeF layout(qreal width) override;

 private:
  MakeParams _make;
  qreal _maxWidth;
  QString _text;
  QPointer<voice::VoicePlayer> _player;
};

}  // namespace feed

#include "feed/voice_block.h"

#include <QPainter>

namespace feed {

VoicePlayerBlock::VoicePlayerBlock(MakeParams make, qreal maxWidth, QString text)
    : _make(std::move(make)), _maxWidth(maxWidth), _text(std::move(text)) {}

VoicePlayerBlock::~VoicePlayerBlock() {
  if (_player) _player->deleteLater();
}

QSizeF VoicePlayerBlock::layout(qreal width) {
  const qreal w = std::min(_maxWidth, width);
  return QSizeF(w, _player ? _player->heightFor(int(w)) : 44);
}

void VoicePlayerBlock::paint(QPainter& p, QPointF at, const PaintEnv& env) const {
  notePainted(env);
  if (_player || !env.tokens) return;  // the live row draws itself
  // Off screen (a grab of the row): the bars at rest.
  voice::VoiceBars bars;
  if (_make) bars.bars = _make().bars;
  bars.playedColor = env.tokens->accent;
  bars.restColor = env.tokens->text3;
  p.save();
  p.translate(at + QPointF(52, 2));
  bars.paint(p, QSizeF(std::max<qreal>(20, lastSize().width() - 52), 26));
  p.restore();
}

void VoicePlayerBlock::place(QWidget* viewport, const std::optional<QRectF>& rect) {
  if (!rect || !viewport) {
    if (_player) _player->deleteLater();
    _player = nullptr;
    return;
  }
  if (!_player || _player->parentWidget() != viewport) {
    if (_player) _player->deleteLater();
    _player = new voice::VoicePlayer(_make(), voice::deck(), viewport);
    std::weak_ptr<Block> weak = weak_from_this();
    QObject::connect(_player, &voice::VoicePlayer::resized, _player, [weak] {
      if (auto self = weak.lock()) self->markDirty();
    });
    _player->show();
  }
  const QRect r = rect->toRect();
  if (_player->geometry() != r) _player->setGeometry(r);
  if (_player->heightFor(r.width()) != int(lastSize().height())) markDirty();
}

}  // namespace feed

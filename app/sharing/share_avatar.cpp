#include "sharing/share_avatar.h"

#include <QPainter>
#include <QTextBoundaryFinder>

#include "core/js_text.h"
#include "ui/kit/badge.h"
#include "ui/kit/kit_paint.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace sharing {

namespace {

QString firstGrapheme(const QString& text) {
  QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, text);
  const qsizetype end = f.toNextBoundary();
  return text.left(end > 0 ? end : 1);
}

}  // namespace

std::int64_t ShareAvatar::_hash(const QString& text) {
  std::uint64_t h = 2166136261u;
  for (const QChar c : text) h = ((h ^ c.unicode()) * 16777619u) & 2147483647u;
  return static_cast<std::int64_t>(h);
}

int ShareAvatar::pairOf(const QString& name, bool admin) {
  if (admin) return 2;
  return static_cast<int>(_hash(jsTrim(name).toLower()) % 4);
}

ShareAvatar::ShareAvatar(const QString& name, bool admin, QWidget* parent)
    : QWidget(parent), _pair(pairOf(name, admin)) {
  const QString trimmed = jsTrim(name);
  _letter = trimmed.isEmpty() ? QStringLiteral("?") : firstGrapheme(trimmed).toUpper();
  setFixedSize(34, 34);
  setAccessibleName(_letter);
}

void ShareAvatar::paintEvent(QPaintEvent*) {
  const AppTokens& t = AppTokens::of(this);
  const QColor back[] = {t.accentTint, t.blueTint, t.greenTint, t.amberTint};
  const QColor fore[] = {t.accentText, t.blue, t.green, t.amber};
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(back[_pair]);
  p.drawEllipse(QRectF(rect()));
  const TextStyle style = AppText::weight(AppText::body(), 600);
  p.setFont(style.font());
  p.setPen(fore[_pair]);
  p.drawText(rect(), Qt::AlignCenter, _letter);
}

QWidget* serverBadge(const QString& name, QWidget* parent) {
  const QString trimmed = jsTrim(name);
  if (trimmed.isEmpty()) {
    auto* none = new QWidget(parent);
    none->setFixedSize(0, 0);
    return none;
  }
  BadgeOptions o;
  o.icon = QStringLiteral("globe");
  o.outline = true;
  o.compact = true;
  return new AppBadge(trimmed, o, parent);
}

}  // namespace sharing

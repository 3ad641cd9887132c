#include "reply/doc_cite.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QRegularExpression>
#include <QStringDecoder>
#include <cmath>
#include <limits>
#include <map>

#include "core/js_text.h"
#include "core/link_target.h"
#include "reply/reply_slots.h"
#include "reply/rich_hash.h"
#include "reply/reply_registry.h"
#include "reply/sources.h"
#include "ui/kit/lucide.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace rich {

namespace {

TextStyle pillText() {
  TextStyle s = AppText::caption();
  s.height = 1.2;
  s.features << QStringLiteral("tnum");
  return s;
}

constexpr qreal kIcon = 12, kGap = 4, kPadLeft = 6, kPadRight = 8, kPadV = 1;

}  // namespace

// ---- Syntax and builder ---------------------------------------------------------

// `\[([^\]\n]{1,200})\]\(((?:att:|sandbox:|file://|/work/|/project/|/legacy/|
// /parent/|\./)[^\s)]*)\)` at the parser's position, by hand: tried at every
// "[", it must not cost more than the label it reads.
bool DocCiteSyntax::tryMatch(md::InlineParser& parser) {
  static const QString starts[] = {"att:", "sandbox:", "file://", "/work/", "/project/", "/legacy/", "/parent/", "./"};
  const QString& s = parser.source();
  const qsizetype pos = parser.pos();
  const qsizetype n = s.size();
  if (pos < 0 || pos >= n || s[pos] != u'[') return false;
  qsizetype i = pos + 1;
  while (i < n && i - pos - 1 <= 200 && s[i] != u']' && s[i] != u'\n') ++i;
  const qsizetype labelLen = i - pos - 1;
  if (labelLen < 1 || labelLen > 200 || i + 1 >= n || s[i] != u']' || s[i + 1] != u'(') return false;
  const qsizetype hrefStart = i + 2;
  const QStringView rest = QStringView(s).sliced(hrefStart);
  bool known = false;
  for (const QString& start : starts)
    if (rest.startsWith(start)) known = true;
  if (!known) return false;
  qsizetype j = hrefStart;
  while (j < n && s[j] != u')' && !jsBlank(s[j])) ++j;
  if (j >= n || s[j] != u')') return false;
  const QString label = s.mid(pos + 1, labelLen);
  const QString href = s.mid(hrefStart, j - hrefStart);
  if (!DocRef::parse(href)) return false;
  auto element = md::Node::element(QStringLiteral("doc-cite"), md::Nodes{md::Node::makeText(label)});
  element->setAttribute(QStringLiteral("href"), href);
  element->setAttribute(QStringLiteral("label"), label);
  parser.addNode(std::move(element), int(j + 1 - pos));
  return true;
}

std::optional<md::Built> DocCiteBuilder::visitElementAfter(const md::BuildContext&, const md::Node& element,
                                                           const TextStyle*, const TextStyle*) {
  const std::optional<DocRef> ref = DocRef::parse(element.attribute(QStringLiteral("href")).value_or(QString()));
  const QString label = element.attribute(QStringLiteral("label")).value_or(element.textContent());
  md::InlinePiece text;
  if (!ref) {
    text.text = label;
    return md::Built::ofInlines({text});
  }
  const DocRef r = *ref;
  // The tap opens with the pill's context, known once the pill is laid out.
  auto holder = std::make_shared<std::weak_ptr<DocCitePill>>();
  auto tap = std::make_shared<md::Tap>([holder, r] {
    if (auto pill = holder->lock()) openDocRef(QApplication::activeWindow(), pill->context(), r);
  });
  auto pill = std::make_shared<DocCitePill>(label, ref->name, ref->page, [tap] { tap->tap(); }, _env);
  *holder = pill;
  const QString joiner(QChar(0x2060));
  md::InlinePiece before, embed, after;
  before.text = joiner;
  after.text = joiner;
  embed.embed = std::move(pill);
  embed.align = md::InlinePiece::Align::middle;
  embed.lift = DocCitePill::kLift;
  embed.tap = std::move(tap);
  return md::Built::ofInlines({before, embed, after});
}

// ---- The pill ---------------------------------------------------------------------

DocCitePill::DocCitePill(QString label, QString name, std::optional<int> page, std::function<void()> tap,
                         feed::RichBlockContext env)
    : _label(std::move(label)),
      _name(std::move(name)),
      _shown(citeLabel(_label)),
      _page(page),
      _tap(std::move(tap)),
      _env(std::move(env)) {}

QString DocCitePill::accessibleText() const {
  QString out = QStringLiteral("Документ ") + _name;
  if (_page) out += QStringLiteral(", страница ") + QString::number(*_page);
  return out;
}

QString DocCitePill::key() const { return QStringLiteral("doc-cite-") + fnv1a32Hex(_label + u'|' + _name); }

QSizeF DocCitePill::layout(qreal) {
  if (!_resolved) {
    _resolved = true;
    // A pill not held by a shared pointer reads the scope without following it.
    const auto held = weak_from_this().lock();
    const std::shared_ptr<feed::RichScopeDependant> self =
        held ? std::shared_ptr<feed::RichScopeDependant>(held, static_cast<feed::RichScopeDependant*>(this)) : nullptr;
    _scoped = feed::RichBlockScope::maybeOf(self);
  }
  const TextStyle s = pillText();
  const QFontMetricsF fm(s.font());
  _textWidth = fm.horizontalAdvance(_shown);
  const qreal inner = kPadLeft + kIcon + kGap + std::ceil(_textWidth) + kPadRight;
  const qreal w = std::min(kMaxWidth, inner);
  const qreal line = s.lineHeight() ? *s.lineHeight() : fm.height();
  const qreal h = std::max(kMinHeight, std::ceil(line) + 2 * kPadV);
  return {w + 2 * kMargin, h};
}

QRectF DocCitePill::boxRect() const {
  const QSizeF size = lastSize();
  return {kMargin, 0, std::max<qreal>(0, size.width() - 2 * kMargin), size.height()};
}

void DocCitePill::paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const {
  const AppTokens& t = env.tokens ? *env.tokens : AppTokens::light();
  const QRectF box = boxRect().translated(at);
  const qreal radius = box.height() / 2;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(t.inset());
  p.drawRoundedRect(box, radius, radius);
  if (env.hoverKey == key() || env.pressedKey == key()) {
    p.setBrush(env.pressedKey == key() ? t.pressed : t.hover);
    p.drawRoundedRect(box, radius, radius);
  }
  const QRectF icon(box.left() + kPadLeft, box.center().y() - kIcon / 2, kIcon, kIcon);
  LucideIcon::paint(p, icon, LucideIcon::pathOf(QStringLiteral("file-text")), t.text2, 1.75);
  const TextStyle s = pillText();
  p.setFont(s.font());
  p.setPen(t.text2);
  const QRectF textBox(icon.right() + kGap, box.top(), std::max<qreal>(0, box.right() - kPadRight - icon.right() - kGap),
                       box.height());
  const QString shown = QFontMetricsF(s.font()).elidedText(_shown, Qt::ElideRight, textBox.width());
  p.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft, shown);
  p.restore();
  feed::AccessibleNode node;
  node.key = key();
  node.role = QAccessible::Button;
  node.name = accessibleText();
  node.press = _tap;
  env.noteAccessible(std::move(node), boxRect());
}

std::optional<feed::Hit> DocCitePill::hitTest(QPointF point) const {
  return pillHit(point, boxRect(), key(), _name, _tap);
}

// ---- Opening ------------------------------------------------------------------------

bool openDocRef(QWidget* context, const feed::RichBlockContext& env, const DocRef& ref) {
  if (const DocCiteOpener& open = registryOf(env).docCite)
    platform::quietly(open(context, env.appState, ref, env.threadId));
  return true;
}

bool docCiteLinkHandler(QWidget* context, const QString& target, const feed::RichBlockContext& env) {
  const std::optional<DocRef> ref = DocRef::parse(target);
  if (!ref) return false;
  return openDocRef(context, env, *ref);
}

}  // namespace rich

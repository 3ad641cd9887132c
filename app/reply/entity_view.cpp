#include "reply/entity_view.h"

#include <QApplication>

#include "core/failures.h"
#include "reply/reply_registry.h"
#include "reply/reply_slots.h"
#include "ui/tokens/app_tokens.h"

namespace rich {

namespace {

const QString kTargetStart = QStringLiteral("](velmora-entity:");

// The rest of `\[([^\]\n]+)\]\((velmora-entity:[a-z]+:\d+)\)` after the "]" at
// `stop`; the end of the match or -1.
qsizetype matchEntity(const QString& s, qsizetype stop) {
  qsizetype i = stop + kTargetStart.size();
  const qsizetype n = s.size();
  const qsizetype kindStart = i;
  while (i < n && s[i] >= u'a' && s[i] <= u'z') ++i;
  if (i == kindStart || i >= n || s[i] != u':') return -1;
  const qsizetype idStart = ++i;
  while (i < n && s[i] >= u'0' && s[i] <= u'9') ++i;
  if (i == idStart || i >= n || s[i] != u')') return -1;
  return i + 1;
}

}  // namespace

bool EntitySyntax::tryMatch(md::InlineParser& parser) {
  const QString& s = parser.source();
  const qsizetype pos = parser.pos();
  if (pos < 0 || pos >= s.size() || s[pos] != u'[') return false;
  qsizetype stop;
  if (s.constData() == _memoSource.constData() && s.size() == _memoSource.size() && _memoStart <= pos &&
      _memoStop > pos) {
    stop = _memoStop;
  } else {
    ++_scans;
    stop = pos + 1;
    while (stop < s.size() && s[stop] != u']' && s[stop] != u'\n') ++stop;
    _memoSource = s;
    _memoStart = pos;
    _memoStop = stop;
  }
  if (stop == pos + 1 || QStringView(s).sliced(stop).startsWith(kTargetStart) == false) return false;
  const qsizetype end = matchEntity(s, stop);
  if (end < 0) return false;
  const QString label = s.mid(pos + 1, stop - pos - 1);
  const QString href = s.mid(stop + 2, end - 1 - (stop + 2));
  auto element = md::Node::element(QStringLiteral("velmora-entity"), md::Nodes{md::Node::makeText(label)});
  element->setAttribute(QStringLiteral("href"), href);
  parser.addNode(std::move(element), int(end - pos));
  return true;
}

std::optional<md::Built> EntityBuilder::visitElementAfter(const md::BuildContext& context, const md::Node& element,
                                                          const TextStyle*, const TextStyle* parent) {
  const QString target = element.attribute(QStringLiteral("href")).value_or(QString());
  const AppTokens& t = context.tokens ? *context.tokens : AppTokens::light();
  TextStyle style = parent ? *parent : TextStyle{};
  style.color = t.accentText;
  const feed::RichBlockContext env = _env;
  md::InlinePiece piece;
  piece.text = element.textContent();
  piece.style = style;
  piece.dotted = true;
  piece.tap = std::make_shared<md::Tap>([target, env] {
    platform::quietly(showEntityCard(QApplication::activeWindow(), target, env));
  });
  return md::Built::ofInlines({piece});
}

QCoro::Task<> showEntityCard(QWidget* context, QString target, feed::RichBlockContext env) {
  const std::optional<RichEntity> entity = entityFor(target);
  if (!entity) {
    if (env.say) env.say(QStringLiteral("Карточка уже недоступна"), {});
    co_return;
  }
  if (const EntitySheetOpener& open = registryOf(env).entitySheet) {
    auto showing = open(context, *entity, env);
    co_await std::move(showing);
  }
}

bool entityLinkHandler(QWidget* context, const QString& target, const feed::RichBlockContext& env) {
  if (!target.startsWith(QStringLiteral("velmora-entity:"))) return false;
  platform::quietly(showEntityCard(context, target, env));
  return true;
}

}  // namespace rich

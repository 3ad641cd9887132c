#include "reply/inline_copy.h"

#include <QClipboard>
#include <QGuiApplication>

#include "reply/table_view.h"

namespace rich {

std::optional<md::Built> InlineCopyBuilder::visitElementAfter(const md::BuildContext&, const md::Node& element,
                                                              const TextStyle*, const TextStyle*) {
  const QString text = element.textContent();
  if (element.attribute(QStringLiteral("class")) || element.attribute(QStringLiteral("in-link")) ||
      text.isEmpty() || text.size() > kMaxChars || text.contains(u'\n'))
    return std::nullopt;
  const feed::RichBlockContext env = _env;
  md::InlinePiece piece;
  piece.text = text;
  piece.asCode = true;
  piece.tooltip = QStringLiteral("Нажмите, чтобы скопировать");
  piece.tap = std::make_shared<md::Tap>([env, text] {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
    if (env.say) env.say(copiedNotice(text), false);
  });
  return md::Built::ofInlines({piece});
}

}  // namespace rich

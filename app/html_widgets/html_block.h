#pragma once

// The widget of a "velmora-html" fence (a JSON record) or of a plain "html"
// or "svg" fence (the markup itself), as read before a card is made.

#include <QString>
#include <QStringList>
#include <optional>

namespace html_widgets {

struct HtmlBlock {
  static constexpr int kMaxHtml = 100000;
  static constexpr int kMaxTitle = 80;
  static constexpr qreal kMinHeight = 120, kMaxHeight = 900, kDefaultHeight = 360;
  QString html;
  std::optional<QString> title;
  qreal height = kDefaultHeight;
  QStringList libs;

  static std::optional<HtmlBlock> parse(const QString& body);
};

// An "html" or "svg" fence's block, or none.
std::optional<HtmlBlock> fenceBlock(const QString& kind, const QString& text);

QString svgPage(const QString& svg);

}  // namespace html_widgets

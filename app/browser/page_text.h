#pragma once

// Reading a page for a question to the AI: its title, address, visible text
// and selection, cleaned up, and the question texts that quote them.

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <optional>

#include "browser/browser_engine.h"

namespace browser {

struct PageText {
  QString title;
  QString url;
  QString text;
  QString selection;
};

// None when the page could not be read.
QCoro::Task<std::optional<PageText>> readPage(QPointer<BrowserEngine> engine);
// "" when nothing is selected or the page could not be read.
QCoro::Task<QString> readSelection(QPointer<BrowserEngine> engine);

// Page scripts' answers above this size are not read.
inline constexpr int kMaxScriptAnswer = 1 << 20;

QString tidyText(const QString& text);
QString askPageTemplate(const PageText& page);
QString askSelectionTemplate(const PageText& page, const QString& selected);

}  // namespace browser

#pragma once

// The reply tool "Форматы и действия": one menu of everything that can be made
// from a finished reply (a long picture, the pinned widgets, downloads,
// rewrites by the server), and the downloads themselves.

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QPointF>
#include <functional>
#include <optional>

#include "reply_extras/magic_text.h"
#include "reply/reply_slots.h"
#include "ui/kit/mac_menu.h"

namespace reply_extras {

// The tool, or none while the reply streams or its text is blank.
std::optional<rich::ReplyToolEntry> transformTool(QWidget* context, const rich::ReplyInfo& info);

// The chat and message ids the menu works with (the environment's, else the
// open chat's and the record's); both non-empty: the reply is stored.
struct ReplyIds {
  QString chatId, messageId;
  bool saved() const { return !chatId.isEmpty() && !messageId.isEmpty(); }
};
ReplyIds replyIdsOf(const rich::ReplyInfo& info);

// Headings before each section, dividers between them; downloads other than
// Markdown disabled on a reply that is not stored.
QList<MacMenuItem<QString>> menuRows(const std::vector<TransformItem>& items, bool saved);

// What the menu hands its choices to: the popup menu, the long picture, the
// pinned widgets and the result sheet of this layer; tests hand in their own.
struct MenuHooks {
  using Choose = std::function<QCoro::Task<std::optional<QString>>(QWidget* context, QPointF at,
                                                                   QList<MacMenuItem<QString>> rows)>;
  Choose choose;  // empty: the popup menu
  std::function<QCoro::Task<>(QWidget* context, rich::ReplyInfo info)> longImage;
  std::function<QCoro::Task<>(QWidget* context, feed::RichBlockContext env)> myWidgets;
  std::function<QCoro::Task<>(QWidget* context, QString action, feed::RichBlockContext env, QString messageId,
                              QString chatId, QString title)>
      rewrite;
  // The app's: each of them the real one.
  static MenuHooks standard();
};

QCoro::Task<> openMenu(QPointer<QWidget> context, rich::ReplyInfo info, MenuHooks hooks = MenuHooks::standard());
// One download: "pdf", "docx", "xlsx" or "md".
QCoro::Task<> runExport(rich::ReplyInfo info, QString format, QString messageId, QString chatId);

}  // namespace reply_extras

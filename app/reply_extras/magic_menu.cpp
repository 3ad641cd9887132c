#include "reply_extras/magic_menu.h"

#include "api/human_error.h"
#include "api/rich_api.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "platform/async.h"
#include "reply/plain_reply.h"
#include "reply_extras/long_image.h"
#include "reply_extras/magic_sheet.h"
#include "reply_extras/pins.h"
#include "state/files_face.h"

namespace reply_extras {

ReplyIds replyIdsOf(const rich::ReplyInfo& info) {
  ReplyIds ids;
  if (info.env.threadId) ids.chatId = *info.env.threadId;
  else
    ids.chatId = jsonText(FilesFace(info.appState).openChat(), "id");
  if (info.env.messageId) ids.messageId = *info.env.messageId;
  else if (const Json* id = jsonFind(info.message, "id"); id && (id->is_string() || id->is_number_integer()))
    ids.messageId = jsonTextForm(*id);
  return ids;
}

std::optional<rich::ReplyToolEntry> transformTool(QWidget* context, const rich::ReplyInfo& info) {
  if (info.env.live || jsTrim(info.text).isEmpty()) return std::nullopt;
  QPointer<QWidget> ctx(context);
  rich::ReplyInfo kept = info;
  return rich::ReplyToolEntry{QStringLiteral("wand-sparkles"), QStringLiteral("Форматы и действия"),
                              [ctx, kept] { platform::quietly(openMenu(ctx, kept)); }};
}

QList<MacMenuItem<QString>> menuRows(const std::vector<TransformItem>& items, bool saved) {
  QList<MacMenuItem<QString>> rows;
  QString section;
  for (const TransformItem& t : items) {
    if (t.section != section) {
      if (!rows.isEmpty()) rows << MacMenuItem<QString>::divider();
      rows << MacMenuItem<QString>::header(t.section);
      section = t.section;
    }
    MacMenuItem<QString> row;
    row.label = t.label;
    row.value = t.id;
    row.icon = t.icon;
    row.hint = t.hint;
    row.trailing = t.mark;
    row.enabled = saved || !t.needsSaved || t.id == QStringLiteral("export:md");
    rows << row;
  }
  return rows;
}

namespace {

void say(const feed::RichBlockContext& env, const QString& text, NoticeMark mark) {
  if (env.say) env.say(text, mark);
}

QCoro::Task<std::optional<QString>> choose(const MenuHooks& hooks, QWidget* context, QPointF at,
                                           QList<MacMenuItem<QString>> rows) {
  if (hooks.choose) {
    auto asking = hooks.choose(context, at, std::move(rows));
    co_return co_await std::move(asking);
  }
  auto asking = showMacMenu<QString>(context, at, std::move(rows));
  co_return co_await std::move(asking);
}

QCoro::Task<> saveExported(const feed::RichBlockContext& env, QString name, QByteArray bytes) {
  if (!env.saveBytes) co_return;
  auto saving = env.saveBytes(std::move(name), std::move(bytes));
  co_await std::move(saving);
}

}  // namespace

QCoro::Task<> runExport(rich::ReplyInfo info, QString format, QString messageId, QString chatId) {
  const bool saved = !chatId.isEmpty() && !messageId.isEmpty();
  const feed::RichBlockContext env = info.env;
  if (format == QStringLiteral("md") && !saved) {
    auto saving = saveExported(env, QStringLiteral("message.md"), rich::plainReply(info.text).toUtf8());
    co_await std::move(saving);
    co_return;
  }
  if (!saved) {
    say(env, QStringLiteral("Сначала дождитесь сохранения ответа"), FailureKind::other);
    co_return;
  }
  say(env, QStringLiteral("Готовлю файл…"), {});
  try {
    RichApi* net = env.net();
    if (!net) throw std::runtime_error("no server client");
    auto asking = net->exportMessage(chatId, messageId, format);
    auto [bytes, name] = co_await std::move(asking);
    const QString fallback = QStringLiteral("message.") + format;
    auto saving = saveExported(env, offeredFileName(name, fallback), std::move(bytes));
    co_await std::move(saving);
  } catch (...) {
    say(env, humanError(std::current_exception()), failureKind(std::current_exception()));
  }
}

MenuHooks MenuHooks::standard() {
  MenuHooks hooks;
  hooks.longImage = [](QWidget* context, rich::ReplyInfo info) -> QCoro::Task<> {
    auto sharing = shareLongImage(context, std::move(info));
    co_await std::move(sharing);
  };
  hooks.myWidgets = [](QWidget* context, feed::RichBlockContext env) -> QCoro::Task<> {
    auto showing = showMyWidgets(context, std::move(env));
    co_await std::move(showing);
  };
  hooks.rewrite = [](QWidget* context, QString action, feed::RichBlockContext env, QString messageId,
                     QString chatId, QString title) -> QCoro::Task<> {
    QPointer<AppState> state = env.appState;
    auto showing = showMagicResultSheet(context, action, std::move(env), messageId, state, chatId, title);
    co_await std::move(showing);
  };
  return hooks;
}

QCoro::Task<> openMenu(QPointer<QWidget> context, rich::ReplyInfo info, MenuHooks hooks) {
  QPointer<QWidget> anchor = context ? rich::replyToolAnchor(context) : nullptr;
  const ReplyIds ids = replyIdsOf(info);
  const std::vector<TransformItem> items = magicItems(info.text);
  QWidget* on = anchor ? anchor.data() : context.data();
  if (!on) co_return;
  QPointF at = on->window()->mapToGlobal(QPointF(0, 0));
  if (on->isVisible() && !on->size().isEmpty()) at = on->mapToGlobal(QPointF(0, on->height()));
  auto asking = choose(hooks, on, at, menuRows(items, ids.saved()));
  const std::optional<QString> picked = co_await std::move(asking);
  if (!picked) co_return;
  const auto it = std::find_if(items.begin(), items.end(), [&](const TransformItem& t) { return t.id == *picked; });
  if (it == items.end()) co_return;
  const TransformItem chosen = *it;
  QWidget* ctx = anchor ? anchor.data() : context.data();
  if (!ctx) co_return;  // the reply went away

  if (chosen.id == QStringLiteral("share:longimage")) {
    if (hooks.longImage) {
      auto running = hooks.longImage(ctx, info);
      co_await std::move(running);
    }
  } else if (chosen.id == QStringLiteral("widgets:my")) {
    if (hooks.myWidgets) {
      auto running = hooks.myWidgets(ctx, info.env);
      co_await std::move(running);
    }
  } else if (chosen.id.startsWith(QStringLiteral("export:"))) {
    auto running = runExport(info, chosen.id.mid(7), ids.messageId, ids.chatId);
    co_await std::move(running);
  } else if (chosen.id.startsWith(QStringLiteral("magic:"))) {
    if (ids.saved() && hooks.rewrite) {
      auto running = hooks.rewrite(ctx, chosen.id.mid(6), info.env, ids.messageId, ids.chatId, chosen.label);
      co_await std::move(running);
      co_return;
    }
    const bool archived = jsonTrue(FilesFace(info.appState).openChat(), "archived");
    if (!ids.saved() && info.env.send && !archived && !chosen.prompt.isEmpty()) {
      auto sending = info.env.send(chosen.prompt);
      co_await std::move(sending);
      co_return;
    }
    say(info.env, QStringLiteral("Преобразование доступно после сохранения ответа"), FailureKind::other);
  }
}

}  // namespace reply_extras

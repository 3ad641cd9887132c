#pragma once

// What later layers put into the reply layer: the views of fence kinds, the
// code block of other fences, the extras behind the slots and tools of
// replies, the sheets of entities and cited documents, the interactive data
// grid, the file links of the prepared text, the picture viewer. One registry per wiring
// (shell/production_wiring.cpp fills it); a reply reaches it through its
// environment. A reply drawn without the app's wiring (a lower layer's own
// test) has the reply layer's own kinds only.

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>

#include "core/wiring.h"
#include "reply/data_grid.h"
#include "reply/doc_cite.h"
#include "reply/entity_view.h"
#include "reply/reply_slots.h"
#include "reply/rich_blocks.h"

namespace feed {
struct ShownPicture;
}

namespace rich {

// Makes a reply's links to project files their file blocks.
using FileLinksFn = QString (*)(const QString& text);

struct ReplyRegistry {
  static constexpr const char* kName = "reply.registry";
  // The view of a usable body, by fence word (one of richBlockKinds()).
  std::map<QString, RichBlockKind::Builder> kinds;
  CodeFallback codeFallback;
  ReplyExtras extras;
  EntitySheetOpener entitySheet;
  DocCiteOpener docCite;
  ShowDataGridFn dataGrid = nullptr;
  FileLinksFn fileLinks = nullptr;
  // The picture viewer: a picture's name, bytes and a save action.
  std::function<void(QPointer<QWidget> context, QString name, QByteArray bytes, std::function<void()> save)>
      showPicture;
  // The viewer over several pictures at `at`; the save action gets a picture's name and bytes.
  std::function<void(QPointer<QWidget> context, QList<feed::ShownPicture> pictures, int at,
                     std::function<QCoro::Task<>(QString name, QByteArray bytes)> save)>
      showPictures;
  // A file of the chat's project, opened where files open.
  std::function<void(QWidget* context, QPointer<AppState> state, QString path, std::optional<QString> chatId)>
      openProjectFile;

  // Gives a kind of richBlockKinds() its view; an unknown word is a soft check.
  void setKind(const QString& word, RichBlockKind::Builder builder);

  template <class V>
  void slots(V&& v) const {
    v("kinds", kinds);
    v("codeFallback", codeFallback);
    v("extras.media", extras.media);
    v("extras.versions", extras.versions);
    v("extras.mcpApps", extras.mcpApps);
    v("extras.transform", extras.transform);
    v("extras.readAloudTool", extras.readAloudTool);
    v("extras.taskSummaryTool", extras.taskSummaryTool);
    v("extras.readAloudPlayer", extras.readAloudPlayer);
    v("extras.githubCards", extras.githubCards);
    v("extras.gitlabCards", extras.gitlabCards);
    v("extras.openChatTasks", extras.openChatTasks);
    v("extras.liveSummaryLink", extras.liveSummaryLink);
    v("entitySheet", entitySheet);
    v("docCite", docCite);
    v("dataGrid", dataGrid);
    v("fileLinks", fileLinks);
    v("showPicture", showPicture);
    v("showPictures", showPictures);
    v("openProjectFile", openProjectFile);
  }
};

// The registry of `wiring`; none: the empty one.
const ReplyRegistry& registryOf(const core::Wiring* wiring);
// The registry of a reply's environment.
const ReplyRegistry& registryOf(const feed::RichBlockContext& env);

}  // namespace rich

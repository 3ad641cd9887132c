#pragma once

// The "velmora-file" block of replies: a card of a project file that opens
// it in place or downloads it; a video shows as the inline video card.
// registerFileKinds puts the builder and the link rewrite into the reply
// layer at start-up.

#include <QPointer>
#include <memory>
#include <optional>

#include "api/files_api.h"
#include "reply/reply_body.h"
#include "state/files_face.h"
#include "ui/blocks/feed_block.h"

namespace rich {
struct ReplyRegistry;
}

namespace files {

class FileBlock : public feed::WrapperBlock {
 public:
  FileBlock(FilesFace state, QString path, std::optional<QString> name,
            std::optional<QString> threadId);

  const QString& path() const { return _path; }
  // The path as the files API takes it; none for one leaving its root.
  const std::optional<QString>& filePath() const { return _filePath; }
  QString shownName() const;
  // The name its kind is read from: the shown name when it has an extension,
  // else the file's own name (a link's text such as «Журнал» has none).
  QString kindName() const;
  bool isVideo() const;
  std::optional<FileMeta> meta() const { return _meta; }
  QString metaLine() const;

  void open();
  void download();
  QCoro::Task<> loadMeta();

  // Where its actions reach the desktop (tests and the chat screen set the context).
  QPointer<QWidget> context;

 protected:
  QSizeF layout(qreal width) override;
  feed::Block* inner() const override { return _card.get(); }

 private:
  void _rebuild();
  FilesFace _state;
  QString _path;
  std::optional<QString> _name, _threadId;
  std::optional<QString> _filePath;
  std::optional<FileMeta> _meta;
  feed::BlockPtr _card;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// None for a body that is not a file block.
std::shared_ptr<FileBlock> buildFileBlock(const feed::RichBlockContext& env, const QString& body);

void registerFileKinds(rich::ReplyRegistry& registry);

}  // namespace files

#include "files/file_block.h"

#include <QApplication>

#include "core/failures.h"
#include "core/js_text.h"
#include "core/link_target.h"
#include "files/file_kinds.h"
#include "files/file_links.h"
#include "files/file_source.h"
#include "files/file_viewer.h"
#include "files/media_cards.h"
#include "files/video_open.h"
#include "platform/async.h"
#include "reply/reply_registry.h"
#include "reply/rich_blocks.h"
#include "voice/disk_cache.h"

namespace files {

FileBlock::FileBlock(FilesFace state, QString path, std::optional<QString> name,
                     std::optional<QString> threadId)
    : _state(std::move(state)),
      _path(std::move(path)),
      _name(std::move(name)),
      _threadId(std::move(threadId)),
      _filePath(blockFilePath(_path)) {
  _rebuild();
  if (_filePath) platform::quietly(loadMeta());
}

QString FileBlock::shownName() const {
  if (_name) {
    const QString n = jsTrimmed(*_name).toString();
    if (!n.isEmpty()) return n;
  }
  const QString p = _filePath.value_or(_path);
  return p.mid(p.lastIndexOf(u'/') + 1);
}

QString FileBlock::kindName() const {
  const QString shown = shownName();
  if (!extOf(shown).isEmpty()) return shown;
  const QString p = _filePath.value_or(_path);
  return p.mid(p.lastIndexOf(u'/') + 1);
}

bool FileBlock::isVideo() const { return kindOf(kindName()) == FileKind::video; }

QString FileBlock::metaLine() const {
  QString line = labelOf(kindName());
  if (_meta) line += QStringLiteral(" · ") + sizeText(_meta->size);
  return line;
}

void FileBlock::_rebuild() {
  std::weak_ptr<bool> alive = _alive;
  FileBlock* self = this;
  if (isVideo() && _filePath && _state) {
    const std::optional<QString> chat = _threadId ? _threadId : _state.openChatId();
    const QString project = _state.filesProject(chat);
    InlineVideoCard::Config config;
    config.state = _state;
    config.name = shownName();
    config.streamPath = FilesApi::route(QStringLiteral("view"), project, *_filePath, chat).value_or(QString());
    config.cacheKey = voice::VideoCache::projectKey(project, *_filePath, chat);
    config.loadBytes = [state = _state, path = *_filePath, chat]() { return fetchProjectFile(state, path, chat); };
    config.onOpen = [alive, self] {
      if (alive.lock()) self->open();
    };
    config.inlinePlayer = true;
    _card = videoCardBlock(std::move(config));
    _card->changed = [alive, self](bool relayout) {
      if (alive.lock()) self->markDirty(relayout);
    };
    return;
  }
  feed::FileCardBlock::Spec spec;
  spec.name = shownName();
  spec.kindName = kindName();
  if (_meta) spec.size = _meta->size;
  spec.onOpen = [alive, self] {
    if (alive.lock()) self->open();
  };
  spec.onDownload = [alive, self] {
    if (alive.lock()) self->download();
  };
  _card = std::make_shared<feed::FileCardBlock>(std::move(spec));
  _card->changed = [alive, self](bool relayout) {
    if (alive.lock()) self->markDirty(relayout);
  };
}

QSizeF FileBlock::layout(qreal width) {
  const QSizeF s = _card->size(std::min<qreal>(width, 420));
  return {s.width(), s.height() + 8};
}

QCoro::Task<> FileBlock::loadMeta() {
  if (!_state || !_filePath) co_return;
  std::weak_ptr<bool> alive = _alive;
  const QString asked = *_filePath;
  const std::optional<QString> chat = _threadId ? _threadId : _state.openChatId();
  std::shared_ptr<Api> api = _state.api();
  auto info = filesApiOf(api).fileInfo(_state.filesProject(chat), asked, chat);
  const std::optional<FileMeta> meta = co_await std::move(info);
  if (!alive.lock() || _filePath != asked || !meta) co_return;
  _meta = meta;
  _rebuild();
  markDirty();
}

void FileBlock::open() {
  if (!_state) return;
  if (!_filePath) {
    _state.say(QStringLiteral("Не открыто «") + shownName() +
                   QStringLiteral("». Путь ведёт за пределы папки"), FailureKind::other);
    return;
  }
  QPointer<QWidget> where = context ? context : QPointer<QWidget>(QApplication::activeWindow());
  const std::optional<QString> chat = _threadId ? _threadId : _state.openChatId();
  if (isVideo()) {
    const QString path = *_filePath, name = shownName();
    platform::quietly([](FilesFace st, QString path, QString name, std::optional<QString> chat,
                         QPointer<QWidget> where) -> QCoro::Task<> {
      if (!st) co_return;
      try {
        auto fetch = fetchProjectFile(st, path, chat);
        const QByteArray bytes = co_await std::move(fetch);
        if (!st) co_return;
        if (!openVideoInProgram(name, bytes)) {
          auto saving = saveWithNotice(st, name, bytes);
          co_await std::move(saving);
        }
      } catch (...) {
        const auto error = std::current_exception();
        st.say(QStringLiteral("Не открылось. ") + viewErrorText(error), error);
      }
      Q_UNUSED(where);
    }(_state, path, name, chat, where));
    return;
  }
  platform::quietly(openProjectFile(where, _state, *_filePath, chat));
}

void FileBlock::download() {
  if (!_state) return;
  if (!_filePath) {
    _state.say(QStringLiteral("Не сохранилось «") + shownName() +
                   QStringLiteral("». Путь ведёт за пределы папки"), FailureKind::other);
    return;
  }
  QPointer<QWidget> where = context ? context : QPointer<QWidget>(QApplication::activeWindow());
  const std::optional<QString> chat = _threadId ? _threadId : _state.openChatId();
  platform::quietly(
      downloadProjectFile(where ? where : QPointer<QWidget>(), _state, *_filePath, chat, true));
}

std::shared_ptr<FileBlock> buildFileBlock(const feed::RichBlockContext& env, const QString& body) {
  const std::optional<FileBlockBody> b = readFileBlockBody(body);
  if (!b) return nullptr;
  const FilesFace state(env.appState);
  std::optional<QString> chat = env.threadId;
  if (!chat) chat = state.openChatId();
  return std::make_shared<FileBlock>(state, b->path, b->name, chat);
}

void registerFileKinds(rich::ReplyRegistry& registry) {
  registry.setKind(QString::fromLatin1(kFileBlockKind),
                           [](const md::BuildContext&, const feed::RichBlockContext& env, const QString& body) {
                             return feed::BlockPtr(buildFileBlock(env, body));
                           });
  registry.fileLinks = &fileLinksToBlocks;
}

}  // namespace files

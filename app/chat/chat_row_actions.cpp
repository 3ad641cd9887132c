// What the rows' pictures, files, voice messages and meta lines do: open the
// picture viewer, save files and audio, show a reply's details.

#include "api/api.h"
#include "api/human_error.h"
#include "core/url_path.h"
#include "platform/platform_utils.h"
#include "chat/chat_state.h"
#include "core/js_text.h"
#include "chat/composer_box.h"
#include "files/file_source.h"
#include "files/picture_view.h"
#include "feed/message_tools.h"
#include "reply/pictures.h"
#include "feed/reply_details.h"

using platform::quietly;

namespace {

// A tapped picture in the picture viewer over the window, paging through the
// message's other pictures; the viewer saves through the chat.
QCoro::Task<> showPicture(QPointer<QWidget> screen, QList<feed::ShownPicture> pictures, int index,
                          files::SavePicture save) {
  if (!screen || pictures.isEmpty()) co_return;
  auto viewing = files::showPictures(screen.data(), std::move(pictures), std::move(save), index);
  co_await std::move(viewing);
}

// The audio of a voice note; none once the session is gone.
QCoro::Task<std::optional<QByteArray>> loadVoice(QPointer<AppState> state, QString id) {
  if (!state) co_return std::nullopt;
  auto load = state->voice(id);
  co_return co_await std::move(load);
}

}  // namespace

void ChatState::_rowActions(feed::RowContext& c) {
  if (!_view.state) return;
  _pictureActions(c);
  _fileActions(c);
  _toolActions(c);
}

// How the rows' pictures open: from the session's sources, while the chat is shown.
feed::PictureViewing ChatState::_pictureViewing() {
  QPointer<ChatState> self(this);
  feed::PictureViewing v;
  if (AppState* s = _view.state.data()) v.source = feed::pictureSourceOf(*s);
  v.shown = [self] { return self && self->_mounted(); };
  v.say = [self](const QString& text, NoticeMark mark) {
    if (self && self->_view.state) self->_view.state->say(text, mark);
  };
  v.opening = _openingPicturesShared;
  v.view = [self](QList<feed::ShownPicture> pictures, int index) {
    if (!self) return;
    files::SavePicture save = [self](QString name, QByteArray bytes) -> QCoro::Task<> {
      if (!self || !self->_mounted()) co_return;
      if (name.isEmpty()) name = QStringLiteral("Картинка");
      auto saving = self->_saveBytes(std::move(name), std::move(bytes));
      co_await std::move(saving);
    };
    self->_tasks.start([&] { return showPicture(self.data(), std::move(pictures), index, std::move(save)); });
  };
  return v;
}

// A picture of a message, and one of the project's files named in a reply.
void ChatState::_pictureActions(feed::RowContext& c) {
  QPointer<ChatState> self(this);
  c.openPicture = [self](const Json& attachment, const std::vector<Json>& pictures, const std::vector<QString>& linked,
                         const QString& tag) {
    if (!self) return;
    QStringList list;
    for (const QString& l : linked) list.push_back(l);
    self->_tasks.start([&] { return feed::openPicture(self->_pictureViewing(), attachment, pictures, list, tag); });
  };
  c.openProjectPicture = [self](const QString& path, const QString& turnKey, const std::vector<QString>& linked,
                                const std::vector<Json>& attached) {
    if (!self) return;
    QStringList list;
    for (const QString& l : linked) list.push_back(l);
    self->_tasks.start([&] { return feed::openProjectPicture(self->_pictureViewing(), path, turnKey, std::nullopt, list, attached); });
  };
}

// Attached files open and download through the save action; voice messages save as audio.
void ChatState::_fileActions(feed::RowContext& c) {
  QPointer<ChatState> self(this);
  auto download = [self](const Json& attachment) {
    if (!self || !self->_view.state) return;
    const QString id = jsonString(attachment, "id").value_or(QString());
    const QString name = jsonString(attachment, "name").value_or(QStringLiteral("файл"));
    if (id.isEmpty()) return;
    [](QPointer<ChatState> self, QString id, QString name) -> QCoro::Task<> {
      QPointer<AppState> state = self->_view.state;
      auto api = state->api;
      QByteArray bytes;
      try {
        auto load = api->downloadBytes(QStringLiteral("/v1/attachments/") + pathSegment(id));
        bytes = co_await std::move(load);
      } catch (...) {
        if (state)
          state->say(QStringLiteral("Не скачалось. ") + humanError(std::current_exception()),
                     std::current_exception());
        co_return;
      }
      if (!self || !self->_mounted()) co_return;
      auto save = self->_saveBytes(name, bytes);
      co_await std::move(save);
    }(self, id, name);
  };
  c.openFile = download;
  c.downloadFile = download;
  c.saveVoice = [self](const Json&, const Json& attachment) {
    if (!self || !self->_view.state) return;
    const QString id = jsonString(attachment, "id").value_or(QString());
    const QString name = jsonString(attachment, "name").value_or(QStringLiteral("Голосовое.m4a"));
    [](QPointer<ChatState> self, QString id, QString name) -> QCoro::Task<> {
      QPointer<AppState> state = self->_view.state;
      auto voice = state->voice(id);
      const std::optional<QByteArray> bytes = co_await std::move(voice);
      if (!bytes || !self || !self->_mounted()) co_return;
      auto save = self->_saveBytes(name, *bytes);
      co_await std::move(save);
    }(self, id, name);
  };
}

// A message's tools, the voice queue after a played message, and a reply's details.
void ChatState::_toolActions(feed::RowContext& c) {
  QPointer<ChatState> self(this);
  c.messageTools = [self](const Json& message) {
    std::vector<feed::ToolEntry> none;
    if (!self || !self->_view.state) return none;
    return feed::messageTools(*self->_view.state, message, [self] {
      if (self && self->_mounted()) self->scheduleBuild();
    }, self.data());
  };
  c.voicesNext = [self, madeFor = _view.state->currentThreadId()] {
    return self ? self->_voicesNext(madeFor) : std::vector<feed::VoiceItem>{};
  };
  c.openDetails = [self](const DetailRows& rows, const Json& sources) {
    if (!self || !self->_view.state || rows.empty()) return;
    const QString chatId = self->_view.state->currentThreadId().value_or(QString());
    self->_tasks.start([&] { return replyDetails(self.data(), rows, sources, chatId, [self](const Json& chat) {
      if (self && self->_view.state) platform::outliving([&] { return self->_view.state->openThread(chat); });
    }); });
  };
}

std::vector<feed::VoiceItem> ChatState::_voicesNext(const std::optional<QString>& madeFor) const {
  AppState* state = _view.state;
  if (!state || !madeFor || state->currentThreadId() != madeFor) return {};
  QPointer<AppState> held(state);
  return feed::voiceItems(state->messages, [held](const QString& id) -> feed::VoiceItem::Loader {
    return [held, id] { return loadVoice(held, id); };
  });
}

void ChatState::_askAboutArtifact(const QString& text) {
  if (!_input) return;
  const QString kept = jsTrim(_input->toPlainText());
  _input->setValue(kept.isEmpty() ? text : kept + QStringLiteral("\n\n") + text);
  const qreal windowWidth = window() ? window()->width() : width();
  if (!artifactPanelBeside(windowWidth)) _artifactsOpen = false;
  build();
  if (_input) _input->setFocus(Qt::OtherFocusReason);
}

#include "reply_extras/reply_media.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QHash>

#include "agentask/card_block.h"
#include "api/api.h"
#include "core/failures.h"
#include "files/file_source.h"
#include "files/file_viewer.h"
#include "files/media_cards.h"
#include "files/video_open.h"
#include "platform/async.h"
#include "reply/pictures.h"
#include "reply/rich_elements.h"
#include "reply_extras/podcast_view.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/tokens/app_tokens.h"
#include "voice/voice_views.h"

namespace reply_extras {

bool isAudioName(const QString& name) {
  static const QStringList kinds{"m4a", "mp3", "ogg", "oga", "opus", "wav", "aac", "weba"};
  const int dot = name.lastIndexOf(u'.');
  return dot >= 0 && kinds.contains(name.mid(dot + 1).toLower());
}

bool isVideoAttachment(const Json& attachment) {
  return files::isVideoName(jsonText(attachment, "name")) ||
         jsonText(attachment, "mime").toLower().startsWith(QStringLiteral("video/"));
}

std::vector<Json> stripAttachments(const Json& message, const QString& replyText) {
  std::vector<Json> out;
  const Json* list = jsonFind(message, "attachments");
  if (!list || !list->is_array()) return out;
  const QStringList podcast = podcastAudioIds(replyText);
  for (const Json& a : *list) {
    if (!a.is_object() || jsonText(a, "kind") == QStringLiteral("image")) continue;
    if (!jsonString(a, "id") || !jsonString(a, "name")) continue;
    if (podcast.contains(jsonText(a, "id").toLower())) continue;
    out.push_back(a);
  }
  return out;
}

namespace {

std::optional<std::vector<int>> barsOf(const Json& a) {
  const Json* w = jsonFind(a, "waveform");
  if (!w || !w->is_array()) return std::nullopt;
  std::vector<int> bars;
  for (const Json& v : *w)
    if (v.is_number()) bars.push_back(int(v.get<double>()));
  return bars;
}

feed::BlockPtr widthCapped(feed::BlockPtr child, qreal maxWidth) {
  feed::BoxBlock::Look look;
  look.maxWidth = maxWidth;
  return std::make_shared<feed::BoxBlock>(std::move(child), look);
}

feed::BlockPtr audioItem(FilesFace state, const Json& a) {
  voice::VoicePlayer::Params params;
  const QString id = jsonText(a, "id");
  params.name = jsonText(a, "name");
  params.id = id;
  params.bars = barsOf(a);
  if (const Json* s = jsonFind(a, "seconds"); s && s->is_number()) params.seconds = s->get<double>();
  params.load = [state, id]() -> QCoro::Task<std::optional<QByteArray>> {
    auto loading = state.voice(id);
    co_return co_await std::move(loading);
  };
  auto block = std::make_shared<agentask::WidgetBlock>([params] { return new voice::VoicePlayer(params); });
  return widthCapped(block, 320);
}

feed::BlockPtr videoItem(FilesFace state, QPointer<QWidget> context, const Json& a) {
  return files::videoCardBlock(files::attachmentVideoCard(context, state, jsonText(a, "id"), jsonText(a, "name")));
}

feed::BlockPtr fileItem(FilesFace state, QPointer<QWidget> context, const Json& a) {
  const QString id = jsonText(a, "id"), name = jsonText(a, "name");
  feed::FileCardBlock::Spec spec;
  spec.name = name;
  if (auto size = jsonWhole(a, "size")) spec.size = *size;
  spec.onOpen = [state, context, id, name] {
    if (state) platform::outliving([&] { return files::openAttachedFile(context, state, id, name); });
  };
  spec.onDownload = [state, context, id, name] {
    if (state) platform::outliving([&] { return files::downloadAttachedFile(context, state, id, name); });
  };
  return std::make_shared<feed::FileCardBlock>(std::move(spec));
}

}  // namespace

feed::BlockPtr replyMedia(QWidget* context, const rich::ReplyInfo& info) {
  const std::vector<Json> kept = stripAttachments(info.message, info.text);
  if (kept.empty()) return nullptr;
  auto wrap = std::make_shared<feed::WrapBlock>(8, 8, Qt::AlignLeft, false);
  QPointer<QWidget> ctx(context);
  const FilesFace state(info.appState);
  for (const Json& a : kept) {
    const QString name = jsonText(a, "name");
    if (isAudioName(name))
      wrap->add(audioItem(state, a));
    else if (isVideoAttachment(a))
      wrap->add(videoItem(state, ctx, a));
    else
      wrap->add(fileItem(state, ctx, a));
  }
  feed::BoxBlock::Look look;
  look.padding = QMarginsF(info.assistantMode ? 0 : 14, 6, 0, 4);
  look.stretch = true;
  return std::make_shared<feed::BoxBlock>(wrap, look);
}

// ---- Versions ------------------------------------------------------------------------

VersionsSwitch::VersionsSwitch(FilesFace state, Json message, QWidget* parent)
    : QWidget(parent), _state(state), _message(std::move(message)) {
  setObjectName(QStringLiteral("versions"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 2, 0, 2);
  row->setSpacing(0);
  _prev = new AppIconButton(QStringLiteral("chevron-left"), {}, QStringLiteral("Предыдущий ответ"), this);
  _next = new AppIconButton(QStringLiteral("chevron-right"), {}, QStringLiteral("Следующий ответ"), this);
  for (AppIconButton* b : {_prev, _next}) {
    b->setSquareSize(28);
    b->setTapSize(28, 28);
  }
  _position = new KitLabel(QString(), rich::richLabel(), AppTokens::of(this).text3, 1, this);
  row->addWidget(_prev);
  row->addWidget(_position, 0, Qt::AlignVCenter);
  row->addWidget(_next);
  row->addStretch(1);
  _refresh();
  _load();
}

int VersionsSwitch::at() const {
  if (!_versions) return -1;
  for (std::size_t i = 0; i < _versions->size(); ++i)
    if (jsonTrue((*_versions)[i], "current")) return int(i);
  return -1;
}

QString VersionsSwitch::positionText() const {
  const int i = at();
  if (i < 0) return {};
  return QStringLiteral("%1 / %2").arg(i + 1).arg(_versions->size());
}

QSize VersionsSwitch::sizeHint() const { return at() < 0 ? QSize(0, 0) : QWidget::sizeHint(); }

void VersionsSwitch::_refresh() {
  const int i = at();
  const bool shown = i >= 0;
  for (QWidget* w : std::initializer_list<QWidget*>{_prev, _position, _next}) w->setVisible(shown);
  if (!shown) {
    updateGeometry();
    return;
  }
  const int n = int(_versions->size());
  _position->setText(positionText());
  _position->setAccessibleName(QStringLiteral("Ответ %1 из %2").arg(i + 1).arg(n));
  QPointer<VersionsSwitch> self(this);
  _prev->setOnPressed(i >= 1 && !_busy ? std::function<void()>([self, i] {
    if (self) self->go(i - 1);
  })
                                       : std::function<void()>());
  _next->setOnPressed(i < n - 1 && !_busy ? std::function<void()>([self, i] {
    if (self) self->go(i + 1);
  })
                                          : std::function<void()>());
  updateGeometry();
}

void VersionsSwitch::_load() {
  if (!_state) return;
  const quint64 gen = ++_loadGen;
  QPointer<VersionsSwitch> self(this);
  auto run = [](QPointer<VersionsSwitch> self, FilesFace state, Json message,
                quint64 gen) -> QCoro::Task<> {
    auto asking = state.replyVersions(message);
    std::optional<Json> list = co_await std::move(asking);
    if (!self || gen != self->_loadGen) co_return;
    if (list) {
      self->_versions = std::move(*list);
      self->_refresh();
    }
    Q_EMIT self->loaded();
  };
  _tasks.start([&] { return run(self, _state, _message, gen); });
}

void VersionsSwitch::go(int index) {
  if (_busy || !_versions || index < 0 || index >= int(_versions->size()) || !_state) return;
  const QString id = jsonTextForm(jsonFind((*_versions)[std::size_t(index)], "id")
                                      ? (*_versions)[std::size_t(index)]["id"]
                                      : Json());
  _busy = true;
  _refresh();
  auto run = [](QPointer<VersionsSwitch> self, FilesFace state, Json message,
                QString id) -> QCoro::Task<> {
    auto using_ = state.useVersion(message, id);
    const bool ok = co_await std::move(using_);
    if (!self) co_return;
    // Versions share the message id: the row may stay, so the list is asked again.
    self->_busy = false;
    self->_refresh();
    if (ok) self->_load();
    Q_EMIT self->switched(ok);
  };
  platform::outliving([&] { return run(QPointer<VersionsSwitch>(this), _state, _message, id); });
}

feed::BlockPtr replyVersions(QWidget*, const rich::ReplyInfo& info) {
  const qint64 count = jsonWhole(info.message, "versions_count").value_or(1);
  const FilesFace state(info.appState);
  if (!info.last || !info.idle || count <= 1 || !state) return nullptr;
  if (jsonTrue(state.openChat(), "archived")) return nullptr;
  const Json* id = jsonFind(info.message, "id");
  const QString key = QString::number(state.sessionKey(), 16) + QStringLiteral("/versions-") +
                      (id ? jsonTextForm(*id) : QString());
  // One switch per message while it is shown: a rebuilt row gets it back.
  static QHash<QString, std::weak_ptr<feed::Block>> shown;
  for (auto it = shown.begin(); it != shown.end();) it = it->expired() ? shown.erase(it) : std::next(it);
  if (auto kept = shown.value(key).lock()) {
    if (auto* w = qobject_cast<VersionsSwitch*>(static_cast<agentask::WidgetBlock*>(kept.get())->widget()))
      w->setMessage(info.message);
    return kept;
  }
  Json message = info.message;
  auto block = std::make_shared<agentask::WidgetBlock>(
      [state, message]() -> QWidget* { return new VersionsSwitch(state, message); });
  shown.insert(key, block);
  return block;
}

}  // namespace reply_extras

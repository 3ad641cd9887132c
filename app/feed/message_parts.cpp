#include "feed/message_parts.h"

#include <QApplication>

#include "files/file_viewer.h"
#include "files/media_cards.h"
#include "platform/async.h"

#include "reply/rich_blocks.h"

#include <QPainter>

#include "core/js_text.h"
#include "feed/meta_line.h"
#include "feed/reply_scopes.h"
#include "composer/quoting.h"
#include "feed/reply_labels.h"
#include "feed/voice_block.h"
#include "platform/platform_utils.h"
#include "reply/markdown_cache.h"
#include "reply/pictures.h"
#include "reply/reply_body.h"
#include "reply/reply_slots.h"
#include "state/app_state.h"
#include "state/federation.h"
#include "state/files_face.h"
#include "state/live_phase.h"
#include "state/models_face.h"
#include "state/open_chat_face.h"
#include "steps/step_env.h"
#include "steps/steps.h"
#include "steps/work_log.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/lucide.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/tokens/app_tokens.h"
#include "voice/disk_cache.h"

namespace feed::parts {

namespace {

// A text style at the app's text scale.
TextStyle sized(const TextStyle& style) { return AppTextScale::apply(style, AppTextScale::instance().effective()); }

const AppTokens& tokens() { return AppTokens::of(nullptr); }

QString idOf(const Json& message) { return messageIdOf(message); }

// The session's pictures; without a session nothing loads.
PictureSource sourceOf(const RowContext& c) {
  return c.state ? pictureSourceOf(c.state) : PictureSource();
}

AlbumBlock::ThumbOf thumbOf(const RowContext& c) { return thumbLoads(sourceOf(c)); }

AlbumBlock::KeptOf keptOf(const RowContext& c) {
  return [kept = sourceOf(c).keptThumb](const QString& id) -> std::optional<QByteArray> {
    return kept ? kept(id) : std::nullopt;
  };
}

}  // namespace

// ---- Facts ---------------------------------------------------------------------------

ReplyFacts replyFacts(const Json& message, const QString& turnKey, const RowContext& c) {
  ReplyFacts f;
  if (!c.state) return f;
  const OpenChatFace chat(c.state);
  const ModelsFace models(c.state);
  const TurnRecords turn = turnRecordsOf(chat, turnKey);
  f.rows = replyDetailRows(message, turn, models.modelList());
  f.sources = turn.sources.is_array() ? turn.sources : Json::array();
  f.modelText =
      replyModelMeta(models.modelList(), message, replyRouteFacts(message, turn.routeMeta));
  const QString at = jsonString(message, "created_at").value_or(QString());
  f.fullTime = whenStamp(at);
  f.shortTime = clockOfIso(at, use24());
  static const Json none = Json::array();
  f.canRegenerate = fedCanRedo(FedChat::of(c.chat), c.messages ? *c.messages : none,
                               c.accountId);
  const Json current = models.currentModel();
  f.currentModelLabel = modelLabel(models.modelList(), jsonString(current, "id"));
  // Facts the reply stored.
  const Json* recorded = chat.turnFact(OpenChatFace::TurnFact::recorded, turnKey);
  if (recorded && recorded->is_array() && !recorded->empty()) {
    QStringList items;
    for (const Json& r : *recorded) {
      if (!r.is_object()) continue;
      QString item = jsonString(r, "label").value_or(QString()) + QStringLiteral(" — ") +
                     jsonString(r, "value").value_or(QString());
      const QString unit = jsonString(r, "unit").value_or(QString());
      if (!unit.isEmpty()) item += u' ' + unit;
      items.push_back(item);
      if (items.size() >= 50) break;
    }
    if (!items.isEmpty()) f.recorded = QStringLiteral("✓ Записано: ") + items.join(QStringLiteral("; "));
  }
  if (jsonIsMap(message, "fed_turn")) {
    const Json& fed = message["fed_turn"];
    const QString by = jsTrim(jsonString(fed, "by_name").value_or(QString()));
    const QString server = jsTrim(jsonString(fed, "server_name").value_or(QString()));
    if (!by.isEmpty() && !server.isEmpty()) f.fedCaption = by + QStringLiteral(" · ") + server;
    else f.fedCaption = by.isEmpty() ? server : by;
  }
  return f;
}

QString turnPrint(const Json& message, const RowContext& c) {
  if (!c.state || jsonString(message, "role").value_or(QString()) == QLatin1String("user")) return {};
  const QString key = replyTurnKey(message);
  const OpenChatFace s(c.state);
  using Fact = OpenChatFace::TurnFact;
  QString print;
  for (const Fact fact : {Fact::spent, Fact::sources, Fact::recorded, Fact::contexts,
                          Fact::routeMeta, Fact::efforts}) {
    const Json* v = s.turnFact(fact, key);
    print += v ? QString::number(qHash(QString::fromStdString(v->dump()))) : QStringLiteral("-");
    print += u',';
  }
  if (const auto took = s.took(key)) print += QString::number(*took);
  // The sources row reads the turn's actions.
  const auto [failed, actions] = s.actionCount(key);
  print += u'#' + QString::number(actions) + u'/' + QString::number(failed) + (s.actionsCut(key) ? u'c' : u'f');
  // An open work log shows each action as it stands.
  if (s.activityOpen(key))
    print += QStringLiteral("|open:") + QString::number(qHash(QString::fromStdString(s.actionsOf(key).dump())));
  print += u'|' + jsonString(ModelsFace(c.state).currentModel(), "id").value_or(QString());
  // The work log follows its steps and the view mode.
  if (const auto* steps = s.steps(key)) {
    print += QStringLiteral("|s") + QString::number(steps->size());
    for (const ActivityStep& step : *steps) print += u',' + QString::number(step.text.size());
  }
  print += u'|' + s.activityView().name();
  return print;
}

bool hiddenUserText(const QString&, const RowContext&) {
  // The assistant's automatic messages and wake-up payloads come with its chat.
  return false;
}

// ---- Pictures and files --------------------------------------------------------------

BlockPtr picture(const Json& a, QSizeF max, QSizeF placeholder, const RowContext& c, std::function<void()> open) {
  const QString id = jsonString(a, "id").value_or(QString());
  PictureSpec spec;
  spec.id = id;
  auto thumb = thumbOf(c);
  spec.load = [thumb, id]() { return thumb(id); };
  auto kept = keptOf(c);
  spec.kept = [kept, id]() { return kept(id); };
  spec.maxWidth = max.width();
  spec.maxHeight = max.height();
  spec.placeholder = placeholder;
  auto block = PictureBlock::create(std::move(spec), c.pictureWait);
  return std::make_shared<PressBlock>(block, QStringLiteral("picture-") + id,
                                      QStringLiteral("Нажмите, чтобы открыть"),
                                      [open](QPoint, QRect) {
                                        if (open) open();
                                      });
}

namespace {

// An album whose width follows the row's: made again when the width it gets changes.
class FittedAlbum : public Block {
 public:
  FittedAlbum(std::vector<Json> pictures, std::function<qreal(qreal)> widthFor, AlbumBlock::ThumbOf thumb,
              AlbumBlock::KeptOf kept, std::function<void(const Json&)> open, WaitFn wait)
      : _pictures(std::move(pictures)), _widthFor(std::move(widthFor)), _thumb(std::move(thumb)),
        _kept(std::move(kept)), _open(std::move(open)), _wait(std::move(wait)) {}
  void paint(QPainter& p, QPointF at, const PaintEnv& env) const override {
    if (_album) _album->paint(p, at, env);
  }
  std::optional<Hit> hitTest(QPointF point) const override {
    return _album ? _album->hitTest(point) : std::nullopt;
  }

 protected:
  QSizeF layout(qreal width) override {
    const qreal w = std::floor(_widthFor(width));
    if (!_album || w != _madeFor) {
      _album = std::make_shared<AlbumBlock>(_pictures, w, _thumb, _kept, _open, _wait);
      adopt(*_album);
      _madeFor = w;
    }
    return _album->size(w);
  }

 private:
  std::vector<Json> _pictures;
  std::function<qreal(qreal)> _widthFor;
  AlbumBlock::ThumbOf _thumb;
  AlbumBlock::KeptOf _kept;
  std::function<void(const Json&)> _open;
  WaitFn _wait;
  std::shared_ptr<AlbumBlock> _album;
  qreal _madeFor = -1;
};

}  // namespace

BlockPtr album(const std::vector<Json>& pictures, qreal maxWidth, const RowContext& c,
               std::function<void(const Json&)> open) {
  // Own messages: 0.8 of the width within 160..320; replies: the width within 160..420.
  const bool own = maxWidth <= 320;
  auto widthFor = [own, maxWidth](qreal available) {
    const qreal w = own ? std::clamp<qreal>(0.8 * available, 160, maxWidth) : std::clamp<qreal>(available, 160, maxWidth);
    return std::min(w, available);
  };
  return std::make_shared<FittedAlbum>(pictures, widthFor, thumbOf(c), keptOf(c), std::move(open), c.pictureWait);
}

BlockPtr projectPicture(const QString& path, const QString& turnKey, const std::vector<QString>& linked,
                        const std::vector<Json>& attached, const RowContext& c) {
  if (!c.state) return nullptr;
  PictureViewing viewing;
  viewing.source = sourceOf(c);
  QStringList list;
  for (const QString& l : linked) list.push_back(l);
  auto openOne = c.openProjectPicture;
  auto block = feed::projectPicture(viewing, path, turnKey, list, attached);
  return std::make_shared<PressBlock>(block, QStringLiteral("project-picture-") + path,
                                      QStringLiteral("Нажмите, чтобы открыть"),
                                      [openOne, path, turnKey, linked, attached](QPoint, QRect) {
                                        if (openOne) openOne(path, turnKey, linked, attached);
                                      });
}

BlockPtr fileCard(const Json& a, const RowContext& c) {
  FileCardBlock::Spec spec;
  spec.name = jsonString(a, "name").value_or(QStringLiteral("файл"));
  const Json* size = jsonFind(a, "size");
  if (size && size->is_number()) {
    const double v = size->get<double>();
    if (std::isfinite(v) && v >= 0 && v < 9e15) spec.size = qint64(v);
  }
  if (c.openFile) spec.onOpen = [open = c.openFile, a = attachmentForCallback(a)] { open(a); };
  if (c.downloadFile) spec.onDownload = [down = c.downloadFile, a = attachmentForCallback(a)] { down(a); };
  return std::make_shared<FileCardBlock>(std::move(spec));
}

BlockPtr videoCard(const Json& a, const RowContext& c) {
  const QString id = jsonString(a, "id").value_or(QString());
  if (id.isEmpty()) return fileCard(a, c);
  const QString name = jsonString(a, "name").value_or(QStringLiteral("video.mp4"));
  files::InlineVideoCard::Config config = files::attachmentVideoCard(nullptr, FilesFace(c.state), id, name);
  if (c.openFile) config.onOpen = [open = c.openFile, a = attachmentForCallback(a)] { open(a); };
  return files::videoCardBlock(std::move(config));
}

BlockPtr voicePlayer(const Json& message, const Json& a, BlockPtr mark, const RowContext& c, VoiceItem::Loader load) {
  voice::VoicePlayer::Params params;
  params.name = jsonString(a, "name").value_or(QStringLiteral("voice.m4a"));
  const QString id = jsonString(a, "id").value_or(QString());
  if (!id.isEmpty()) params.id = id;
  if (const Json* seconds = jsonFind(a, "seconds"); seconds && seconds->is_number()) {
    const double secs = seconds->get<double>();
    if (std::isfinite(secs) && secs > 0 && secs <= 24 * 3600) params.seconds = secs;
  }
  // The waveform, bounded: levels 0..31, a few hundred bars at most.
  if (const Json* wave = jsonFind(a, "waveform"); wave && wave->is_array()) {
    std::vector<int> bars;
    for (const Json& v : *wave) {
      if (bars.size() >= 256) break;
      const double x = v.is_number() ? v.get<double>() : 0;
      bars.push_back(std::isfinite(x) ? int(std::clamp(x, 0.0, 31.0)) : 0);
    }
    params.bars = std::move(bars);
  }
  QString transcript = jsonString(a, "transcript").value_or(QString());
  const OpenChatFace chat(c.state);
  if (auto known = chat.transcript(id)) transcript = *known;
  if (!transcript.isEmpty()) params.transcript = transcript;
  if (load) {
    params.load = std::move(load);
  } else if (!id.isEmpty()) {
    params.load = [chat, id]() -> QCoro::Task<std::optional<QByteArray>> {
      voice::DiskAudioCache::Fetch fetch = [chat, id]() -> QCoro::Task<std::optional<QByteArray>> {
        if (!chat) co_return std::nullopt;
        auto loading = chat.voice(id);
        co_return co_await std::move(loading);
      };
      auto cached = voice::platformAudioCache().getOrFetch(QStringLiteral("voice-") + id, std::move(fetch));
      co_return co_await std::move(cached);
    };
    if (c.state)
      params.transcribe = [chat, id]() -> QCoro::Task<std::optional<QString>> {
        if (!chat) co_return std::nullopt;
        auto asking = chat.transcribe(id);
        co_return co_await std::move(asking);
      };
  }
  const QString messageId = messageIdOf(message);
  if (!messageId.isEmpty()) params.messageId = messageId;
  if (auto next = c.voicesNext) {
    params.next = [next] {
      std::vector<voice::VoiceItem> out;
      for (const VoiceItem& v : next()) out.push_back({v.attachmentId, v.name, v.load, v.seconds, v.messageId});
      return out;
    };
  }
  auto player = std::make_shared<VoicePlayerBlock>([params] { return params; }, 300, transcript);
  if (!mark) return player;
  auto row = std::make_shared<WrapBlock>(8, 2, Qt::AlignRight, true);
  row->add(player);
  row->add(mark);
  return row;
}

BlockPtr voiceReplyPlate(const Json& replyTo, const QString& key, const RowContext& c) {
  const QString snippet = jsTrim(jsonString(replyTo, "snippet").value_or(QString()));
  QString title = jsTrim(jsonString(replyTo, "author_name").value_or(QString()));
  const QString role = jsonString(replyTo, "role").value_or(QString());
  if (title.isEmpty()) {
    if (role == QLatin1String("user")) title = QStringLiteral("Вы");
    else if (role == QLatin1String("assistant")) title = QStringLiteral("Ассистент");
    else title = QStringLiteral("Ответ на сообщение");
  }
  auto spec = std::make_shared<QuotePlateSpec>();
  spec->text = snippet.isEmpty() ? QStringLiteral("Сообщение") : snippet;
  spec->title = title;
  spec->maxLines = 3;
  const QString target = jsonString(replyTo, "id").value_or(QString());
  spec->tappable = !target.isEmpty();
  auto focus = c.focus;
  return std::make_shared<PaintedBlock>(
      [spec](qreal width) { return QSizeF(quotePlateSize(*spec, int(std::min<qreal>(width, 280)))); },
      [spec](QPainter& p, const QRectF& r, const PaintEnv& env) {
        paintQuotePlate(p, r.toRect(), *spec, env.tokens ? *env.tokens : tokens());
      },
      [spec, key, target, focus](QPointF point, QSizeF size) -> std::optional<Hit> {
        if (!spec->tappable || !QRectF(QPointF(), size).contains(point)) return std::nullopt;
        Hit hit;
        hit.key = key;
        hit.rect = QRectF(QPointF(), size);
        hit.press = [focus, target](QPoint, QRect) {
          if (focus) focus(target);
        };
        return hit;
      },
      spec->text);
}

// ---- Tools, marks, meta line -----------------------------------------------------------

BlockPtr sentMark(const Json& message, bool onAccent, const RowContext& c) {
  const SentState state = sentStateOf(message, OpenChatFace(c.state).takenFlags());
  auto mark = std::make_shared<SentMarkBlock>(hourMinute(jsonString(message, "created_at").value_or(QString())),
                                              state, onAccent);
  return std::make_shared<NoSelectBlock>(mark);
}

BlockPtr toolsBar(std::vector<ToolEntry> tools, bool end) {
  if (tools.empty()) return nullptr;
  return std::make_shared<NoSelectBlock>(std::make_shared<ReplyActionBarBlock>(std::move(tools), end));
}

BlockPtr hoverTools(BlockPtr child, BlockPtr tools, bool alignEnd) {
  if (!tools) return child;
  return std::make_shared<HoverToolsBlock>(std::move(child), std::move(tools), alignEnd);
}

BlockPtr metaLine(const Json& message, const ReplyFacts& facts, const RowContext& c) {
  MetaLine line{idOf(message), facts.modelText, facts.fullTime, QString()};
  // In place of the full stamp the caption shows the clock when the row is narrow.
  line.shortTime = facts.shortTime;
  auto open = c.openDetails;
  const DetailRows rows = facts.rows;
  const Json sources = facts.sources;
  return metaLineRow(line, rows, [open, rows, sources] {
    if (open) open(rows, sources);
  }, QMarginsF(4, 4, 4, 4));
}

BlockPtr textButton(const QString& label, const QString& key, std::function<void()> press) {
  const AppTokens& t = tokens();
  const TextStyle style = AppText::weight(sized(AppText::label()), 550);
  auto text = std::make_shared<TextBlock>(label, style, press ? t.accentText : t.text3, 1);
  text->setSingleLine(true);
  BoxBlock::Look look;
  look.padding = QMarginsF(12, 8, 12, 8);
  auto box = std::make_shared<BoxBlock>(text, look);
  return std::make_shared<PressBlock>(box, key, QString(),
                                      press ? std::function<void(QPoint, QRect)>([press](QPoint, QRect) { press(); })
                                            : std::function<void(QPoint, QRect)>(),
                                      10);
}

BlockPtr activityHeader(const Json& message, const QString& turnId, const RowContext& c) {
  if (turnId.isEmpty() || !c.state) return nullptr;
  const OpenChatFace chat(c.state);
  const Json actions = chat.actionsOf(turnId);
  const std::vector<ActivityStep>* held = chat.steps(turnId);
  const std::vector<ActivityStep> steps = held ? *held : std::vector<ActivityStep>();
  const bool counted = chat.actionsCut(turnId);
  if ((!actions.is_array() || actions.empty()) && steps.empty() && !counted) return nullptr;
  std::optional<std::chrono::milliseconds> took;
  if (const auto ms = chat.took(turnId)) took = std::chrono::milliseconds(*ms);
  const StepEnv env = StepEnv::of(*c.state, c.screen, c.stepStates);
  const steps::NoteBuilder notes = [message, c](const QString& text, const QString& scope) {
    return markdown(text, scope, message, false, c);
  };
  BlockPtr header = steps::activityHeader(c.state, env, turnId, actions, steps, notes, took);
  if (!header) return nullptr;
  BoxBlock::Look inset;
  inset.padding = QMarginsF(0, 0, 0, 8);
  inset.stretch = true;
  inset.maxWidth = 760;
  return std::make_shared<BoxBlock>(header, inset);
}

RichBlockContext replyEnv(const Json& message, const QString& turnKey, bool last, const RowContext& c) {
  ReplyScreen screen;
  screen.confirmOpen = c.openLink;
  screen.saveBytes = c.saveBytes;
  RichEnvOptions options;
  options.last = last;
  options.messageId = idOf(message);
  options.message = &message;
  return richEnv(c.state, screen, turnKey, options);
}

BlockPtr markdown(const QString& text, const QString& turnKey, const Json& message, bool last, const RowContext& c) {
  const RichBlockContext env = replyEnv(message, turnKey, last, c);
  ReplyLinkRoutes routes;
  routes.confirmOpen = c.openLink;
  routes.copyLink = c.copy;
  auto openPicture = c.openProjectPicture;
  routes.openProjectPicture = [openPicture](const QString& path, const QString& turn, const std::optional<QString>&) {
    if (openPicture) openPicture(path, turn, {path}, {});
  };
  QPointer<AppState> state(c.state);
  routes.openProjectFile = [state](const QString& path, const std::optional<QString>& threadId) {
    if (state) platform::quietly(files::openProjectFile(QApplication::activeWindow(), *state, path, threadId));
  };
  bool cut = false;
  BlockPtr body = markdownBody(text, env, replyBodyStyle(tokens(), c.narrow), routes, {}, &cut);
  // A stored message's body keeps its blocks across builds; a streaming one is made anew on every tick.
  if (c.scopes && !idOf(message).isEmpty()) {
    auto scope = std::make_shared<RichBlockScope>(env, body);
    // Only what the context is made of: the recipe must not hold its own registry.
    c.scopes->add(scope, [message, turnKey, last, state = QPointer<AppState>(c.state), open = c.openLink,
                          save = c.saveBytes] {
      RowContext later;
      later.state = state.data();
      later.openLink = open;
      later.saveBytes = save;
      return replyEnv(message, turnKey, last, later);
    });
    body = scope;
  }
  if (!cut) return body;
  auto col = std::make_shared<ColumnBlock>(Cross::start, 6);
  col->add(body);
  col->add(std::make_shared<NoSelectBlock>(std::make_shared<TextBlock>(
      QStringLiteral("Ответ слишком длинный — показано начало."), sized(AppText::caption()), tokens().text3)));
  return col;
}

namespace {

rich::ReplyInfo replyInfo(const Json& message, const QString& turnKey, bool last, const RowContext& c) {
  RichBlockContext env = replyEnv(message, turnKey, last, c);
  return rich::replyInfoOf(message, last, c.idle, c.state, std::move(env), c.assistantMode);
}

}  // namespace

std::vector<BlockPtr> aboveReply(const Json& message, const QString& turnKey, bool last, const RowContext& c) {
  return rich::replyParts(c.screen, rich::replyAbove(), replyInfo(message, turnKey, last, c));
}

std::vector<BlockPtr> belowReply(const Json& message, const QString& turnKey, bool last, const RowContext& c) {
  const rich::ReplyInfo info = replyInfo(message, turnKey, last, c);
  if (!c.assistantMode) return rich::replyParts(c.screen, rich::replyBelow(), info);
  // The assistant's layout shows the reply's media in its own place.
  std::vector<rich::ReplySlot> below = rich::replyBelow();
  std::erase(below, rich::ReplySlot{"", &rich::replyMedia});
  return rich::replyParts(c.screen, below, info);
}

std::vector<ToolEntry> replyTools(const Json& message, const QString& turnKey, bool last, const RowContext& c) {
  return rich::replyToolsFor(c.screen, replyInfo(message, turnKey, last, c));
}

std::vector<QString> linkedPictures(const QString& replyText) {
  std::vector<QString> out;
  for (const QString& p : cachedLinkedPictures(replyText)) out.push_back(p);
  return out;
}

QString morePictures(int hidden) { return morePicturesLabel(hidden); }

QString plainReply(const QString& text) { return rich::plainReply(text); }

}  // namespace feed::parts

// The bottom of the chat feed: the bubbles of what has not got into the chat
// yet (the server-queued message, then the outbox's unsent ones), the whole
// text of a cut bubble, taking a queued message back, and the retry card
// under a failed or stopped reply.

#include <QCryptographicHash>
#include <QPainter>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "core/js_text.h"
#include "platform/platform_utils.h"
#include "state/live_turn.h"
#include "chat/chat_state.h"
#include "chat/composer_box.h"
#include "ui/blocks/feed_view.h"
#include "feed/message_parts.h"
#include "reply/pictures.h"
#include "composer/quoting.h"
#include "feed/reply_labels.h"
#include "reply/reply_tools.h"
#include "feed/waiting.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/lucide.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

using platform::quietly;

namespace {

using feed::BlockPtr;

constexpr int kCutLines = 12;
constexpr qreal kChipWidth = 232;
constexpr qreal kChipHeight = 36;

const AppTokens& tokens() { return AppTokens::of(nullptr); }

BlockPtr padded(BlockPtr child, QMarginsF padding) {
  feed::BoxBlock::Look look;
  look.padding = padding;
  return std::make_shared<feed::BoxBlock>(std::move(child), look);
}

// The status line under a waiting bubble: caption, right-aligned, two lines.
BlockPtr statusLine(const QString& status, bool failed) {
  const AppTokens& t = tokens();
  // The column aligns it to the end; the block is as wide as its lines.
  auto text = std::make_shared<feed::TextBlock>(status, AppText::caption(), failed ? t.red : t.text3, 2);
  return padded(text, QMarginsF(0, 3, 4, 0));
}

// The reply target inside a text bubble.
BlockPtr replyPlate(const Json& replyTo, const QString& key, bool onAccent, const feed::RowContext& c) {
  auto spec = std::make_shared<QuotePlateSpec>();
  const QString snippet = jsTrim(jsonString(replyTo, "snippet").value_or(QString()));
  QString title = jsTrim(jsonString(replyTo, "author_name").value_or(QString()));
  const QString role = jsonString(replyTo, "role").value_or(QString());
  if (title.isEmpty())
    title = role == QLatin1String("user")        ? QStringLiteral("Вы")
            : role == QLatin1String("assistant") ? QStringLiteral("Ассистент")
                                                 : QStringLiteral("Ответ на сообщение");
  spec->text = snippet.isEmpty() ? QStringLiteral("Сообщение") : snippet;
  spec->title = title;
  spec->maxLines = 3;
  spec->inBubble = true;
  spec->onAccent = onAccent;
  const QString target = jsonString(replyTo, "id").value_or(QString());
  spec->tappable = !target.isEmpty() && bool(c.focus);
  auto focus = c.focus;
  return std::make_shared<feed::PaintedBlock>(
      [spec](qreal width) { return QSizeF(quotePlateSize(*spec, int(std::min<qreal>(width, 480)))); },
      [spec](QPainter& p, const QRectF& r, const feed::PaintEnv& env) {
        paintQuotePlate(p, r.toRect(), *spec, env.tokens ? *env.tokens : tokens());
      },
      [spec, key, target, focus](QPointF point, QSizeF size) -> std::optional<feed::Hit> {
        if (!spec->tappable || !QRectF(QPointF(), size).contains(point)) return std::nullopt;
        feed::Hit hit;
        hit.key = key;
        hit.rect = QRectF(QPointF(), size);
        hit.tooltip = quotePlateLabel(*spec);
        hit.press = [focus, target](QPoint, QRect) {
          if (focus) focus(target);
        };
        return hit;
      },
      spec->text);
}

// The read-only chip of an upload that goes with an unsent message: its
// progress mark, name and state; painted from the upload as it is now.
BlockPtr uploadChip(const UploadPtr& upload) {
  const QString key = QStringLiteral("going-upload-") + QString::number(upload->seq);
  return std::make_shared<feed::PaintedBlock>(
      [](qreal width) { return QSizeF(std::min(kChipWidth, width), kChipHeight + 4); },
      [upload](QPainter& p, const QRectF& r, const feed::PaintEnv& env) {
        const AppTokens& t = env.tokens ? *env.tokens : tokens();
        const bool failed = upload->failed;
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(failed ? t.red : t.border, 1));
        p.setBrush(failed ? t.redTint : t.inset());
        p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        const QRectF mark(r.left() + 8, r.center().y() - 11, 22, 22);
        if (upload->waitingSlot && !failed) {
          LucideIcon::paint(p, mark.adjusted(3.5, 3.5, -3.5, -3.5), LucideIcon::pathOf(QStringLiteral("clock")),
                            t.text3, 1.75);
        } else if (failed) {
          LucideIcon::paint(p, mark.adjusted(3, 3, -3, -3), LucideIcon::pathOf(QStringLiteral("rotate-cw")), t.red,
                            1.75);
        } else {
          const QRectF ring = mark.adjusted(3, 3, -3, -3);
          p.setBrush(Qt::NoBrush);
          p.setPen(QPen(t.divider, 2));
          p.drawEllipse(ring);
          const double share = std::clamp(upload->progress.value_or(0.0), 0.0, 1.0);
          p.setPen(QPen(t.accent, 2, Qt::SolidLine, Qt::RoundCap));
          p.drawArc(ring, 90 * 16, -int(share * 360 * 16));
        }
        p.restore();
        QString status;
        if (failed) {
          status = QStringLiteral("Не загружен — повторить");
        } else if (upload->waitingSlot) {
          status = QStringLiteral("В очереди…");
        } else {
          status = QStringLiteral("Загружается…");
          if (upload->progress && std::isfinite(*upload->progress))
            status += u' ' + QString::number(qRound(std::clamp(*upload->progress, 0.0, 1.0) * 100)) + u'%';
        }
        const qreal left = mark.right() + 7;
        const QRectF text(left, r.top() + 4, r.right() - 8 - left, r.height() - 8);
        drawLine(p, upload->name, AppText::caption(), QRectF(text.left(), text.top(), text.width(), text.height() / 2),
                 Qt::AlignLeft, t.text);
        drawLine(p, status, AppText::caption(),
                 QRectF(text.left(), text.center().y(), text.width(), text.height() / 2), Qt::AlignLeft,
                 failed ? t.red : t.text3);
      },
      [key, upload](QPointF point, QSizeF size) -> std::optional<feed::Hit> {
        if (!QRectF(QPointF(), size).contains(point)) return std::nullopt;
        feed::Hit hit;
        hit.key = key;
        hit.rect = QRectF(QPointF(), size);
        hit.tooltip = upload->name;
        hit.cursor = Qt::ArrowCursor;
        return hit;
      },
      upload->name);
}

// The text of a bubble with its delivery mark beside it.
BlockPtr withMark(BlockPtr body, BlockPtr mark) {
  auto wrap = std::make_shared<feed::WrapBlock>(10, 2, Qt::AlignRight, true);
  wrap->add(std::move(body));
  wrap->add(padded(std::move(mark), QMarginsF(0, 0, 0, 1)));
  return wrap;
}

// A block made again when the cut of its text turns out other than assumed:
// `make` builds it for a cut state and names the text whose cut decides.
class CutAware : public feed::Block {
 public:
  using Make = std::function<std::pair<BlockPtr, std::shared_ptr<feed::TextBlock>>(bool cut)>;
  CutAware(Make make, bool cut, std::function<void(bool)> remember)
      : _make(std::move(make)), _cut(cut), _remember(std::move(remember)) {}

  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override {
    if (_built) _built->paint(p, at, env);
  }
  std::optional<feed::Hit> hitTest(QPointF point) const override {
    return _built ? _built->hitTest(point) : std::nullopt;
  }
  QString plainText() const override { return _built ? _built->plainText() : QString(); }
  void place(QWidget* viewport, const std::optional<QRectF>& rect) override {
    if (_built) _built->place(viewport, rect);
  }

 protected:
  QSizeF layout(qreal width) override {
    if (!_built) _build();
    QSizeF size = _built->size(width);
    if (_text && _text->cut() != _cut) {
      _cut = _text->cut();
      if (_remember) _remember(_cut);
      _build();
      size = _built->size(width);
    }
    return size;
  }

 private:
  void _build() {
    auto made = _make(_cut);
    _built = made.first;
    _text = made.second;
    adopt(*_built);
  }

  Make _make;
  bool _cut;
  std::function<void(bool)> _remember;
  BlockPtr _built;
  std::shared_ptr<feed::TextBlock> _text;
};

// What one waiting bubble shows.
struct WaitingSpec {
  std::vector<feed::ToolEntry> plain, destructive;
  QString status;
  bool failed = false;
  std::function<void()> showWhole;
  QString key, text;
  Json replyTo;  // a map or null
  QString time;
  std::vector<BlockPtr> attachments;
  QString itemId;  // the reply plate's key
};

// Deletes the queued message; its text is dropped.
QCoro::Task<> dropQueued(QPointer<AppState> session) {
  if (!session) co_return;
  auto run = session->unqueue();
  co_await std::move(run);
}

}  // namespace

// ---- Rows --------------------------------------------------------------------

feed::BlockPtr ChatState::_retryRow() {
  AppState* state = _view.state;
  const AppTokens& t = tokens();
  const Json target = state ? state->unansweredTurn : Json();
  auto row = std::make_shared<feed::WrapBlock>(12, 6, Qt::AlignLeft, false);
  auto line = std::make_shared<feed::TextBlock>(feed::retryCardText(target), AppText::body(), t.text);
  row->add(line);
  QPointer<ChatState> self(this);
  row->add(feed::parts::textButton(QStringLiteral("Повторить"), QStringLiteral("retry-btn"), [self] {
    if (self && self->_view.state) platform::outliving([&] { return self->_view.state->retry(); });
  }));
  feed::BoxBlock::Look look;
  look.padding = QMarginsF(12, 12, 12, 12);
  look.fill = t.card;
  look.border = t.border;
  look.radius = 12;
  look.stretch = true;
  return std::make_shared<feed::BoxBlock>(row, look);
}

QByteArray ChatState::_retryPrint() const {
  AppState* state = _view.state;
  return state ? QByteArray::fromStdString(state->unansweredTurn.dump()) : QByteArray();
}

feed::BlockPtr ChatState::_waitingRow() {
  AppState* state = _view.state;
  auto col = std::make_shared<feed::ColumnBlock>(feed::Cross::end, 12);
  _waitingActions.clear();
  if (!state) return col;
  // Upload progress does not notify: the chips repaint from their uploads.
  if (_uploadTickFor != state) {
    disconnect(_uploadTick);
    QPointer<ChatState> self(this);
    _uploadTick = connect(&state->uploadProgress, &IntNotifier::changed, this, [self] {
      if (self && self->_feedView) self->_feedView->viewport()->update();
    });
    _uploadTickFor = state;
  }
  QSet<QString> shown;
  if (const auto queued = jsonString(state->currentThread, "queued"); queued && !queued->isEmpty()) {
    col->add(_queuedBubble(*queued));
    shown.insert(QStringLiteral("waiting-queued"));
  }
  if (const auto chatId = state->currentThreadId())
    for (const OutboxItem& item : state->outbox().of(*chatId)) {
      col->add(_outboxBubble(item));
      shown.insert(feed::outboxKey(item.id));
    }
  // The cut state of bubbles that are gone.
  for (auto it = _waitingCut.begin(); it != _waitingCut.end();)
    it = shown.contains(it.key()) ? std::next(it) : _waitingCut.erase(it);
  feed::BoxBlock::Look whole;
  whole.stretch = true;
  return std::make_shared<feed::BoxBlock>(col, whole);
}

QByteArray ChatState::_waitingPrint() const {
  AppState* state = _view.state;
  if (!state) return {};
  QByteArray print;
  const Json& chat = state->currentThread;
  for (const char* key : {"queued", "queued_count", "queued_error", "queued_kind"})
    if (const Json* v = jsonFind(chat, key)) print += QByteArray(key) + '=' + QByteArray::fromStdString(v->dump()) + ';';
  print += state->linkIsDown ? "d" : "u";
  print += state->liveTurn.is_null() ? "-" : "l";
  print += _hooks.assistant->assistantMode(*state) ? "a" : "o";
  print += isNarrow(this) ? "n" : "w";
  print += state->outbox().sendingId.value_or(QString()).toUtf8() + '|';
  if (const auto chatId = state->currentThreadId())
    for (const OutboxItem& item : state->outbox().of(*chatId)) {
      print += QByteArray::fromStdString(item.toJson().dump());
      print += state->outboxKept(item.id) ? "k" : "m";
      for (const AppState::UnsentFile& file : state->filesOf(item))
        if (const auto* upload = std::get_if<UploadPtr>(&file); upload && *upload)
          print += QByteArray::number((*upload)->seq) + ((*upload)->failed ? "f" : "") +
                   ((*upload)->waitingSlot ? "w" : "");
    }
  return QCryptographicHash::hash(print, QCryptographicHash::Sha1);
}

namespace {

// `_waitingBubble`: attachments, the cut text with the reply plate and the
// mark, the status line, and the hover actions with "Показать целиком" after
// the plain ones while the text is cut.
BlockPtr waitingBubble(const WaitingSpec& w, const feed::RowContext& c, bool cut,
                       std::function<void(bool)> remember,
                       std::function<void(std::vector<feed::ToolEntry>)> offered) {
  auto make = [w, c](bool isCut) -> std::pair<BlockPtr, std::shared_ptr<feed::TextBlock>> {
    const AppTokens& t = tokens();
    const bool onAccent = c.assistantMode;
    auto col = std::make_shared<feed::ColumnBlock>(feed::Cross::end, 0);
    if (!w.attachments.empty()) {
      auto files = std::make_shared<feed::WrapBlock>(6, 6, Qt::AlignRight, true);
      for (const BlockPtr& a : w.attachments)
        if (a) files->add(a);
      col->add(padded(files, QMarginsF(0, 0, 0, 4)));
    }
    std::shared_ptr<feed::TextBlock> text;
    if (!w.text.isEmpty()) {
      auto body = std::make_shared<feed::ColumnBlock>(feed::Cross::start, 6);
      if (w.replyTo.is_object())
        body->add(replyPlate(w.replyTo, QStringLiteral("reply-in-bubble-") + w.itemId, onAccent, c));
      text = std::make_shared<feed::TextBlock>(w.text, AppText::body(), onAccent ? t.onAccent : t.text, kCutLines);
      auto mark = std::make_shared<feed::NoSelectBlock>(std::make_shared<feed::SentMarkBlock>(
          w.time, w.failed ? feed::SentState::failed : feed::SentState::sending, onAccent));
      if (isCut) {
        // The cut line runs to the bubble's edge: the mark goes under it.
        auto stacked = std::make_shared<feed::ColumnBlock>(feed::Cross::end, 2);
        stacked->add(text, std::nullopt, feed::Cross::start);
        stacked->add(mark);
        body->add(stacked, std::nullopt, feed::Cross::stretch);
      } else {
        body->add(withMark(text, mark));
      }
      feed::BoxBlock::Look look;
      look.radius = 20;
      look.stretch = isCut;
      if (onAccent) {
        look.maxWidth = 560;
        look.padding = QMarginsF(14, 10, 14, 10);
        look.fill = t.accent;
      } else {
        look.maxWidth = c.narrow ? 560 : 720;
        look.padding = QMarginsF(16, 11, 16, 11);
        look.fill = t.bubble;
      }
      col->add(std::make_shared<feed::BoxBlock>(body, look));
    }
    const bool hideStatus = w.status.isEmpty() || (c.assistantMode && !w.failed);
    if (!hideStatus) col->add(statusLine(w.status, w.failed));
    std::vector<feed::ToolEntry> tools = w.plain;
    if (isCut && w.showWhole) tools.push_back({QStringLiteral("maximize"), QStringLiteral("Показать целиком"), w.showWhole});
    tools.insert(tools.end(), w.destructive.begin(), w.destructive.end());
    return {feed::parts::hoverTools(col, feed::parts::toolsBar(std::move(tools), true), true), text};
  };
  auto remembered = [remember, offered, w](bool isCut) {
    if (remember) remember(isCut);
    std::vector<feed::ToolEntry> tools = w.plain;
    if (isCut && w.showWhole) tools.push_back({QStringLiteral("maximize"), QStringLiteral("Показать целиком"), w.showWhole});
    tools.insert(tools.end(), w.destructive.begin(), w.destructive.end());
    if (offered) offered(std::move(tools));
  };
  std::vector<feed::ToolEntry> tools = w.plain;
  if (cut && w.showWhole) tools.push_back({QStringLiteral("maximize"), QStringLiteral("Показать целиком"), w.showWhole});
  tools.insert(tools.end(), w.destructive.begin(), w.destructive.end());
  if (offered) offered(std::move(tools));
  return std::make_shared<CutAware>(make, cut, remembered);
}

// The wait acts as tools: plain ones, then destructive ones.
void sortActs(const QList<feed::WaitAct>& acts, const std::function<std::function<void()>(const QString&)>& run,
              WaitingSpec& w) {
  for (const feed::WaitAct& a : acts) {
    feed::ToolEntry tool{a.icon, a.label, run(a.action)};
    (a.destructive ? w.destructive : w.plain).push_back(std::move(tool));
  }
}

// The player record of one voice note of an unsent message.
Json voiceNoteRecord(const feed::VoiceNote& note) {
  Json record = Json::object();
  record["id"] = note.playerId.toStdString();
  record["name"] = note.name.toStdString();
  if (note.bars) {
    Json bars = Json::array();
    for (int b : *note.bars) bars.push_back(b);
    record["waveform"] = bars;
  }
  if (note.seconds) record["seconds"] = *note.seconds;
  return record;
}

// An unsent note plays its own bytes, a sent one its attachment.
feed::VoiceItem::Loader voiceNoteLoader(const feed::VoiceNote& note, AppState* state) {
  if (note.upload && note.upload->bytes)
    return [bytes = *note.upload->bytes]() -> QCoro::Task<std::optional<QByteArray>> { co_return QByteArray(bytes); };
  if (note.attachmentId)
    return [held = QPointer<AppState>(state), id = *note.attachmentId]() -> QCoro::Task<std::optional<QByteArray>> {
      if (!held) co_return std::nullopt;
      auto loading = held->voice(id);
      co_return co_await std::move(loading);
    };
  return {};
}

// The chips of an unsent message's files: uploads under way, pictures, file cards.
std::vector<BlockPtr> outboxFileChips(const std::vector<AppState::UnsentFile>& files, const feed::RowContext& ctx) {
  std::vector<BlockPtr> chips;
  for (const AppState::UnsentFile& file : files) {
    if (const auto* upload = std::get_if<UploadPtr>(&file)) {
      if (*upload) chips.push_back(uploadChip(*upload));
      continue;
    }
    const Json& record = std::get<Json>(file);
    const auto id = jsonNonEmpty(record, "id");
    if (jsonString(record, "kind").value_or(QString()) == QLatin1String("image") && id) {
      chips.push_back(feed::parts::picture(record, QSizeF(160, 200), QSizeF(120, 90), ctx, {}));
    } else {
      feed::FileCardBlock::Spec spec;
      spec.name = jsonString(record, "name").value_or(QStringLiteral("файл"));
      chips.push_back(std::make_shared<feed::FileCardBlock>(std::move(spec)));
    }
  }
  return chips;
}

}  // namespace

// What one tool of an unsent message does; each step checks the screen or
// the session is still there when it runs.
std::function<void()> ChatState::_outboxAction(const OutboxItem& item, const QString& action) {
  QPointer<ChatState> self(this);
  QPointer<AppState> session(_view.state);
  const QString itemId = item.id;
  if (action == QLatin1String("retry"))
    return [session, itemId] {
      if (session) session->retryOutboxItem(itemId);
    };
  if (action == QLatin1String("without"))
    return [session, itemId] {
      if (session) session->sendWithoutMissing(itemId);
    };
  if (action == QLatin1String("edit"))
    return [self, copy = item] {
      if (self) self->_takeBack(copy);
    };
  if (action == QLatin1String("copy"))
    return [self, text = item.text] {
      if (self) self->_copy(text);
    };
  if (action == QLatin1String("delete"))
    return [session, itemId] {
      if (session) session->takeFromOutbox(itemId, false);
    };
  return {};
}

// An unsent voice message: its notes as players, the last with the sent mark.
feed::BlockPtr ChatState::_outboxVoiceBubble(const OutboxItem& item, const feed::OutboxFacts& facts,
                                             const std::vector<AppState::UnsentFile>& files, const QString& time,
                                             std::vector<feed::ToolEntry> tools) {
  const QString& itemId = item.id;
  auto col = std::make_shared<feed::ColumnBlock>(feed::Cross::end, 0);
  if (item.replyTo.is_object()) {
    col->add(feed::parts::voiceReplyPlate(item.replyTo, QStringLiteral("reply-in-bubble-") + itemId, _rowCtx));
    col->add(std::make_shared<feed::SpaceBlock>(QSizeF(0, 4)));
  }
  const QList<feed::VoiceNote> notes = feed::voiceNotes(files, itemId);
  for (qsizetype i = 0; i < notes.size(); ++i) {
    const feed::VoiceNote& note = notes[i];
    BlockPtr mark;
    if (i == notes.size() - 1)
      mark = std::make_shared<feed::NoSelectBlock>(std::make_shared<feed::SentMarkBlock>(
          time, facts.failed() ? feed::SentState::failed : feed::SentState::sending, false));
    col->add(feed::parts::voicePlayer(Json::object(), voiceNoteRecord(note), mark, _rowCtx,
                                      voiceNoteLoader(note, _view.state)),
             i ? std::optional<qreal>(6) : std::nullopt);
  }
  const QString status = feed::outboxStatus(facts);
  if (!status.isEmpty()) col->add(statusLine(status, facts.failed()));
  _waitingActions.insert(feed::outboxKey(itemId), tools);
  return feed::parts::hoverTools(col, feed::parts::toolsBar(std::move(tools), true), true);
}

feed::BlockPtr ChatState::_outboxBubble(const OutboxItem& item) {
  AppState* state = _view.state;
  if (!state) return nullptr;
  const bool assistant = _hooks.assistant->assistantMode(*state);
  const feed::OutboxFacts facts = feed::outboxFacts(*state, item, assistant);
  const QString key = feed::outboxKey(item.id);
  const QString text = item.text;
  const QString time = hourMinute(item.at.toUTC().toString(Qt::ISODateWithMs));
  WaitingSpec w;
  sortActs(feed::outboxActions(facts), [this, &item](const QString& action) { return _outboxAction(item, action); },
           w);
  const auto files = state->filesOf(item);

  if (facts.voice) {
    std::vector<feed::ToolEntry> tools = w.plain;
    tools.insert(tools.end(), w.destructive.begin(), w.destructive.end());
    return _outboxVoiceBubble(item, facts, files, time, std::move(tools));
  }

  QPointer<ChatState> self(this);
  w.attachments = outboxFileChips(files, _rowCtx);
  w.status = feed::outboxStatus(facts);
  w.failed = facts.failed();
  w.key = key;
  w.text = text;
  w.replyTo = item.replyTo;
  w.time = time;
  w.itemId = item.id;
  w.showWhole = [self, text] {
    if (self) self->_showWaiting(QStringLiteral("Ждёт отправки"), text);
  };
  return waitingBubble(
      w, _rowCtx, _waitingCut.value(key, false),
      [self, key](bool cut) {
        if (self) self->_waitingCut.insert(key, cut);
      },
      [self, key](std::vector<feed::ToolEntry> tools) {
        if (self) self->_waitingActions.insert(key, std::move(tools));
      });
}

feed::BlockPtr ChatState::_queuedBubble(const QString& text) {
  AppState* state = _view.state;
  if (!state) return nullptr;
  const Json& chat = state->currentThread;
  const bool assistant = _hooks.assistant->assistantMode(*state);
  const bool failed = feed::queuedFailedOf(chat);
  const qint64 count = feed::queuedCountOf(chat);
  const QString key = QStringLiteral("waiting-queued");
  QPointer<ChatState> self(this);
  QPointer<AppState> session(state);
  const auto run = [self, session, text](const QString& action) -> std::function<void()> {
    if (action == QLatin1String("now"))
      return [session] {
        if (session) platform::outliving([&] { return session->sendQueuedNow(); });
      };
    if (action == QLatin1String("unqueue"))
      return [self] {
        if (self) platform::outliving([&] { return self->_unqueue(); });
      };
    if (action == QLatin1String("copy"))
      return [self, text] {
        if (self) self->_copy(text);
      };
    if (action == QLatin1String("delete"))
      return [session] {
        if (session) platform::outliving([&] { return dropQueued(session); });
      };
    return {};
  };
  WaitingSpec w;
  sortActs(feed::queuedActions(failed, !state->liveTurn.is_null(), assistant, feed::queuedHasKind(chat), text), run, w);
  w.status = feed::queuedStatus(failed, feed::queuedKindOf(chat), count);
  w.failed = failed;
  w.key = key;
  w.text = text;
  const QString title = feed::queuedTitle(count);
  w.showWhole = [self, title, text] {
    if (self) self->_showWaiting(title, text);
  };
  return waitingBubble(
      w, _rowCtx, _waitingCut.value(key, false),
      [self, key](bool cut) {
        if (self) self->_waitingCut.insert(key, cut);
      },
      [self, key](std::vector<feed::ToolEntry> tools) {
        if (self) self->_waitingActions.insert(key, std::move(tools));
      });
}

// ---- Actions -------------------------------------------------------------------

QCoro::Task<> ChatState::_unqueue() {
  QPointer<ChatState> self(this);
  QPointer<AppState> state = _view.state;
  if (!state) co_return;
  std::optional<QString> returned;
  try {
    auto run = state->unqueue();
    returned = co_await std::move(run);
  } catch (...) {
    co_return;  // the state says what went wrong
  }
  if (!returned || !self || !self->_mounted() || !self->_input) co_return;
  const auto next = feed::unqueuedComposerText(*returned, self->_input->toPlainText());
  if (!next) co_return;
  self->_input->setValue(*next, int(next->size()));
  self->_input->setFocus(Qt::OtherFocusReason);
}

void ChatState::_showWaiting(const QString& title, const QString& text) {
  if (showWaitingHook) {
    showWaitingHook(title, text);
    return;
  }
  AppModalBuilder build = [title, text](AppModalHost* host) -> QWidget* {
    auto* whole = new QPlainTextEdit();
    whole->setObjectName(QStringLiteral("waiting-whole-text"));
    whole->setReadOnly(true);
    whole->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    whole->setFrameShape(QFrame::NoFrame);
    whole->setPlainText(text);
    whole->setMinimumHeight(160);
    auto* close = new AppButton(QStringLiteral("Закрыть"), [host] { host->close(true); }, AppButtonKind::text);
    close->setObjectName(QStringLiteral("waiting-whole-close"));
    AppDialog::Options o;
    o.title = title;
    o.content = whole;
    o.actions = {close};
    o.width = 560;
    return new AppDialog(std::move(o), host);
  };
  auto show = [](QWidget* context, AppModalBuilder build) -> QCoro::Task<> {
    auto task = showAppDialog<bool>(context, std::move(build), true, QStringLiteral("waiting-whole"));
    co_await std::move(task);
  };
  _tasks.start([&] { return show(this, std::move(build)); });
}

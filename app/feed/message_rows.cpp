#include "feed/message_rows.h"

#include <QCryptographicHash>
#include <QKeyEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <algorithm>
#include <cmath>

#include "agentask/card_block.h"
#include "assistant/bubbles.h"
#include "assistant/skill_card.h"
#include "assistant/typing_bubble.h"
#include "core/js_text.h"
#include "core/server_words.h"
#include "platform/platform_utils.h"
#include "state/app_state.h"
#include "state/federation.h"
#include "feed/linkified_text.h"
#include "feed/message_parts.h"
#include "composer/quoting.h"
#include "reply/reply_body.h"
#include "reply/reply_tools.h"
#include "feed/message_tools.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/lucide.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"
#include "ui/tokens/app_text_scale.h"

namespace feed {

// ---- Facts -------------------------------------------------------------------------

QString messageIdOf(const Json& message) {
  const Json* id = jsonFind(message, "id");
  if (!id) return {};
  if (id->is_string()) return QString::fromStdString(id->get<std::string>());
  if (id->is_number_integer()) return QString::number(id->get<qint64>());
  return {};
}

bool isOwnMessage(const Json& message, const std::optional<QString>& accountId) {
  const Json* author = jsonFind(message, "author_id");
  if (!author || author->is_null()) return true;
  const auto id = jsonString(message, "author_id");
  // An author we cannot compare with is someone else until the account is known.
  return id && accountId && !accountId->isEmpty() && *id == *accountId;
}

QString authorLine(const Json& message, const Json& chat) {
  const bool shared = jsonTrue(chat, "shared") || jsonWhole(chat, "share_count").value_or(0) >= 1 ||
                      FedChat::of(chat).has_value();
  if (!shared) return {};
  QString name = jsTrim(jsonString(message, "author_name").value_or(QString()));
  if (name.isEmpty()) name = jsTrim(jsonString(message, "author_username").value_or(QString()));
  if (name.isEmpty()) return {};
  const QString server = jsTrim(jsonString(message, "author_server_name").value_or(QString()));
  if (!server.isEmpty()) name += QStringLiteral(" · ") + server;
  return name;
}

bool onServer(const Json& message) {
  if (jsonTrue(message, "sending")) return false;
  const auto id = jsonString(message, "id");
  return id && !id->isEmpty() && !id->startsWith(QLatin1String("local"));
}

bool canReplyTo(const Json& message, const RowContext& c) {
  return c.assistantMode && onServer(message) && !jsonTrue(c.chat, "archived");
}

bool editAllowed(const Json& message, const RowContext& c) {
  if (!c.idle || jsonTrue(c.chat, "archived")) return false;
  static const Json none = Json::array();
  return fedCanEdit(FedChat::of(c.chat), c.messages ? *c.messages : none, message,
                    isOwnMessage(message, c.accountId));
}

bool hideAllowed(const Json& message, const RowContext& c) {
  return c.idle && fedCanHide(c.chat) && onServer(message) && !jsonTrue(c.chat, "archived");
}

QString extensionOf(const QString& name) {
  const qsizetype dot = name.lastIndexOf(u'.');
  if (dot < 0) return {};
  return name.mid(dot + 1).toLower();
}

bool isAudioName(const QString& name) {
  static const QStringList audio = {QStringLiteral("m4a"),  QStringLiteral("mp3"), QStringLiteral("ogg"),
                                    QStringLiteral("oga"),  QStringLiteral("opus"), QStringLiteral("wav"),
                                    QStringLiteral("aac"),  QStringLiteral("weba")};
  return audio.contains(extensionOf(name));
}

bool isVideoAttachment(const Json& a) {
  static const QStringList video = {QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("m4v"),
                                    QStringLiteral("webm")};
  if (video.contains(extensionOf(jsonString(a, "name").value_or(QString())))) return true;
  return jsonString(a, "mime").value_or(QString()).toLower().startsWith(QLatin1String("video/"));
}

std::vector<Json> attachmentsOf(const Json& message) {
  std::vector<Json> out;
  const Json* list = jsonFind(message, "attachments");
  if (!list || !list->is_array()) return out;
  for (const Json& a : *list)
    if (a.is_object()) out.push_back(a);
  return out;
}

bool isVoiceMessage(const Json& message) {
  if (jsonString(message, "text").value_or(QString()) != serverwords::kVoiceMarker) return false;
  const Json* list = jsonFind(message, "attachments");
  if (!list || !list->is_array()) return false;
  for (const Json& a : *list)
    if (a.is_object() && isAudioName(jsonString(a, "name").value_or(QString()))) return true;
  return false;
}

Json attachmentForCallback(const Json& a) {
  // A waveform can be long and is only drawn; handlers need the file's facts.
  Json out = Json::object();
  for (auto it = a.begin(); it != a.end(); ++it)
    if (it.key() != "waveform") out[it.key()] = it.value();
  return out;
}

namespace {

// A text style at the app's text scale.
TextStyle sized(const TextStyle& style) { return AppTextScale::apply(style, AppTextScale::instance().effective()); }

bool isPicture(const Json& a) { return jsonString(a, "kind").value_or(QString()) == QLatin1String("image"); }

QString idOf(const Json& message) { return messageIdOf(message); }

const AppTokens& tokens() { return AppTokens::of(nullptr); }

BlockPtr text(const QString& s, const TextStyle& style, const QColor& color, int maxLines = 0) {
  return std::make_shared<TextBlock>(s, style, color, maxLines);
}

BlockPtr box(BlockPtr child, BoxBlock::Look look) { return std::make_shared<BoxBlock>(std::move(child), look); }

BlockPtr pad(BlockPtr child, QMarginsF m) {
  BoxBlock::Look look;
  look.padding = m;
  return box(std::move(child), look);
}

// ---- The inline editor: a real text field while the row is on screen ---------------

class EditorBlock : public Block {
 public:
  EditorBlock(Json message, const RowContext& c)
      : _message(std::move(message)), _getText(c.editorText), _setText(c.setEditorText),
        _cancel(c.cancelEdit), _submit(c.submitEdit) {}
  ~EditorBlock() override {
    if (_field) _field->deleteLater();
  }

  QString text() const { return _getText ? _getText() : QString(); }

  void paint(QPainter& p, QPointF at, const PaintEnv& env) const override {
    const AppTokens& t = env.tokens ? *env.tokens : tokens();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(t.border, 1));
    p.setBrush(t.card);
    p.drawRoundedRect(QRectF(at, lastSize()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    p.restore();
    const QRectF r = _buttonsRect.translated(at);
    paintButton(p, QRectF(r.left(), r.top(), 80, 32), QStringLiteral("Отмена"), false, t,
                env.hoverKey == QLatin1String("edit-cancel"));
    paintButton(p, QRectF(r.left() + 84, r.top(), 96, 32), QStringLiteral("Отправить"), true, t,
                env.hoverKey == QLatin1String("edit-send"));
    const TextStyle hint = styled(sized(AppText::caption()), 11, std::nullopt, 400);
    drawLine(p, QStringLiteral("Ответы после этого сообщения будут заменены новыми"), hint,
             _hintRect.translated(at), Qt::AlignRight, t.text3);
    if (!_field) {
      // Off screen there is no field: the text as it stands.
      p.setPen(t.text);
      p.setFont(sized(AppText::body()).font());
      p.drawText(_fieldRect.translated(at), int(Qt::TextWordWrap), text());
    }
  }

  std::optional<Hit> hitTest(QPointF point) const override {
    const QRectF cancel(_buttonsRect.left(), _buttonsRect.top(), 80, 32);
    const QRectF send(_buttonsRect.left() + 84, _buttonsRect.top(), 96, 32);
    Hit hit;
    if (cancel.contains(point)) {
      hit.key = QStringLiteral("edit-cancel");
      hit.rect = cancel;
      hit.press = [cancel = _cancel](QPoint, QRect) {
        if (cancel) cancel();
      };
      return hit;
    }
    if (send.contains(point)) {
      hit.key = QStringLiteral("edit-send");
      hit.rect = send;
      hit.press = [this](QPoint, QRect) { submit(); };
      return hit;
    }
    return std::nullopt;
  }

  QString plainText() const override { return {}; }

  void place(QWidget* viewport, const std::optional<QRectF>& rect) override {
    if (!rect) {
      if (_field) {
        _field->deleteLater();
        _field = nullptr;
      }
      return;
    }
    if (!_field) {
      _field = new QPlainTextEdit(viewport);
      _field->setObjectName(QStringLiteral("edit-field"));
      _field->setFrameShape(QFrame::NoFrame);
      _field->setFont(sized(AppText::body()).font());
      _field->setPlainText(text());
      _field->moveCursor(QTextCursor::End);
      _field->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
      _field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      QPalette palette = _field->palette();
      palette.setColor(QPalette::Base, tokens().card);
      palette.setColor(QPalette::Text, tokens().text);
      _field->setPalette(palette);
      _field->installEventFilter(&_keys);
      _keys.owner = this;
      QObject::connect(_field, &QPlainTextEdit::textChanged, _field, [this] {
        if (_setText && _field) _setText(_field->toPlainText());
        const int lines = std::clamp(_field ? int(_field->document()->lineCount()) : 1, 1, 12);
        if (lines != _lines) {
          _lines = lines;
          markDirty();
        }
      });
      _field->show();
      if (!_focused) {
        _field->setFocus(Qt::OtherFocusReason);
        _focused = true;
      }
    }
    _field->setGeometry(_fieldRect.translated(rect->topLeft()).toAlignedRect());
  }

  QPlainTextEdit* field() const { return _field; }

  void submit() const {
    if (_submit) _submit(_message, _field ? _field->toPlainText() : text());
  }
  void cancel() const {
    if (_cancel) _cancel();
  }

 protected:
  QSizeF layout(qreal width) override {
    const qreal w = std::min<qreal>(width, 560);
    const qreal inner = w - 12 - 8;
    const qreal line = lineHeightOf(sized(AppText::body()));
    if (_lines == 0) {
      const LaidText laid = layText(text(), sized(AppText::body()), inner, 12);
      _lines = std::clamp(int(laid.lines.size()), 1, 12);
    }
    const qreal fieldH = _lines * line + 4 + 8;
    _fieldRect = QRectF(12, 8, inner, fieldH);
    _buttonsRect = QRectF(w - 8 - 180, 8 + fieldH + 6, 180, 32);
    _hintRect = QRectF(12, _buttonsRect.bottom() + 4, inner, 16);
    return {w, _hintRect.bottom() + 8};
  }

 private:
  struct Keys : QObject {
    EditorBlock* owner = nullptr;
    bool eventFilter(QObject*, QEvent* event) override {
      if (!owner) return false;
      const bool override = event->type() == QEvent::ShortcutOverride;
      if (!override && event->type() != QEvent::KeyPress) return false;
      auto* key = static_cast<QKeyEvent*>(event);
      // As in the composer: Enter (Ctrl+Enter too) submits, Shift+Enter adds a line.
      const bool submits = (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
                           !(key->modifiers() & Qt::ShiftModifier);
      const bool ours = key->key() == Qt::Key_Escape || submits;
      // The screen's own shortcuts (Escape closes the search) leave these keys to the field.
      if (override) {
        if (ours) event->accept();
        return false;
      }
      if (key->key() == Qt::Key_Escape) {
        owner->cancel();
        return true;
      }
      if (submits) {
        owner->submit();
        return true;
      }
      if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && owner->field()) {
        owner->field()->insertPlainText(QStringLiteral("\n"));  // a plain line break, not U+2028
        return true;
      }
      return false;
    }
  };

  static void paintButton(QPainter& p, const QRectF& r, const QString& label, bool primary, const AppTokens& t,
                          bool hover) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    if (primary) p.setBrush(t.ink);
    else p.setBrush(hover ? t.hover : QColor(Qt::transparent));
    p.drawRoundedRect(r, 10, 10);
    if (primary && hover) {
      p.setBrush(t.hover);
      p.drawRoundedRect(r, 10, 10);
    }
    p.restore();
    drawLine(p, label, AppText::weight(sized(AppText::label()), 550), r, Qt::AlignHCenter, primary ? t.onInk : t.text);
  }

  Json _message;
  std::function<QString()> _getText;
  std::function<void(const QString&)> _setText;
  std::function<void()> _cancel;
  std::function<void(const Json&, const QString&)> _submit;
  QPointer<QPlainTextEdit> _field;
  Keys _keys;
  bool _focused = false;
  int _lines = 0;
  QRectF _fieldRect, _buttonsRect, _hintRect;
};

// ---- Bodies -------------------------------------------------------------------------

// The user text with its links and the search needle marked.
BlockPtr highlighted(const QString& s, bool onAccent, const RowContext& c) {
  return std::make_shared<LinkifiedUserText>(s, c.needle, onAccent, c.openLink, tokens());
}

// A quote or reply plate drawn by the quoting routines.
BlockPtr plate(QuotePlateSpec spec, QString key, std::function<void()> tap) {
  const qreal maxWidth = 560;
  auto shared = std::make_shared<QuotePlateSpec>(std::move(spec));
  return std::make_shared<PaintedBlock>(
      [shared, maxWidth](qreal width) {
        const int w = int(std::min(width, maxWidth));
        return QSizeF(quotePlateSize(*shared, w));
      },
      [shared](QPainter& p, const QRectF& r, const PaintEnv& env) {
        paintQuotePlate(p, r.toRect(), *shared, env.tokens ? *env.tokens : tokens());
      },
      [shared, key, tap](QPointF point, QSizeF size) -> std::optional<Hit> {
        if (!tap || !QRectF(QPointF(), size).contains(point)) return std::nullopt;
        Hit hit;
        hit.key = key;
        hit.rect = QRectF(QPointF(), size);
        hit.tooltip = quotePlateLabel(*shared);
        hit.press = [tap](QPoint, QRect) { tap(); };
        return hit;
      },
      shared->text);
}

// `messageWithReply`: the reply plate or quote, then the body.
BlockPtr withReply(const Json& message, const std::function<BlockPtr(const QString&)>& render,
                   const RowContext& c, bool onAccent, const std::optional<QString>& hideBodyIfEquals = {}) {
  const ShownMessage shown = shownMessage(message, hideBodyIfEquals, assistant::isAutoMessage);
  auto col = std::make_shared<ColumnBlock>(Cross::start, 6);
  const QString id = idOf(message);
  if (shown.replyTitle) {
    QuotePlateSpec spec;
    spec.text = shown.replyText;
    spec.title = shown.replyTitle;
    spec.maxLines = 3;
    spec.inBubble = true;
    spec.onAccent = onAccent;
    spec.tappable = !shown.focusId.isEmpty();
    std::function<void()> tap;
    if (spec.tappable && c.focus) tap = [focus = c.focus, target = shown.focusId] { focus(target); };
    col->add(plate(spec, QStringLiteral("reply-in-bubble-") + id, tap));
  } else if (shown.quote) {
    QuotePlateSpec spec;
    spec.text = *shown.quote;
    spec.maxLines = 4;
    spec.inBubble = true;
    spec.onAccent = onAccent;
    col->add(plate(spec, QStringLiteral("quote-in-bubble"), {}));
  }
  if (!shown.body.isEmpty()) col->add(render(shown.body));
  if (col->children().empty()) return render(QString());
  if (col->children().size() == 1 && !shown.replyTitle && !shown.quote) return col->children().front();
  return col;
}

// `_bubble`.
BlockPtr bubble(BlockPtr body, bool mine, const RowContext& c) {
  BoxBlock::Look look;
  const AppTokens& t = tokens();
  if (mine && c.assistantMode) return std::make_shared<assistant::AssistantMineBubble>(std::move(body));
  if (mine) {
    look.maxWidth = c.narrow ? 560 : 720;
    look.padding = QMarginsF(16, 11, 16, 11);
    look.fill = t.bubble;
    look.radius = 20;
  } else {
    look.padding = QMarginsF(2, 6, 2, 6);
  }
  return box(std::move(body), look);
}

BlockPtr withMark(BlockPtr body, BlockPtr mark) {
  auto wrap = std::make_shared<WrapBlock>(10, 2, Qt::AlignRight, true);
  wrap->add(std::move(body));
  wrap->add(pad(std::move(mark), QMarginsF(0, 0, 0, 1)));
  return wrap;
}

}  // namespace

// ---- Own messages ----------------------------------------------------------------------

namespace {

BlockPtr attachmentBlock(const Json& message, const std::vector<Json>& attachments, const RowContext& c, qreal albumWidthHint, BlockPtr voiceMark, bool voiceOnly) {
  std::vector<Json> pictures;
  for (const Json& a : attachments)
    if (isPicture(a)) pictures.push_back(a);
  const bool album = pictures.size() >= 2;
  auto col = std::make_shared<ColumnBlock>(Cross::end, 0);
  if (album && !voiceOnly) {
    col->add(parts::album(pictures, albumWidthHint, c,
                          [c, pictures](const Json& a) {
                            if (c.openPicture) c.openPicture(a, pictures, {}, QString());
                          }));
  }
  auto wrap = std::make_shared<WrapBlock>(6, 6, Qt::AlignRight, true);
  std::size_t lastAudio = attachments.size();
  for (std::size_t i = 0; i < attachments.size(); ++i)
    if (isAudioName(jsonString(attachments[i], "name").value_or(QString()))) lastAudio = i;
  for (std::size_t i = 0; i < attachments.size(); ++i) {
    const Json& a = attachments[i];
    const QString name = jsonString(a, "name").value_or(QString());
    if (isPicture(a)) {
      if (album || voiceOnly) continue;
      wrap->add(parts::picture(a, QSizeF(220, 280), QSizeF(160, 100), c, [c, a, pictures] {
        if (c.openPicture) c.openPicture(a, pictures, {}, QString());
      }));
    } else if (isAudioName(name)) {
      wrap->add(parts::voicePlayer(message, a, i == lastAudio ? voiceMark : nullptr, c));
    } else if (voiceOnly) {
      continue;
    } else if (isVideoAttachment(a)) {
      wrap->add(parts::videoCard(a, c));
    } else {
      wrap->add(parts::fileCard(a, c));
    }
  }
  if (!wrap->children().empty()) col->add(wrap, album ? std::optional<qreal>(6) : std::nullopt);
  if (col->children().empty()) return nullptr;
  return col;
}

BlockPtr ownRow(const Json& message, const RowContext& c) {
  const QString id = idOf(message);
  const std::vector<Json> attachments = attachmentsOf(message);
  const bool canEdit = editAllowed(message, c);
  const bool voice = isVoiceMessage(message);
  const bool editing = c.editingId && *c.editingId == id && !id.isEmpty();
  const AppTokens& t = tokens();
  const QString textOfMessage = jsonString(message, "text").value_or(QString());

  auto row = std::make_shared<ColumnBlock>(Cross::end, 0);
  const QString author = authorLine(message, c.chat);
  if (!author.isEmpty())
    row->add(std::make_shared<NoSelectBlock>(pad(text(author, sized(AppText::caption()), t.text3, 1), QMarginsF(0, 0, 4, 4))));

  const qreal albumWidth = 320;
  BlockPtr mark = parts::sentMark(message, c.assistantMode, c);

  if (voice && !editing) {
    auto col = std::make_shared<ColumnBlock>(Cross::end, 0);
    if (jsonIsMap(message, "reply_to")) {
      col->add(parts::voiceReplyPlate(message["reply_to"], QStringLiteral("reply-in-bubble-") + id, c));
      col->add(std::make_shared<SpaceBlock>(QSizeF(0, 4)));
    }
    BlockPtr block = attachmentBlock(message, attachments, c, albumWidth, mark, true);
    std::vector<ToolEntry> tools;
    const Json* audio = nullptr;
    for (const Json& a : attachments)
      if (isAudioName(jsonString(a, "name").value_or(QString()))) {
        audio = &a;
        break;
      }
    if (canReplyTo(message, c) && c.reply)
      tools.push_back({QStringLiteral("undo-2"), QStringLiteral("Ответить"), [c, message] { c.reply(message, {}); }});
    if (audio && c.saveVoice)
      tools.push_back({QStringLiteral("download"), QStringLiteral("Сохранить аудио"),
                       [c, message, a = attachmentForCallback(*audio)] { c.saveVoice(message, a); }});
    if (canEdit && c.startEdit)
      tools.push_back({QStringLiteral("pencil"), QStringLiteral("Изменить (написать текстом)"),
                       [c, message] { c.startEdit(message, QString()); }});
    if (block) col->add(parts::hoverTools(block, parts::toolsBar(std::move(tools), true), true));
    row->add(col);
    return row;
  }

  // Attachments first (a voice message only while it is edited).
  if (!attachments.empty()) {
    if (BlockPtr block = attachmentBlock(message, attachments, c, albumWidth, voice ? mark : nullptr, voice))
      row->add(pad(block, QMarginsF(0, 0, 0, 4)));
  }
  if (editing) {
    row->add(std::make_shared<EditorBlock>(message, c));
    return row;
  }

  std::vector<ToolEntry> tools;
  if (c.copy) tools.push_back({QStringLiteral("copy"), QStringLiteral("Копировать"), [c, textOfMessage] { c.copy(textOfMessage); }});
  if (canReplyTo(message, c) && c.reply)
    tools.push_back({QStringLiteral("undo-2"), QStringLiteral("Ответить"), [c, message] { c.reply(message, {}); }});
  if (c.messageTools)
    for (ToolEntry& tool : c.messageTools(message)) tools.push_back(std::move(tool));
  if (canEdit && c.startEdit)
    tools.push_back({QStringLiteral("pencil"), QStringLiteral("Изменить"),
                     [c, message, textOfMessage] { c.startEdit(message, textOfMessage); }});
  if (hideAllowed(message, c) && c.hide)
    tools.push_back({QStringLiteral("eye-off"), QStringLiteral("Скрыть сообщение"), [c, message] { c.hide(message); }});

  std::optional<QString> hideBody;
  if (!attachments.empty() && jsonIsMap(message, "reply_to")) hideBody = serverwords::kFilesMarker.toString();
  const bool onAccent = c.assistantMode;
  BlockPtr body = withReply(
      message, [&c, onAccent](const QString& s) { return highlighted(s, onAccent, c); }, c, onAccent, hideBody);
  BlockPtr marked = withMark(body, mark);
  row->add(parts::hoverTools(bubble(marked, true, c), parts::toolsBar(std::move(tools), true), true));
  return row;
}

// ---- Replies ---------------------------------------------------------------------------

// A speech bubble of the assistant: the recessed fill, no border, at most 680 wide.
BlockPtr speechBubble(BlockPtr view, const AppTokens& t) {
  BoxBlock::Look look;
  look.padding = QMarginsF(14, 10, 14, 10);
  look.fill = t.inset();
  look.radius = 18;
  look.maxWidth = 680;
  return box(std::move(view), look);
}

// A reply in the personal assistant's chat: its parts as bubbles and blocks,
// pictures under them, the meta line, and the tools on hover.
BlockPtr assistantReply(const Json& message, const RowContext& c, const QString& key, bool last,
                        const std::vector<Json>& attachedPictures, const std::vector<QString>& linked,
                        const std::vector<QString>& shown, const parts::ReplyFacts& facts) {
  const QString id = idOf(message);
  const QString raw = jsonString(message, "text").value_or(QString());
  const bool canReply = canReplyTo(message, c);
  std::vector<AssistantPart> pieces;
  for (AssistantPart& part : assistant::splitAssistantParts(assistant::assistantVisibleText(raw))) {
    if (part.kind == AssistantPartKind::next && (!last || !c.idle || jsonTrue(c.chat, "archived"))) continue;
    pieces.push_back(std::move(part));
  }
  bool files = false;
  for (const Json& a : attachmentsOf(message))
    if (!isPicture(a) && jsonString(a, "id") && jsonString(a, "name")) files = true;
  if (pieces.empty() && attachedPictures.empty() && linked.empty() && !files) return nullptr;

  std::vector<AssistantPartKind> kinds;
  for (const auto& part : pieces) kinds.push_back(part.kind);
  const std::vector<PartGap> gaps = partGaps(kinds);
  const AppTokens& t = tokens();
  auto column = std::make_shared<ColumnBlock>(Cross::stretch, 0);
  for (BlockPtr above : parts::aboveReply(message, key, last, c))
    column->add(std::make_shared<NoSelectBlock>(above), std::nullopt, Cross::start);
  for (int i = 0; i < int(pieces.size()); ++i) {
    const AssistantPart part = pieces[std::size_t(i)];
    const PartGap gap = gaps[std::size_t(i)];
    BlockPtr view = std::make_shared<LazyBlock>([part, key, message, last, c, i] {
      const bool quoted = i == 0 && jsonIsMap(message, "reply_to");
      if (part.kind == AssistantPartKind::bubble && quoted)
        return withReply(message, [&](const QString&) { return parts::markdown(part.text, key, message, last, c); }, c,
                         false);
      return parts::markdown(part.text, key, message, last, c);
    });
    if (part.kind == AssistantPartKind::bubble) {
      view = speechBubble(view, t);
      if (canReply && c.reply)
        view = std::make_shared<SwipeBlock>(view, [reply = c.reply, message, text = part.text] { reply(message, text); });
    }
    column->add(pad(view, QMarginsF(0, gap.top, 0, gap.bottom)), std::nullopt,
                part.kind == AssistantPartKind::rich ? Cross::stretch : Cross::start);
  }
  if (!linked.empty()) {
    auto wrap = std::make_shared<WrapBlock>(8, 8, Qt::AlignLeft, true);
    for (const QString& path : shown) wrap->add(parts::projectPicture(path, key, linked, attachedPictures, c));
    column->add(pad(wrap, QMarginsF(0, 6, 0, 4)), std::nullopt, Cross::start);
  }
  if (!attachedPictures.empty()) {
    const auto open = [c, attachedPictures, linked, key](const Json& a) {
      if (c.openPicture) c.openPicture(a, attachedPictures, linked, key);
    };
    BlockPtr pics;
    if (attachedPictures.size() >= 2) {
      pics = parts::album(attachedPictures, c.narrow ? 360 : 520, c, open);
    } else {
      const Json a = attachedPictures.front();
      pics = parts::picture(a, QSizeF(c.narrow ? 360 : 500, c.narrow ? 360 : 420), QSizeF(220, 220), c,
                            [open, a] { open(a); });
    }
    if (canReply && pieces.empty() && c.reply)
      pics = std::make_shared<SwipeBlock>(pics, [reply = c.reply, message] { reply(message, {}); });
    column->add(pad(pics, QMarginsF(0, 6, 0, 4)), std::nullopt, Cross::start);
  }
  for (BlockPtr below : parts::belowReply(message, key, last, c)) column->add(std::make_shared<NoSelectBlock>(below), std::nullopt, Cross::start);
  if (const std::optional<Json> proposal = assistant::skillProposalOf(message); proposal && c.state) {
    QPointer<AppState> session(c.state);
    auto card = std::make_shared<agentask::WidgetBlock>([session, p = *proposal, id]() -> QWidget* {
      return session ? new assistant::AssistantSkillProposalCard(*session, p, id) : nullptr;
    });
    column->add(pad(card, QMarginsF(0, 6, 0, 4)), std::nullopt, Cross::stretch);
  }
  column->add(std::make_shared<NoSelectBlock>(pad(parts::metaLine(message, facts, c), QMarginsF(4, 2, 0, 0))),
              std::nullopt, Cross::start);
  std::vector<ToolEntry> tools;
  if (canReply && c.reply)
    tools.push_back({QStringLiteral("undo-2"), QStringLiteral("Ответить"), [c, message, pieces] {
                       const bool one = pieces.size() == 1 && pieces.front().kind == AssistantPartKind::bubble;
                       c.reply(message, one ? std::optional<QString>(pieces.front().text) : std::nullopt);
                     }});
  if (c.copy)
    tools.push_back({QStringLiteral("copy"), QStringLiteral("Копировать"), [c, raw] { c.copy(parts::plainReply(raw)); }});
  for (ToolEntry& tool : parts::replyTools(message, key, last, c)) tools.push_back(std::move(tool));
  return parts::hoverTools(column, parts::toolsBar(std::move(tools), false), false);
}

BlockPtr replyRow(const Json& message, const RowContext& c) {
  const QString id = idOf(message);
  const AppTokens& t = tokens();
  const bool last = c.messages && c.messages->is_array() && !c.messages->empty() &&
                    idOf(c.messages->back()) == id;
  const QString turnId = jsonString(message, "turn_id").value_or(QString());
  const QString key = turnId.isEmpty() ? id : turnId;
  const QString raw = jsonString(message, "text").value_or(QString());
  const std::vector<Json> attachments = attachmentsOf(message);
  std::vector<Json> attachedPictures;
  for (const Json& a : attachments)
    if (isPicture(a)) attachedPictures.push_back(a);
  const std::vector<QString> linked = parts::linkedPictures(raw);
  std::vector<QString> shown = linked;
  if (!c.allPicturesShown.contains(key) && shown.size() > 4) shown.resize(4);

  const parts::ReplyFacts facts = parts::replyFacts(message, key, c);

  if (c.assistantMode) return assistantReply(message, c, key, last, attachedPictures, linked, shown, facts);

  auto col = std::make_shared<ColumnBlock>(Cross::start, 0);
  if (BlockPtr header = parts::activityHeader(message, turnId, c)) col->add(header);
  for (BlockPtr above : parts::aboveReply(message, key, last, c))
    col->add(std::make_shared<NoSelectBlock>(above));
  BlockPtr body = jsonIsMap(message, "reply_to")
                      ? withReply(message, [&](const QString& s) { return parts::markdown(s, key, message, last, c); },
                                  c, false)
                      : parts::markdown(raw, key, message, last, c);
  col->add(bubble(body, false, c));

  if (!linked.empty()) {
    auto wrap = std::make_shared<WrapBlock>(8, 8, Qt::AlignLeft, true);
    for (const QString& path : shown)
      wrap->add(parts::projectPicture(path, key, linked, attachedPictures, c));
    if (shown.size() < linked.size()) {
      const int hidden = int(linked.size() - shown.size());
      wrap->add(std::make_shared<NoSelectBlock>(parts::textButton(
          parts::morePictures(hidden), QStringLiteral("more-pictures-") + key, [c, key] {
            if (c.showAllPictures) c.showAllPictures(key);
          })));
    }
    col->add(pad(wrap, QMarginsF(14, 4, 0, 4)));
  }
  if (!attachedPictures.empty()) {
    BlockPtr pics;
    const auto open = [c, attachedPictures, linked, key](const Json& a) {
      if (c.openPicture) c.openPicture(a, attachedPictures, linked, key);
    };
    if (attachedPictures.size() >= 2) {
      pics = parts::album(attachedPictures, 420, c, open);
    } else {
      const Json a = attachedPictures.front();
      pics = parts::picture(a, QSizeF(420, 360), QSizeF(240, 240), c, [open, a] { open(a); });
    }
    col->add(pad(pics, QMarginsF(14, 4, 0, 4)));
  }
  for (BlockPtr below : parts::belowReply(message, key, last, c)) col->add(std::make_shared<NoSelectBlock>(pad(below, QMarginsF(14, 0, 0, 0))));

  std::vector<ToolEntry> tools;
  if (c.copy)
    tools.push_back({QStringLiteral("copy"), QStringLiteral("Копировать ответ"),
                     [c, raw] { c.copy(parts::plainReply(raw)); }});
  for (ToolEntry& tool : parts::replyTools(message, key, last, c)) tools.push_back(std::move(tool));
  if (last && c.idle && !jsonTrue(c.chat, "archived") && facts.canRegenerate && c.regenerate)
    tools.push_back({QStringLiteral("refresh-cw"),
                     facts.currentModelLabel.isEmpty()
                         ? QStringLiteral("Ответить ещё раз")
                         : QStringLiteral("Ответить ещё раз (") + facts.currentModelLabel + u')',
                     [c] { c.regenerate(); }});
  if (hideAllowed(message, c) && c.hide)
    tools.push_back({QStringLiteral("eye-off"), QStringLiteral("Скрыть сообщение"), [c, message] { c.hide(message); }});
  if (c.messageTools)
    for (ToolEntry& tool : c.messageTools(message)) tools.push_back(std::move(tool));

  auto under = std::make_shared<ColumnBlock>(Cross::stretch, 0);
  under->add(parts::toolsBar(std::move(tools), false));
  under->add(std::make_shared<NoSelectBlock>(parts::metaLine(message, facts, c)), std::nullopt, Cross::end);
  if (!facts.fedCaption.isEmpty())
    under->add(std::make_shared<NoSelectBlock>(text(facts.fedCaption, sized(AppText::caption()), t.text3, 2)), std::nullopt,
               Cross::end);
  col->add(pad(under, QMarginsF(8, 0, 4, 0)), std::nullopt, Cross::stretch);
  if (!facts.recorded.isEmpty())
    col->add(std::make_shared<NoSelectBlock>(pad(text(facts.recorded, sized(AppText::caption()), t.green), QMarginsF(14, 4, 0, 0))));
  return col;
}

}  // namespace

BlockPtr messageRow(const Json& message, const RowContext& c) {
  if (!message.is_object()) return nullptr;
  const QString role = jsonString(message, "role").value_or(QString());
  if (role == QLatin1String("user")) {
    if (parts::hiddenUserText(jsonString(message, "text").value_or(QString()), c)) return nullptr;
    return ownRow(message, c);
  }
  return replyRow(message, c);
}

QByteArray rowPrint(const Json& message, const RowContext& c) {
  if (!message.is_object()) return {};
  // The text is hashed as it stands (a long reply is not dumped as JSON on
  // every build); the other fields are small and dumped.
  QCryptographicHash h(QCryptographicHash::Md5);
  for (auto it = message.begin(); it != message.end(); ++it) {
    h.addData(QByteArrayView(it.key().data(), qsizetype(it.key().size())));
    if (it.key() == "text" && it->is_string()) {
      const std::string& text = it->get_ref<const std::string&>();
      h.addData(QByteArrayView(text.data(), qsizetype(text.size())));
    } else {
      const std::string dumped = it->dump(-1, ' ', false, Json::error_handler_t::replace);
      h.addData(QByteArrayView(dumped.data(), qsizetype(dumped.size())));
    }
  }
  const QString id = idOf(message);
  QString facts;
  facts += c.assistantMode ? u'a' : u'-';
  facts += c.idle ? u'i' : u'-';
  facts += c.narrow ? u'n' : u'-';
  facts += (c.editingId && *c.editingId == id) ? u'e' : u'-';
  facts += c.accountId.value_or(QString());
  facts += u'|' + c.needle;
  const bool last = c.messages && c.messages->is_array() && !c.messages->empty() && idOf(c.messages->back()) == id;
  facts += last ? u'l' : u'-';
  facts += jsonTrue(c.chat, "archived") ? u'r' : u'-';
  facts += QString::number(jsonWhole(c.chat, "share_count").value_or(0));
  facts += jsonTrue(c.chat, "shared") ? u's' : u'-';
  const QString turn = jsonString(message, "turn_id").value_or(id);
  facts += c.allPicturesShown.contains(turn) ? u'p' : u'-';
  facts += parts::turnPrint(message, c);
  facts += (c.messageTools && c.state && isMarked(c.state, message)) ? u'b' : u'-';
  h.addData(facts.toUtf8());
  return h.result();
}

// ---- Rows between messages -----------------------------------------------------------

BlockPtr dayLineRow(const QString& label) {
  auto line = std::make_shared<TextBlock>(label, sized(AppText::label()), tokens().text3, 1);
  line->setSingleLine(true);
  auto col = std::make_shared<ColumnBlock>(Cross::centre, 0);
  col->add(pad(line, QMarginsF(0, 10, 0, 10)));
  // Not message text: left out of the feed's selection.
  return std::make_shared<NoSelectBlock>(std::make_shared<BoxBlock>(col, BoxBlock::Look{.stretch = true}));
}

BlockPtr unreadLineRow() {
  const QString label = QStringLiteral("Новые сообщения");
  const TextStyle style = AppText::weight(sized(AppText::caption()), 500);
  return std::make_shared<PaintedBlock>(
      [style](qreal width) { return QSizeF(width, lineHeightOf(style) + 6 + 8); },
      [label, style](QPainter& p, const QRectF& r, const PaintEnv& env) {
        const AppTokens& t = env.tokens ? *env.tokens : tokens();
        const qreal textW = textWidth(label, style);
        const QRectF pill((r.width() - textW - 20) / 2 + r.left(), r.top() + 4, textW + 20, r.height() - 8);
        QColor line = t.accent;
        line.setAlphaF(0.35);
        const qreal y = pill.center().y();
        p.fillRect(QRectF(r.left(), y, pill.left() - 10 - r.left(), 1), line);
        p.fillRect(QRectF(pill.right() + 10, y, r.right() - pill.right() - 10, 1), line);
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        QColor border = t.accent;
        border.setAlphaF(0.5);
        p.setPen(QPen(border, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(pill.adjusted(0.5, 0.5, -0.5, -0.5), pill.height() / 2, pill.height() / 2);
        p.restore();
        drawLine(p, label, style, pill, Qt::AlignHCenter, t.accentText);
      },
      PaintedBlock::HitFn(), QString());
}

BlockPtr noteRow(const QString& note) {
  auto line = std::make_shared<TextBlock>(note, sized(AppText::body()), tokens().text3);
  line->setAlign(Qt::AlignHCenter);
  auto col = std::make_shared<ColumnBlock>(Cross::centre, 0);
  col->add(pad(line, QMarginsF(0, 8, 0, 8)));
  return std::make_shared<NoSelectBlock>(std::make_shared<BoxBlock>(col, BoxBlock::Look{.stretch = true}));
}

BlockPtr olderRow(bool loading, const std::optional<QString>& error, std::function<void()> load) {
  auto col = std::make_shared<ColumnBlock>(Cross::centre, 4);
  if (error) {
    auto line = std::make_shared<TextBlock>(QStringLiteral("Не удалось загрузить историю. ") + *error,
                                            sized(AppText::body()), tokens().red, 3);
    line->setAlign(Qt::AlignHCenter);
    col->add(line);
  }
  const QString label = loading ? QStringLiteral("Загрузка…")
                                : (error ? QStringLiteral("Повторить загрузку") : QStringLiteral("Загрузить более ранние"));
  col->add(parts::textButton(label, QStringLiteral("older-load"), loading ? std::function<void()>() : load));
  return std::make_shared<BoxBlock>(pad(col, QMarginsF(0, 0, 0, 8)), BoxBlock::Look{.stretch = true});
}

BlockPtr statusRow(const QString& key, bool refreshing, std::function<void()> refresh) {
  const AppTokens& t = tokens();
  auto col = std::make_shared<ColumnBlock>(Cross::centre, 0);
  if (key == QLatin1String("empty")) {
    col->add(text(QStringLiteral("Начните разговор"), sized(AppText::title()), t.text));
  } else if (key == QLatin1String("loading-history")) {
    col->add(text(QStringLiteral("Загружаю историю…"), sized(AppText::body()), t.text3));
  } else {
    col->add(std::make_shared<PaintedBlock>(
        [](qreal) { return QSizeF(28, 28); },
        [](QPainter& p, const QRectF& r, const PaintEnv& env) {
          LucideIcon::paint(p, r, LucideIcon::pathOf(QStringLiteral("cloud-off")),
                            (env.tokens ? *env.tokens : tokens()).text3, 1.75);
        }));
    auto title = std::make_shared<TextBlock>(QStringLiteral("Нет связи с сервером"), sized(AppText::title()), t.text);
    title->setAlign(Qt::AlignHCenter);
    col->add(title, 10.0);
    auto body = std::make_shared<TextBlock>(
        QStringLiteral("Этот чат ещё не открывался на этом устройстве. Когда появится сеть, сообщения загрузятся сами."),
        sized(AppText::body()), t.text3);
    body->setAlign(Qt::AlignHCenter);
    col->add(box(body, BoxBlock::Look{.maxWidth = 340}), 6.0);
    col->add(parts::textButton(refreshing ? QStringLiteral("Обновляю…") : QStringLiteral("Обновить чат"),
                               QStringLiteral("missing-refresh-btn"),
                               refreshing ? std::function<void()>() : std::move(refresh)),
             16.0);
  }
  return std::make_shared<BoxBlock>(pad(col, QMarginsF(24, 120, 24, 0)), BoxBlock::Look{.stretch = true});
}

BlockPtr assistantLiveBody(const QString& text, const QString& scope, const RowContext& c) {
  const QString shown = assistant::assistantVisibleText(text, true);
  if (shown.isEmpty()) return nullptr;
  std::vector<AssistantPart> pieces;
  for (AssistantPart& part : assistant::splitAssistantParts(shown, true))
    if (part.kind != AssistantPartKind::next) pieces.push_back(std::move(part));
  if (pieces.empty()) return nullptr;
  std::vector<AssistantPartKind> kinds;
  for (const auto& part : pieces) kinds.push_back(part.kind);
  const std::vector<PartGap> gaps = partGaps(kinds);
  const AppTokens& t = tokens();
  auto column = std::make_shared<ColumnBlock>(Cross::stretch, 0);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    BlockPtr view = parts::markdown(pieces[i].text, scope, Json::object(), true, c);
    if (pieces[i].kind == AssistantPartKind::bubble) view = speechBubble(view, t);
    column->add(pad(view, QMarginsF(0, gaps[i].top, 0, gaps[i].bottom)), std::nullopt,
                pieces[i].kind == AssistantPartKind::rich ? Cross::stretch : Cross::start);
  }
  return column;
}

}  // namespace feed

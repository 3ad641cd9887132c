#include "composer/mentions.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStaticText>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "api/api.h"
#include "api/tools_api.h"
#include "core/js_text.h"
#include "platform/async.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/lucide.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

// ---- Mentions in a text -----------------------------------------------------

namespace {

bool mentionChar(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '-';
}

// The caret of a value: its base, or the end of the text for an invalid selection.
int caretOf(const EditingValue& value) {
  return value.base < 0 || value.extent < 0 ? int(value.text.size()) : value.base;
}

}  // namespace

std::optional<MentionAt> mentionAt(const EditingValue& value) {
  const int caret = caretOf(value);
  if (caret > value.text.size()) return std::nullopt;
  int from = caret;
  while (from > 0 && mentionChar(value.text.at(from - 1))) --from;
  const int at = from - 1;
  if (at < 0 || value.text.at(at) != u'@') return std::nullopt;
  if (at > 0 && !jsBlank(value.text.at(at - 1))) return std::nullopt;
  return MentionAt{value.text.mid(from, caret - from), at};
}

EditingValue applyMention(const EditingValue& value, const QString& name) {
  const auto mention = mentionAt(value);
  if (!mention) return value;
  const int caret = caretOf(value);
  const QString put = QStringLiteral("@") + name + u' ';
  QString text = value.text.left(mention->start) + put + value.text.mid(caret);
  return EditingValue::at(std::move(text), mention->start + int(put.size()));
}

// ---- Items --------------------------------------------------------------------

QString mentionName(const QString& raw) {
  QString out;
  out.reserve(std::min<qsizetype>(raw.size(), kMentionNameMax * 2));
  bool gap = false;
  for (const QChar c : raw) {
    if (jsBlank(c)) {
      gap = !out.isEmpty();
      continue;
    }
    // Invisible marks (bidi controls, zero widths) and control characters.
    const auto category = c.category();
    if (category == QChar::Other_Format || category == QChar::Other_Control) continue;
    if (gap) out += u'-';
    gap = false;
    out += c;
    // Lower-casing keeps the length within a few times this.
    if (out.size() > kMentionNameMax * 2) break;
  }
  out = out.toLower();
  if (out.size() > kMentionNameMax) {
    qsizetype cut = kMentionNameMax;
    if (out.at(cut - 1).isHighSurrogate()) --cut;
    out.truncate(cut);
  }
  return out;
}

namespace {

QString nameText(const Json& item) {
  const Json* name = jsonFind(item, "name");
  if (!name) return {};
  if (name->is_string() || name->is_number()) return jsonTextForm(*name);
  return {};
}

void addItems(QList<MentionItem>& out, const Json& list, bool skill) {
  if (!list.is_array()) return;
  const QString kind = skill ? QStringLiteral("Навык") : QStringLiteral("MCP-сервер");
  std::size_t read = 0;
  for (const Json& entry : list) {
    if (read++ >= ToolsApi::kMaxToolEntries) break;
    if (!entry.is_object()) continue;
    const Json* enabled = jsonFind(entry, "enabled");
    const bool isBool = enabled && enabled->is_boolean();
    // A skill needs "enabled" true; a server is on unless it is false.
    if (skill ? !(isBool && enabled->get<bool>()) : (isBool && !enabled->get<bool>())) continue;
    QString name = mentionName(nameText(entry));
    if (name.isEmpty()) continue;
    out.push_back(MentionItem{std::move(name), skill, kind});
  }
}

}  // namespace

QList<MentionItem> mentionItems(const Json& mcpServers, const Json& skills) {
  QList<MentionItem> out;
  addItems(out, mcpServers, false);
  addItems(out, skills, true);
  return out;
}

// ---- The process-wide cache -----------------------------------------------------

std::function<qint64()> MentionCache::clock = [] {
  static QElapsedTimer timer = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return timer.elapsed();
};

namespace {

struct Kept {
  std::optional<QList<MentionItem>> items;
  qint64 loadedAt = 0;
  quint64 revision = 0;
  // The session the list belongs to.
  std::weak_ptr<Api> api;
  quint64 authGen = 0;
  platform::SingleFlight<QList<MentionItem>> load;
  std::weak_ptr<Api> loading;
};

Kept& kept() {
  static Kept k;
  return k;
}

bool sameSession(const std::weak_ptr<Api>& held, const std::shared_ptr<Api>& api) {
  return !held.owner_before(api) && !api.owner_before(held) && !held.expired();
}

// A list request whose failure counts as an empty list.
struct Soft {
  Json list;
  bool ok = false;
};
QCoro::Task<Soft> soft(QCoro::Task<Json> request) {
  try {
    Json list = co_await std::move(request);
    co_return Soft{std::move(list), true};
  } catch (...) {
    co_return Soft{Json::array(), false};
  }
}

QCoro::Task<QList<MentionItem>> loadFresh(std::shared_ptr<Api> api) {
  const quint64 revision = ToolsApi::toolsRevision();
  const quint64 authGen = api->authGeneration();
  // Both lists at once.
  auto servers = soft(ToolsApi::mcpList(api));
  auto skills = soft(ToolsApi::skillList(api));
  Soft mcp = co_await std::move(servers);
  Soft sk = co_await std::move(skills);
  QList<MentionItem> items = mentionItems(mcp.list, sk.list);
  Kept& k = kept();
  if (mcp.ok && sk.ok) {
    k.items = items;
    k.loadedAt = MentionCache::clock();
    k.revision = revision;
    k.api = api;
    k.authGen = authGen;
  }
  co_return items;
}

}  // namespace

void MentionCache::clear() {
  Kept& k = kept();
  k.items.reset();
  k.api.reset();
  k.load.forget();
}

QCoro::Task<QList<MentionItem>> loadMentionItems(std::shared_ptr<Api> api) {
  if (!api) co_return QList<MentionItem>{};
  Kept& k = kept();
  const qint64 now = MentionCache::clock();
  const qint64 age = now - k.loadedAt;
  if (k.items && k.revision == ToolsApi::toolsRevision() && sameSession(k.api, api) &&
      k.authGen == api->authGeneration() && age >= 0 && age < MentionCache::kKeepMs) {
    // A named copy: co_return of the kept lvalue would move it out of the cache.
    QList<MentionItem> copy = *k.items;
    co_return copy;
  }
  // A load for another session is not shared.
  if (k.load.running() && !sameSession(k.loading, api)) k.load.forget();
  if (!k.load.running()) k.loading = api;
  std::function<QCoro::Task<QList<MentionItem>>()> start = [api] { return loadFresh(api); };
  auto shared = k.load.run(std::move(start));
  co_return co_await std::move(shared);
}

// ---- The list view ------------------------------------------------------------

// Sizes and colours of the list.
struct MentionStyle {
  qreal radius = 12;
  static constexpr int kInset = 4;  // between the border and the rows
  int inset = kInset;
  static constexpr int kRowHeight = 32;
  int rowHeight = kRowHeight;
  int padX = 10;
  qreal iconSize = 16;
  qreal iconStroke = 1.75;
  int gap = 8;
  qreal rowRadius = 8;
  QColor bg, border, highlight, hover, icon, name, kind;
  TextStyle nameText, kindText;

  static const MentionStyle& of(const QWidget* w) {
    static MentionStyle light = make(AppTokens::light());
    static MentionStyle dark = make(AppTokens::dark());
    return AppTokens::of(w).brightness == Brightness::dark ? dark : light;
  }
  static MentionStyle make(const AppTokens& t) {
    MentionStyle s;
    s.bg = t.card;
    s.border = t.border;
    s.highlight = t.selected;
    s.hover = t.hover;
    s.icon = t.text3;
    s.name = t.text;
    s.kind = t.text3;
    s.nameText = AppText::code();
    s.kindText = AppText::caption();
    return s;
  }
};

namespace {

// The bordered, rounded frame around the rows.
class MentionBox : public QWidget {
 public:
  explicit MentionBox(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("mention-list")); }

 protected:
  void paintEvent(QPaintEvent*) override {
    const MentionStyle& s = MentionStyle::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(s.border, 1));
    p.setBrush(s.bg);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), s.radius, s.radius);
  }
};

}  // namespace

MentionRows::MentionRows(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("mention-rows"));
  setMouseTracking(true);
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void MentionRows::setRows(MentionItems items, QList<int> shown, int selected) {
  _items = items ? std::move(items) : std::make_shared<const QList<MentionItem>>();
  _shown = std::move(shown);
  _selected = selected;
  if (_hover >= count()) _hover = -1;
  _pressed = -1;
  const int h = count() * rowHeight();
  if (minimumHeight() != h || maximumHeight() != h) setFixedHeight(h);
  update();
}

QStringList MentionRows::keys() const {
  QStringList out;
  out.reserve(_shown.size());
  for (int i = 0; i < count(); ++i) out << QStringLiteral("mention-") + item(i).name;
  return out;
}

int MentionRows::rowHeight() const { return MentionStyle::kRowHeight; }

QRect MentionRows::rowRect(int index) const { return QRect(0, index * rowHeight(), width(), rowHeight()); }

int MentionRows::rowAt(QPoint point) const {
  if (point.x() < 0 || point.x() >= width() || point.y() < 0) return -1;
  const int index = point.y() / rowHeight();
  return index < count() ? index : -1;
}

QSize MentionRows::sizeHint() const { return QSize(200, count() * rowHeight()); }

const MentionRows::RowText& MentionRows::_text(const MentionItem& item, qreal nameWidth,
                                               const MentionStyle& s) const {
  const QString key = item.name + QChar(0) + item.kind;
  auto it = _texts.find(key);
  if (it != _texts.end()) return *it;
  if (_texts.size() >= kTextsKept) _texts.clear();
  RowText t;
  const QFont nameFont = s.nameText.font(), kindFont = s.kindText.font();
  const QFontMetricsF nameMetrics(nameFont), kindMetrics(kindFont);
  t.name.setText(nameMetrics.elidedText(QStringLiteral("@") + item.name, Qt::ElideRight, nameWidth));
  t.name.setTextFormat(Qt::PlainText);
  t.name.prepare(QTransform(), nameFont);
  t.kind.setText(item.kind);
  t.kind.setTextFormat(Qt::PlainText);
  t.kind.prepare(QTransform(), kindFont);
  t.kindWidth = t.kind.size().width();
  t.nameTop = (s.rowHeight - nameMetrics.height()) / 2;
  t.kindTop = (s.rowHeight - kindMetrics.height()) / 2;
  return *_texts.insert(key, std::move(t));
}

void MentionRows::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Names are cut to the width; the height follows the rows.
  if (event->oldSize().width() != event->size().width()) _texts.clear();
}

const QPixmap& MentionRows::_icon(bool skill, const MentionStyle& s) const {
  const qreal dpr = devicePixelRatioF();
  QPixmap& icon = skill ? _skillIcon : _serverIcon;
  if (icon.isNull() || icon.devicePixelRatio() != dpr || _iconColor != s.icon) {
    if (_iconColor != s.icon) {
      _skillIcon = QPixmap();
      _serverIcon = QPixmap();
      _iconColor = s.icon;
    }
    const int side = int(std::ceil(s.iconSize * dpr));
    QPixmap made(side, side);
    made.setDevicePixelRatio(dpr);
    made.fill(Qt::transparent);
    QPainter p(&made);
    p.setRenderHint(QPainter::Antialiasing);
    LucideIcon::paint(p, QRectF(0, 0, s.iconSize, s.iconSize),
                      LucideIcon::pathOf(skill ? QStringLiteral("sparkles") : QStringLiteral("plug")), s.icon,
                      s.iconStroke);
    p.end();
    icon = made;
  }
  return icon;
}

void MentionRows::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange ||
      event->type() == QEvent::StyleChange)
    _texts.clear();
}

void MentionRows::paintEvent(QPaintEvent* event) {
  const MentionStyle& s = MentionStyle::of(this);
  QPainter p(this);
  // Opaque inside the box's rounded frame: nothing behind needs painting.
  p.fillRect(event->rect(), s.bg);
  p.setRenderHint(QPainter::Antialiasing);
  const int h = s.rowHeight;
  const int first = std::max(0, event->rect().top() / h);
  const int last = std::min(count() - 1, event->rect().bottom() / h);
  const QFont nameFont = s.nameText.font(), kindFont = s.kindText.font();
  // The kind labels are few and short: the widest one sets where names end.
  const qreal kindRoom = QFontMetricsF(kindFont).horizontalAdvance(QStringLiteral("MCP-сервер"));
  const qreal nameLeft = s.padX + s.iconSize + s.gap;
  const qreal nameWidth = std::max<qreal>(0, width() - s.padX - kindRoom - s.gap - nameLeft);
  for (int i = first; i <= last; ++i) {
    const MentionItem& item = this->item(i);
    const QRectF row(0, i * h, width(), h);
    if (i == _selected || i == _hover) {
      p.setPen(Qt::NoPen);
      p.setBrush(i == _selected ? s.highlight : s.hover);
      p.drawRoundedRect(row.adjusted(2, 1, -2, -1), s.rowRadius, s.rowRadius);
    }
    p.drawPixmap(QPointF(s.padX, row.center().y() - s.iconSize / 2), _icon(item.skill, s));
    const RowText& t = _text(item, nameWidth, s);
    p.setFont(nameFont);
    p.setPen(s.name);
    p.drawStaticText(QPointF(nameLeft, row.top() + t.nameTop), t.name);
    p.setFont(kindFont);
    p.setPen(s.kind);
    p.drawStaticText(QPointF(width() - s.padX - t.kindWidth, row.top() + t.kindTop), t.kind);
  }
}

void MentionRows::mousePressEvent(QMouseEvent* event) {
  _pressed = event->button() == Qt::LeftButton ? rowAt(event->position().toPoint()) : -1;
  event->accept();
}

void MentionRows::mouseReleaseEvent(QMouseEvent* event) {
  const int index = rowAt(event->position().toPoint());
  const bool tap = event->button() == Qt::LeftButton && index >= 0 && index == _pressed;
  _pressed = -1;
  event->accept();
  if (tap && onTap) onTap(index);
}

void MentionRows::mouseMoveEvent(QMouseEvent* event) {
  const int index = rowAt(event->position().toPoint());
  if (index == _hover) return;
  _hover = index;
  update();
}

void MentionRows::leaveEvent(QEvent*) {
  if (_hover < 0) return;
  _hover = -1;
  update();
}

// ---- The picker -----------------------------------------------------------------

MentionPicker::MentionPicker(QPlainTextEdit* field, std::shared_ptr<Api> api, QWidget* parent)
    : ComposerPart(parent), _api(std::move(api)) {
  setObjectName(QStringLiteral("mention-picker"));
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* layout = new QVBoxLayout(this);
  // The list stands a little above the field.
  layout->setContentsMargins(0, 0, 0, 6);
  _box = new MentionBox(this);
  layout->addWidget(_box);
  auto* boxLayout = new QVBoxLayout(_box);
  const int inset = MentionStyle::kInset;
  boxLayout->setContentsMargins(inset, inset, inset, inset);
  _scroll = new QScrollArea(_box);
  _scroll->setObjectName(QStringLiteral("mention-scroll"));
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setWidgetResizable(true);
  _scroll->setFocusPolicy(Qt::NoFocus);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _scroll->viewport()->setAutoFillBackground(false);
  // The rows always cover the viewport (the box is as tall as they are, up to
  // its limit): a scroll or repaint need not paint what lies under the list.
  _scroll->viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  _rows = new MentionRows;
  _rows->onTap = [this](int index) {
    if (index < 0 || index >= _rows->count()) return;
    const MentionItem item = _rows->item(index);
    pick(item);
  };
  _scroll->setWidget(_rows);
  boxLayout->addWidget(_scroll);
  hide();
  setField(field);
}

MentionPicker::~MentionPicker() { setField(nullptr); }

void MentionPicker::setField(QPlainTextEdit* field) {
  if (field == _field) return;
  for (const auto& c : _listening) disconnect(c);
  _listening.clear();
  if (_field) _field->removeEventFilter(this);
  _field = field;
  if (!field) return;
  // Tab moves the focus before the field sees the key.
  field->installEventFilter(this);
  _listening << connect(field, &QPlainTextEdit::textChanged, this, [this] { _changed(); });
  _listening << connect(field, &QPlainTextEdit::cursorPositionChanged, this, [this] { _changed(); });
  _listening << connect(field, &QPlainTextEdit::selectionChanged, this, [this] { _changed(); });
  _changed();
}

EditingValue MentionPicker::_value() const {
  if (!_field) return {};
  const QTextCursor cursor = _field->textCursor();
  return EditingValue{_field->toPlainText(), cursor.anchor(), cursor.position()};
}

std::optional<QString> MentionPicker::_queryNow() const {
  const auto mention = mentionAt(_value());
  return mention ? std::optional<QString>(mention->query) : std::nullopt;
}

QList<int> MentionPicker::_filterAt(const std::optional<QString>& query) const {
  if (!query) return {};
  const QString q = query->toLower();
  const QList<MentionItem>& items = *_items;
  // A recent query answers at once; otherwise the longest recent beginning
  // of it gives the items to look at (a longer query only narrows).
  const Match* base = nullptr;
  for (auto it = _matches.begin(); it != _matches.end(); ++it) {
    if (it->query == q) {
      std::rotate(it, it + 1, _matches.end());
      return _matches.back().ordered;
    }
    if (q.startsWith(it->query) && (!base || it->query.size() > base->query.size())) base = &*it;
  }
  Match m;
  m.query = q;
  m.taken.reserve(base ? base->taken.size() : items.size());
  if (base) {
    for (int i : std::as_const(base->taken))
      if (items[i].name.contains(q)) m.taken.push_back(i);
  } else {
    for (int i = 0; i < items.size(); ++i)
      if (items[i].name.contains(q)) m.taken.push_back(i);
  }
  QList<int> later;
  m.ordered.reserve(m.taken.size());
  for (int i : std::as_const(m.taken)) (items[i].name.startsWith(q) ? m.ordered : later).push_back(i);
  m.ordered += later;
  if (_matches.size() >= kMatchesKept) _matches.erase(_matches.begin());
  _matches.push_back(std::move(m));
  return _matches.back().ordered;
}

QList<MentionItem> MentionPicker::_filter(const std::optional<QString>& query) const {
  QList<MentionItem> out;
  const QList<int> at = _filterAt(query);
  out.reserve(at.size());
  for (int i : at) out.push_back(_items->at(i));
  return out;
}

bool MentionPicker::_sameNames(const QStringList& a, const QStringList& b) { return a == b; }

bool MentionPicker::_showing(const QList<int>& at) const {
  if (at.size() != _shown.size()) return false;
  const bool sameList = _shownFrom == _items;
  for (qsizetype i = 0; i < at.size(); ++i)
    if (!(sameList && at[i] == _shown[i]) && _items->at(at[i]).name != _shownFrom->at(_shown[i]).name) return false;
  return true;
}

QStringList MentionPicker::shownNames() const {
  QStringList out;
  out.reserve(_shown.size());
  for (int i : _shown) out << _shownFrom->at(i).name;
  return out;
}

QList<MentionItem> MentionPicker::shown() const { return _filter(_queryNow()); }

void MentionPicker::_changed() {
  if (!_field) return;
  const std::optional<QString> q = _queryNow();
  if (!q && !_lastQuery) return;
  if (q && !_lastQuery) platform::quietly(_load());
  QList<int> at = _filterAt(q);
  const bool namesDiffer = q && !_showing(at);
  if (q == _lastQuery && !namesDiffer) return;
  if (q != _lastQuery) _selected = 0;
  _lastQuery = q;
  _shown = std::move(at);
  _shownFrom = _items;
  _rebuild();
}

QCoro::Task<> MentionPicker::_load() {
  QPointer<MentionPicker> self(this);
  std::shared_ptr<Api> api = _api;
  if (!api) co_return;
  QList<MentionItem> items;
  try {
    auto loading = loadMentionItems(api);
    items = co_await std::move(loading);
  } catch (...) {
    co_return;  // nothing to offer
  }
  if (!self) co_return;
  _items = std::make_shared<const QList<MentionItem>>(std::move(items));
  _matches.clear();
  const std::optional<QString> q = _queryNow();
  QList<int> at = _filterAt(q);
  if (!q && _showing(at)) co_return;
  _shown = std::move(at);
  _shownFrom = _items;
  _rebuild();
}

void MentionPicker::_rebuild() {
  const int count = int(_shown.size());
  _rows->setRows(_shownFrom, _shown, _selected);
  const int content = count * MentionStyle::kRowHeight + 2 * MentionStyle::kInset;
  const int boxHeight = std::min(kMaxHeight, content);
  if (_box->height() != boxHeight || _box->minimumHeight() != boxHeight) _box->setFixedHeight(boxHeight);
  const auto bar = content > kMaxHeight ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
  if (_scroll->verticalScrollBarPolicy() != bar) _scroll->setVerticalScrollBarPolicy(bar);
  if (_selected >= 0 && _selected < count) {
    const QRect row = _rows->rowRect(_selected);
    _scroll->ensureVisible(0, row.center().y(), 0, row.height() / 2 + 1);
  }
  const bool visible = count > 0;
  const int height = visible ? boxHeight + layout()->contentsMargins().bottom() : 0;
  if (visible != isVisible()) setVisible(visible);
  if (height != _height) {
    _height = height;
    updateGeometry();
    if (onHeightChanged) onHeightChanged();
  }
}

bool MentionPicker::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _field && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Tab && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) &&
        handleKey(key))
      return true;
  }
  return ComposerPart::eventFilter(watched, event);
}

bool MentionPicker::handleKey(QKeyEvent* event) {
  if (!event || event->type() == QEvent::KeyRelease) return false;
  const int key = event->key();
  const bool down = key == Qt::Key_Down, up = key == Qt::Key_Up;
  const bool enter = key == Qt::Key_Return && !(event->modifiers() & Qt::KeypadModifier);
  if (!down && !up && !enter && key != Qt::Key_Tab) return false;
  const QList<int> now = _filterAt(_queryNow());
  if (now.isEmpty()) return false;
  const int count = int(now.size());
  if (down || up) {
    const int from = std::clamp(_selected, 0, count - 1);
    _selected = down ? (from + 1) % count : (from + count - 1) % count;
    _shown = now;
    _shownFrom = _items;
    _rebuild();
    return true;
  }
  const MentionItem item = _items->at(now.at(std::clamp(_selected, 0, count - 1)));
  pick(item);
  return true;
}

void MentionPicker::pick(const MentionItem& item) {
  if (!_field) return;
  const EditingValue value = _value();
  const auto mention = mentionAt(value);
  if (!mention) return;
  // Replaced in place, so the field keeps its undo steps.
  const EditingValue next = applyMention(value, item.name);
  QTextCursor cursor = _field->textCursor();
  cursor.setPosition(mention->start);
  cursor.setPosition(caretOf(value), QTextCursor::KeepAnchor);
  cursor.insertText(QStringLiteral("@") + item.name + u' ');
  cursor.setPosition(next.base);
  _field->setTextCursor(cursor);
  // A tap on a row may have taken the focus.
  if (!_field->hasFocus()) _field->setFocus(Qt::OtherFocusReason);
}

#include "composer/mentions.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStaticText>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "api/api.h"
#include "api/tools_api.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "core/text_cut.h"
#include "platform/async.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/lucide.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

VELMORA_LOG_AREA("velmora.composer")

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
  return cutPrefix(out, kMentionNameMax);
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
    logDropped(lcArea(), "loading a mention list");
    co_return Soft{Json::array(), false};
  }
}

QCoro::Task<QList<MentionItem>> loadFresh(std::shared_ptr<Api> api, core::Clock* clock) {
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
    k.loadedAt = clock->monotonicMs();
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

QCoro::Task<QList<MentionItem>> loadMentionItems(std::shared_ptr<Api> api, core::Clock& clock) {
  if (!api) co_return QList<MentionItem>{};
  Kept& k = kept();
  const qint64 now = clock.monotonicMs();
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
  std::function<QCoro::Task<QList<MentionItem>>()> start = [api, at = &clock] { return loadFresh(api, at); };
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
  int thumbWidth = 4;     // the painted thumb
  int thumbMargin = 2;    // around it, inside the rows
  int thumbMin = 24;      // its shortest length
  int notchRows = 3;      // rows a wheel notch scrolls
  QColor bg, border, highlight, hover, icon, name, kind, thumb;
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
    s.thumb = t.border;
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
  // Every pixel is painted: nothing behind the rows is painted again with them.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

const MentionStyle& MentionRows::_style() const {
  if (!_styleCache) _styleCache = &MentionStyle::of(this);
  return *_styleCache;
}

std::vector<MentionRows::Shown> MentionRows::_inView() const {
  std::vector<Shown> out;
  const int h = rowHeight();
  if (count() == 0 || height() <= 0) return out;
  const int first = _scrollY / h;
  const int last = std::min(count() - 1, (_scrollY + height() - 1) / h);
  out.reserve(std::size_t(std::max(0, last - first + 1)));
  for (int i = first; i <= last; ++i) out.push_back(Shown{&item(i), i == _selected, i == _hover});
  return out;
}

void MentionRows::_repaintChanged(const std::vector<Shown>& before, int scrollBefore, const QRect& thumbBefore) {
  if (scrollBefore != _scrollY) {
    update();
    return;
  }
  const QRect thumb = thumbRect();
  if (thumb != thumbBefore) {
    update(thumbBefore);
    update(thumb);
  }
  const std::vector<Shown> now = _inView();
  const int first = _scrollY / rowHeight();
  const std::size_t rows = std::max(before.size(), now.size());
  for (std::size_t k = 0; k < rows; ++k) {
    const int i = first + int(k);
    const QRect row(0, i * rowHeight() - _scrollY, width(), rowHeight());
    if (k >= before.size() || k >= now.size()) {
      update(row);
      continue;
    }
    const Shown& a = before[k];
    const Shown& b = now[k];
    if (a.selected != b.selected || a.hover != b.hover || a.item->skill != b.item->skill ||
        a.item->kind != b.item->kind) {
      update(row);
    } else if (a.item != b.item && a.item->name != b.item->name) {
      // Only as far as the longer of the two names reaches.
      _measure();
      const auto old = _names.find(a.item->name);
      qreal reach = _nameWidth;
      if (old != _names.end()) {
        const qreal was = old->second.width;  // before _name may drop the kept texts
        reach = std::max(was, _name(*b.item).width);
      }
      // A plain row shows nothing but the background above and below its
      // drawn name.
      const bool plain = !a.selected && !a.hover;
      update(QRect(int(_nameLeft), row.top() + (plain ? _inkTop : 0), int(std::ceil(reach)) + 1,
                   plain ? _inkBottom - _inkTop : row.height()));
    }
  }
}

void MentionRows::setRows(MentionItems items, QList<int> shown, int selected) {
  // The old items stay alive until the rows in view are compared.
  const MentionItems old = _items;
  const std::vector<Shown> before = _inView();
  const int scrollBefore = _scrollY;
  const QRect thumbBefore = thumbRect();
  _items = items ? std::move(items) : std::make_shared<const QList<MentionItem>>();
  _shown = std::move(shown);
  _selected = selected;
  if (_hover >= count()) _hover = -1;
  _pressed = -1;
  _scrollY = std::clamp(_scrollY, 0, maxScroll());
  if (_selected >= 0 && _selected < count()) {
    const int top = _selected * rowHeight();
    if (top < _scrollY) _scrollY = top;
    else if (top + rowHeight() > _scrollY + height()) _scrollY = std::clamp(top + rowHeight() - height(), 0, maxScroll());
  }
  _repaintChanged(before, scrollBefore, thumbBefore);
}

QStringList MentionRows::keys() const {
  QStringList out;
  out.reserve(_shown.size());
  for (int i = 0; i < count(); ++i) out << QStringLiteral("mention-") + item(i).name;
  return out;
}

int MentionRows::rowHeight() const { return MentionStyle::kRowHeight; }

QRect MentionRows::rowRect(int index) const {
  return QRect(0, index * rowHeight() - _scrollY, width(), rowHeight());
}

int MentionRows::rowAt(QPoint point) const {
  if (point.x() < 0 || point.x() >= width() || point.y() < 0 || point.y() >= height()) return -1;
  const int index = (point.y() + _scrollY) / rowHeight();
  return index < count() ? index : -1;
}

int MentionRows::maxScroll() const { return std::max(0, count() * rowHeight() - height()); }

void MentionRows::scrollTo(int y) {
  y = std::clamp(y, 0, maxScroll());
  if (y == _scrollY) return;
  _scrollY = y;
  update();
}

void MentionRows::ensureVisible(int index) {
  if (index < 0 || index >= count()) return;
  const int top = index * rowHeight();
  if (top < _scrollY)
    scrollTo(top);
  else if (top + rowHeight() > _scrollY + height())
    scrollTo(top + rowHeight() - height());
}

QRect MentionRows::thumbRect() const {
  const int max = maxScroll();
  if (max <= 0 || height() <= 0) return {};
  const MentionStyle& s = _style();
  const int track = height() - 2 * s.thumbMargin;
  const int content = count() * rowHeight();
  const int length = std::clamp(int(qint64(track) * height() / content), std::min(track, s.thumbMin), track);
  const int top = s.thumbMargin + int(qint64(track - length) * _scrollY / max);
  return QRect(width() - s.thumbMargin - s.thumbWidth, top, s.thumbWidth, length);
}

int MentionRows::_trackLeft() const {
  const MentionStyle& s = _style();
  return width() - 2 * s.thumbMargin - s.thumbWidth;
}

QSize MentionRows::sizeHint() const { return QSize(200, count() * rowHeight()); }

void MentionRows::_measure() const {
  if (_measured) return;
  const MentionStyle& s = _style();
  _nameFont = s.nameText.font();
  _kindFont = s.kindText.font();
  // The kind labels are few and short: the widest one sets where names end.
  const qreal kindRoom = QFontMetricsF(_kindFont).horizontalAdvance(QStringLiteral("MCP-сервер"));
  _nameLeft = s.padX + s.iconSize + s.gap;
  _nameWidth = std::max<qreal>(0, width() - s.padX - kindRoom - s.gap - _nameLeft);
  // Room around the laid-out box for marks reaching beyond it, within the row.
  const qreal textHeight = QFontMetricsF(_nameFont).height();
  const qreal nameTop = (s.rowHeight - textHeight) / 2;
  _inkTop = std::max(0, int(std::floor(nameTop)) - kNameBleed);
  _inkBottom = std::min(s.rowHeight, int(std::ceil(nameTop + textHeight)) + kNameBleed);
  _measured = true;
}

void MentionRows::_dropNames() const {
  _names.clear();
  _imageBytes = 0;
}

MentionRows::NameText& MentionRows::_name(const MentionItem& item) const {
  auto it = _names.find(item.name);
  if (it != _names.end()) return it->second;
  if (_names.size() >= kTextsKept) _dropNames();
  _measure();
  const QFontMetricsF metrics(_nameFont);
  NameText t;
  t.text.setText(metrics.elidedText(QStringLiteral("@") + item.name, Qt::ElideRight, _nameWidth));
  t.text.setTextFormat(Qt::PlainText);
  t.text.prepare(QTransform(), _nameFont);
  t.top = (_style().rowHeight - metrics.height()) / 2;
  t.width = t.text.size().width();
  return _names.insert_or_assign(item.name, std::move(t)).first->second;
}

const MentionRows::NameText& MentionRows::_nameImage(const MentionItem& item, qreal dpr) const {
  NameText& name = _name(item);
  if (!name.image.isNull() && name.image.devicePixelRatio() == dpr) return name;
  const auto bytesOf = [](const QPixmap& image) { return qsizetype(image.width()) * image.height() * 4; };
  _imageBytes -= bytesOf(name.image);
  name.image = QPixmap();
  if (_imageBytes > kImageBytesKept) {
    for (auto& [key, kept] : _names) kept.image = QPixmap();
    _imageBytes = 0;
  }
  const MentionStyle& s = _style();
  _measure();
  const int top = _inkTop;
  const QSizeF size(std::ceil(name.width) + 1 + 2 * kNameBleed, std::max(1, _inkBottom - top));
  // Opaque, so later paints copy it without blending.
  QPixmap made(QSize(int(std::ceil(size.width() * dpr)), int(std::ceil(size.height() * dpr))));
  made.setDevicePixelRatio(dpr);
  made.fill(s.bg);
  QPainter p(&made);
  p.setFont(_nameFont);
  p.setPen(s.name);
  p.drawStaticText(QPointF(kNameBleed, name.top - top), name.text);
  p.end();
  _imageBytes += bytesOf(made);
  name.image = std::move(made);
  name.imageTop = top;
  return name;
}

const MentionRows::KindText& MentionRows::_kind(const QString& kind) const {
  auto it = _kinds.find(kind);
  if (it != _kinds.end()) return it->second;
  _measure();
  KindText t;
  t.text.setText(kind);
  t.text.setTextFormat(Qt::PlainText);
  t.text.prepare(QTransform(), _kindFont);
  t.width = t.text.size().width();
  t.top = (_style().rowHeight - QFontMetricsF(_kindFont).height()) / 2;
  return _kinds.insert_or_assign(kind, std::move(t)).first->second;
}

void MentionRows::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Names are cut to the width; the highlights are as wide as a row.
  if (event->oldSize().width() != event->size().width()) {
    _measured = false;
    _dropNames();
    _selectedBg = _hoverBg = QPixmap();
  }
  _scrollY = std::clamp(_scrollY, 0, maxScroll());
}

const QPixmap& MentionRows::_icon(bool skill) const {
  const MentionStyle& s = _style();
  const qreal dpr = devicePixelRatioF();
  QPixmap& icon = skill ? _skillIcon : _serverIcon;
  if (icon.isNull() || icon.devicePixelRatio() != dpr) {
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

const QPixmap& MentionRows::_highlight(bool selected) const {
  const MentionStyle& s = _style();
  const qreal dpr = devicePixelRatioF();
  QPixmap& bg = selected ? _selectedBg : _hoverBg;
  const QSize size(width(), s.rowHeight);
  if (bg.isNull() || bg.devicePixelRatio() != dpr || bg.deviceIndependentSize().toSize() != size) {
    // Drawn over the list's background, so it is copied without blending.
    QPixmap made(QSize(int(std::ceil(size.width() * dpr)), int(std::ceil(size.height() * dpr))));
    made.setDevicePixelRatio(dpr);
    made.fill(s.bg);
    QPainter p(&made);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(selected ? s.highlight : s.hover);
    p.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)).adjusted(2, 1, -2, -1), s.rowRadius, s.rowRadius);
    p.end();
    bg = made;
  }
  return bg;
}

void MentionRows::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::ParentChange:
      _styleCache = nullptr;
      _measured = false;
      _dropNames();
      _kinds.clear();
      _skillIcon = _serverIcon = _selectedBg = _hoverBg = QPixmap();
      update();
      break;
    default:
      break;
  }
}

void MentionRows::paintEvent(QPaintEvent* event) {
  const MentionStyle& s = _style();
  _measure();
  QPainter p(this);
  const QRect area = event->rect();
  const int h = s.rowHeight;
  const int first = std::max(0, (area.top() + _scrollY) / h);
  const int last = std::min(count() - 1, (area.bottom() + _scrollY) / h);
  // Mostly only names changed: what lies outside the area is not drawn.
  const QRegion& region = event->region();
  const int iconLeft = s.padX, iconRight = s.padX + int(std::ceil(s.iconSize));
  const bool icons = area.left() < iconRight && area.right() >= iconLeft;
  p.setFont(_nameFont);
  p.setPen(s.name);
  const qreal dpr = devicePixelRatioF();
  // The background goes only where no opaque pixmap covers it; at a
  // fractional ratio a pixmap's edge pixels may fall short, so a pixel more
  // is filled around it.
  const int edge = dpr == std::floor(dpr) ? 0 : 1;
  const auto fillAround = [&](const QRect& band, const QRectF& cover) {
    const QRect c =
        QRect(QPoint(int(std::ceil(cover.left())) + edge, int(std::ceil(cover.top())) + edge),
              QPoint(int(std::floor(cover.right())) - 1 - edge,
                     int(std::floor(cover.bottom())) - 1 - edge)) &
        band;
    if (c.isEmpty()) {
      p.fillRect(band, s.bg);
      return;
    }
    if (c.top() > band.top())
      p.fillRect(QRect(band.left(), band.top(), band.width(), c.top() - band.top()), s.bg);
    if (c.bottom() < band.bottom())
      p.fillRect(QRect(band.left(), c.bottom() + 1, band.width(), band.bottom() - c.bottom()),
                 s.bg);
    if (c.left() > band.left())
      p.fillRect(QRect(band.left(), c.top(), c.left() - band.left(), c.height()), s.bg);
    if (c.right() < band.right())
      p.fillRect(QRect(c.right() + 1, c.top(), band.right() - c.right(), c.height()), s.bg);
  };
  for (int i = first; i <= last; ++i) {
    const MentionItem& item = this->item(i);
    const int top = i * h - _scrollY;
    const QRect band = QRect(0, top, width(), h) & area;
    const bool lit = i == _selected || i == _hover;
    const NameText& name = _name(item);
    const bool named =
        region.intersects(QRect(int(_nameLeft), top, int(std::ceil(name.width)) + 1, h));
    // A plain row copies the name drawn once; a highlighted one draws it.
    const NameText* drawn = named && !lit ? &_nameImage(item, dpr) : nullptr;
    if (lit) {
      const QPixmap& bg = _highlight(i == _selected);
      fillAround(band, QRectF(QPointF(0, top), bg.deviceIndependentSize()));
      p.drawPixmap(QPoint(0, top), bg);
    } else if (drawn) {
      fillAround(band, QRectF(QPointF(_nameLeft - kNameBleed, top + drawn->imageTop),
                              drawn->image.deviceIndependentSize()));
    } else {
      p.fillRect(band, s.bg);
    }
    if (icons) p.drawPixmap(QPointF(s.padX, top + (h - s.iconSize) / 2), _icon(item.skill));
    if (drawn)
      p.drawPixmap(QPointF(_nameLeft - kNameBleed, top + drawn->imageTop), drawn->image);
    else if (named)
      p.drawStaticText(QPointF(_nameLeft, top + name.top), name.text);
  }
  // Below the last row.
  const int rowsEnd = last >= first ? (last + 1) * h - _scrollY : area.top();
  if (rowsEnd <= area.bottom())
    p.fillRect(QRect(area.left(), rowsEnd, area.width(), area.bottom() - rowsEnd + 1), s.bg);
  p.setFont(_kindFont);
  p.setPen(s.kind);
  for (int i = first; i <= last; ++i) {
    const KindText& kind = _kind(item(i).kind);
    const int top = i * h - _scrollY;
    const qreal kindLeft = width() - s.padX - kind.width;
    if (region.intersects(QRect(int(kindLeft), top, int(std::ceil(kind.width)) + 1, h)))
      p.drawStaticText(QPointF(kindLeft, top + kind.top), kind.text);
  }
  const QRect thumb = thumbRect();
  if (!thumb.isEmpty() && thumb.intersects(area)) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(s.thumb);
    p.drawRoundedRect(QRectF(thumb), s.thumbWidth / 2.0, s.thumbWidth / 2.0);
  }
}

void MentionRows::_dragThumb(int y) {
  const MentionStyle& s = _style();
  const QRect thumb = thumbRect();
  const int room = height() - 2 * s.thumbMargin - thumb.height();
  if (room <= 0) return;
  const int at = std::clamp(y - _thumbGrip - s.thumbMargin, 0, room);
  scrollTo(int((qint64(at) * maxScroll() + room / 2) / room));
}

void MentionRows::mousePressEvent(QMouseEvent* event) {
  event->accept();
  _pressed = -1;
  if (event->button() != Qt::LeftButton) return;
  const QPoint at = event->position().toPoint();
  const QRect thumb = thumbRect();
  if (!thumb.isEmpty() && at.x() >= _trackLeft()) {
    if (at.y() >= thumb.top() && at.y() <= thumb.bottom()) {
      _thumbGrip = at.y() - thumb.top();
    } else {
      // Beside the thumb: a page towards the press.
      scrollTo(_scrollY + (at.y() < thumb.top() ? -height() : height()));
    }
    return;
  }
  _pressed = rowAt(at);
}

void MentionRows::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (_thumbGrip >= 0) {
    _thumbGrip = -1;
    _pressed = -1;
    return;
  }
  const int index = rowAt(event->position().toPoint());
  const bool tap = event->button() == Qt::LeftButton && index >= 0 && index == _pressed;
  _pressed = -1;
  if (tap && onTap) onTap(index);
}

void MentionRows::_hoverAt(QPoint point) {
  const int index = point.x() >= _trackLeft() && maxScroll() > 0 ? -1 : rowAt(point);
  if (index == _hover) return;
  auto rowOf = [this](int i) { return QRect(0, i * rowHeight() - _scrollY, width(), rowHeight()); };
  if (_hover >= 0) update(rowOf(_hover));
  _hover = index;
  if (_hover >= 0) update(rowOf(_hover));
}

void MentionRows::mouseMoveEvent(QMouseEvent* event) {
  if (_thumbGrip >= 0) {
    _dragThumb(event->position().toPoint().y());
    return;
  }
  _hoverAt(event->position().toPoint());
}

void MentionRows::wheelEvent(QWheelEvent* event) {
  // A touchpad scrolls by pixels, a wheel notch by a few rows.
  const QPoint pixels = event->pixelDelta();
  const int dy = !pixels.isNull()
                     ? pixels.y()
                     : int(std::lround(event->angleDelta().y() / 120.0 * _style().notchRows * rowHeight()));
  const int to = std::clamp(_scrollY - dy, 0, maxScroll());
  if (dy == 0 || to == _scrollY) {
    // Nothing to scroll here: the wheel goes on to what holds the list.
    event->ignore();
    return;
  }
  event->accept();
  scrollTo(to);
  if (_thumbGrip < 0) _hoverAt(event->position().toPoint());
}

void MentionRows::leaveEvent(QEvent*) {
  if (_hover < 0) return;
  update(rowRect(_hover));
  _hover = -1;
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
  _rows = new MentionRows(_box);
  _rows->onTap = [this](int index) {
    if (index < 0 || index >= _rows->count()) return;
    const MentionItem item = _rows->item(index);
    pick(item);
  };
  boxLayout->addWidget(_rows);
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
  if (q && !_lastQuery) _tasks.start([&] { return _load(); });
  // The same query over the same items shows what it shows (the caret moved
  // with the text, or the text changed elsewhere).
  if (q == _lastQuery && _shownFrom == _items) return;
  QList<int> at = _filterAt(q);
  if (q == _lastQuery && (!q || _showing(at))) return;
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
    auto loading = loadMentionItems(api, *_clock);
    items = co_await std::move(loading);
  } catch (...) {
    logDropped(lcArea(), "loading the mention items");
    co_return;  // nothing to offer
  }
  if (!self) co_return;
  _items = std::make_shared<const QList<MentionItem>>(std::move(items));
  _matches.clear();
  const std::optional<QString> q = _queryNow();
  QList<int> at = _filterAt(q);
  if (!q && _showing(at)) co_return;
  _lastQuery = q;
  _shown = std::move(at);
  _shownFrom = _items;
  _rebuild();
}

void MentionPicker::_rebuild() {
  const int count = int(_shown.size());
  const int content = count * MentionStyle::kRowHeight + 2 * MentionStyle::kInset;
  const int boxHeight = std::min(kMaxHeight, content);
  // The rows' view first, so they keep the selection in sight within it.
  const int view = std::max(0, boxHeight - 2 * MentionStyle::kInset);
  if (_rows->height() != view || _rows->minimumHeight() != view || _rows->maximumHeight() != view)
    _rows->setFixedHeight(view);
  if (_box->height() != boxHeight || _box->minimumHeight() != boxHeight || _box->maximumHeight() != boxHeight)
    _box->setFixedHeight(boxHeight);
  _rows->setRows(_shownFrom, _shown, _selected);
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

#include "terminal/term_model.h"

#include <algorithm>
#include <cstring>

#include "terminal/vterm_api.h"
#include "ui/tokens/app_tokens.h"

namespace terminal {

TerminalTheme terminalTheme(bool dark) {
  const AppTokens& t = dark ? AppTokens::dark() : AppTokens::light();
  TerminalTheme th;
  th.cursor = t.accent;
  th.selection = t.accent;
  th.selection.setAlphaF(0.35);
  th.foreground = t.text;
  th.background = dark ? t.sidebar : t.bg;
  static const char* const kDark[16] = {"#3B3A39", "#E5766B", "#8FC272", "#E0B85A", "#6FA8E8", "#C792EA",
                                        "#63C7C7", "#D9D7D2", "#7A7873", "#FF8F84", "#A9DB8B", "#F2CB72",
                                        "#8DBDF5", "#DDAEF5", "#7FDCDC", "#FFFFFF"};
  static const char* const kLight[16] = {"#2B2A28", "#B3382C", "#2F7D32", "#8A6A0A", "#245DB0", "#8A3FA6",
                                         "#17717A", "#6B6963", "#8F8D87", "#CF4D40", "#3F9A43", "#A67F10",
                                         "#3B77D0", "#A356C2", "#2A8D97", "#1A1918"};
  for (int i = 0; i < 16; ++i) th.ansi[size_t(i)] = QColor(QLatin1String(dark ? kDark[i] : kLight[i]));
  return th;
}

namespace {
TermModel* modelOf(void* user) { return static_cast<TermModel*>(user); }

int onDamage(VTermRect, void*) { return 1; }
int onMoveCursor(VTermPos, VTermPos, int, void*) { return 1; }
int onTermProp(VTermProp prop, VTermValue* val, void* user) {
  if (prop == VTERM_PROP_TITLE) modelOf(user)->_setTitle(val->string);
  if (prop == VTERM_PROP_CURSORVISIBLE) modelOf(user)->_setCursorVisible(val->boolean);
  return 1;
}
int onPush(int cols, const VTermScreenCell* cells, void* user) {
  modelOf(user)->_pushLine(cols, cells);
  return 1;
}
int onPop(int cols, VTermScreenCell* cells, void* user) { return modelOf(user)->_popLine(cols, cells) ? 1 : 0; }
void onOutputBytes(const char* s, size_t len, void* user) { modelOf(user)->_output(s, len); }

const VTermScreenCallbacks kCallbacks = {onDamage, nullptr, onMoveCursor, onTermProp, nullptr, nullptr, onPush, onPop};

VTermColor toVterm(const QColor& c) {
  VTermColor v;
  vterm_color_rgb(&v, uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue()));
  return v;
}
}  // namespace

TermModel::TermModel(int cols, int rows) : _cols(std::clamp(cols, 1, kMaxCols)), _rows(std::clamp(rows, 1, kMaxRows)) {
  _theme = terminalTheme(false);
  _api = vtermApi();
  if (!_api) return;
  _vt = _api->new_(_rows, _cols);
  _api->set_utf8(_vt, 1);
  _screen = _api->obtain_screen(_vt);
  _api->screen_set_callbacks(_screen, &kCallbacks, this);
  _api->screen_enable_altscreen(_screen, 1);
  _api->screen_set_damage_merge(_screen, VTERM_DAMAGE_SCROLL);
  _api->output_set_callback(_vt, onOutputBytes, this);
  _api->screen_reset(_screen, 1);
  _applyTheme();
}

TermModel::~TermModel() {
  onOutput = nullptr;
  if (_vt) _api->free(_vt);
}

void TermModel::_applyTheme() {
  if (!_vt) return;
  VTermState* state = _api->obtain_state(_vt);
  VTermColor fg = toVterm(_theme.foreground);
  VTermColor bg = toVterm(_theme.background);
  _api->state_set_default_colors(state, &fg, &bg);
  for (int i = 0; i < 16; ++i) {
    VTermColor c = toVterm(_theme.ansi[size_t(i)]);
    _api->state_set_palette_color(state, i, &c);
  }
}

void TermModel::setTheme(const TerminalTheme& theme) {
  _theme = theme;
  _applyTheme();
  Q_EMIT changed();
}

void TermModel::write(const QString& text) { writeUtf8(text.toUtf8()); }

void TermModel::writeUtf8(const QByteArray& bytes) {
  if (bytes.isEmpty() || !_vt) return;
  _api->input_write(_vt, bytes.constData(), size_t(bytes.size()));
  _api->screen_flush_damage(_screen);
  Q_EMIT changed();
}

void TermModel::resize(int cols, int rows) {
  if (cols > 0 && rows > 0) {
    cols = std::min(cols, kMaxCols);
    rows = std::min(rows, kMaxRows);
    if ((cols != _cols || rows != _rows) && _vt) {
      _cols = cols;
      _rows = rows;
      _api->set_size(_vt, rows, cols);
      _api->screen_flush_damage(_screen);
      Q_EMIT changed();
    }
  }
  if (onResize) onResize(cols, rows);
}

void TermModel::_output(const char* bytes, size_t len) {
  if (_gathering) {
    _gathered.append(bytes, qsizetype(len));
    return;
  }
  if (onOutput && len > 0) onOutput(QString::fromUtf8(bytes, qsizetype(len)));
}

void TermModel::_setTitle(const char* title) {
  if (onTitle) onTitle(QString::fromUtf8(title ? title : ""));
}

TermCell TermModel::_fromVterm(const void* p) const {
  const auto& v = *static_cast<const VTermScreenCell*>(p);
  TermCell c;
  c.ch = v.chars[0];
  c.width = v.width;
  VTermColor fg = v.fg, bg = v.bg;
  if (!_vt) return c;
  if (!VTERM_COLOR_IS_DEFAULT_FG(&fg)) {
    _api->screen_convert_color_to_rgb(_screen, &fg);
    c.fg = QColor(fg.rgb.red, fg.rgb.green, fg.rgb.blue);
  }
  if (!VTERM_COLOR_IS_DEFAULT_BG(&bg)) {
    _api->screen_convert_color_to_rgb(_screen, &bg);
    c.bg = QColor(bg.rgb.red, bg.rgb.green, bg.rgb.blue);
  }
  c.bold = v.attrs.bold;
  c.italic = v.attrs.italic;
  c.underline = v.attrs.underline != 0;
  c.reverse = v.attrs.reverse;
  c.strike = v.attrs.strike;
  return c;
}

namespace {
static_assert(sizeof(VTermColor) == 4);
quint32 packed(const VTermColor& c) {
  quint32 v;
  std::memcpy(&v, &c, 4);
  return v;
}
VTermColor unpacked(quint32 v) {
  VTermColor c;
  std::memcpy(&c, &v, 4);
  return c;
}
enum : quint8 { kBold = 1, kItalic = 2, kUnderline = 4, kReverse = 8, kStrike = 16 };
}  // namespace

void TermModel::_pushLine(int cols, const void* cells) {
  const auto* v = static_cast<const VTermScreenCell*>(cells);
  int used = cols;
  while (used > 0 && v[used - 1].chars[0] == 0 && VTERM_COLOR_IS_DEFAULT_BG(&v[used - 1].bg) &&
         !v[used - 1].attrs.reverse)
    --used;
  std::vector<Stored> line(static_cast<size_t>(used));
  for (int i = 0; i < used; ++i) {
    const VTermScreenCell& c = v[i];
    line[size_t(i)] = Stored{c.chars[0], packed(c.fg), packed(c.bg), quint8(c.width),
                             quint8((c.attrs.bold ? kBold : 0) | (c.attrs.italic ? kItalic : 0) |
                                    (c.attrs.underline ? kUnderline : 0) | (c.attrs.reverse ? kReverse : 0) |
                                    (c.attrs.strike ? kStrike : 0))};
  }
  _scrollback.push_back(std::move(line));
  if (int(_scrollback.size()) > kScrollback) _scrollback.pop_front();
}

TermCell TermModel::_fromStored(const Stored& s) const {
  VTermScreenCell v{};
  v.chars[0] = s.ch;
  v.width = char(s.width);
  v.fg = unpacked(s.fg);
  v.bg = unpacked(s.bg);
  v.attrs.bold = (s.attrs & kBold) != 0;
  v.attrs.italic = (s.attrs & kItalic) != 0;
  v.attrs.underline = (s.attrs & kUnderline) ? 1 : 0;
  v.attrs.reverse = (s.attrs & kReverse) != 0;
  v.attrs.strike = (s.attrs & kStrike) != 0;
  return _fromVterm(&v);
}

bool TermModel::_popLine(int cols, void* cells) {
  if (_scrollback.empty()) return false;
  auto* v = static_cast<VTermScreenCell*>(cells);
  const std::vector<Stored>& line = _scrollback.back();
  VTermState* state = _api->obtain_state(_vt);
  VTermColor fg, bg;
  _api->state_get_default_colors(state, &fg, &bg);
  for (int i = 0; i < cols; ++i) {
    VTermScreenCell c{};
    c.width = 1;
    c.fg = fg;
    c.bg = bg;
    if (i < int(line.size())) {
      const Stored& t = line[size_t(i)];
      c.chars[0] = t.ch;
      c.width = char(t.width);
      c.fg = unpacked(t.fg);
      c.bg = unpacked(t.bg);
      c.attrs.bold = (t.attrs & kBold) != 0;
      c.attrs.italic = (t.attrs & kItalic) != 0;
      c.attrs.underline = (t.attrs & kUnderline) ? 1 : 0;
      c.attrs.reverse = (t.attrs & kReverse) != 0;
      c.attrs.strike = (t.attrs & kStrike) != 0;
    }
    v[i] = c;
  }
  _scrollback.pop_back();
  return true;
}

TermCell TermModel::cell(int line, int col) const {
  if (line < 0 || col < 0 || col >= _cols) return {};
  if (line < scrollbackLines()) {
    const auto& l = _scrollback[size_t(line)];
    return col < int(l.size()) ? _fromStored(l[size_t(col)]) : TermCell{};
  }
  const int row = line - scrollbackLines();
  if (row >= _rows || !_vt) return {};
  VTermScreenCell v;
  if (!_api->screen_get_cell(_screen, VTermPos{row, col}, &v)) return {};
  return _fromVterm(&v);
}

TermPos TermModel::cursor() const {
  if (!_vt) return {scrollbackLines(), 0};
  VTermPos p;
  _api->state_get_cursorpos(_api->obtain_state(_vt), &p);
  return {scrollbackLines() + p.row, p.col};
}

QString TermModel::lineText(int line) const {
  QString out;
  for (int c = 0; c < _cols; ++c) {
    const TermCell cell = this->cell(line, c);
    if (cell.width == 0) continue;  // right half of a wide character
    out += cell.ch ? QString::fromUcs4(&cell.ch, 1) : QStringLiteral(" ");
  }
  while (out.endsWith(u' ')) out.chop(1);
  return out;
}

QString TermModel::text(const TermRange& range) const {
  TermPos a = std::min(range.from, range.to), b = std::max(range.from, range.to);
  if (a == b) return {};
  a.line = std::max(a.line, 0);
  b.line = std::min(b.line, totalLines() - 1);
  QStringList lines;
  for (int l = a.line; l <= b.line; ++l) {
    QString t = lineText(l);
    const int from = l == a.line ? a.col : 0;
    const int to = l == b.line ? b.col : _cols;
    lines << t.mid(from, std::max(0, to - from));
  }
  return lines.join(u'\n');
}

void TermModel::typeChar(char32_t c, int modifiers) {
  if (_vt) _api->keyboard_unichar(_vt, uint32_t(c), VTermModifier(modifiers));
}

void TermModel::typeKey(int key, int modifiers) {
  if (_vt) _api->keyboard_key(_vt, VTermKey(key), VTermModifier(modifiers));
}

void TermModel::paste(const QString& text) {
  // One paste goes out as one piece of output.
  if (!_vt) return;
  _gathering = true;
  _gathered.clear();
  _api->keyboard_start_paste(_vt);
  for (const char32_t c : text.toUcs4()) _api->keyboard_unichar(_vt, c == U'\n' ? U'\r' : c, VTERM_MOD_NONE);
  _api->keyboard_end_paste(_vt);
  _gathering = false;
  const QByteArray bytes = std::exchange(_gathered, {});
  _output(bytes.constData(), size_t(bytes.size()));
}

}  // namespace terminal

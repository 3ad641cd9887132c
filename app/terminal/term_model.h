#pragma once

// The screen state of one terminal: libvterm under a model with its own
// scrollback of 10,000 lines, a selection over scrollback and screen, and
// three callbacks (output towards the shell, resize, title change).

#include <QColor>
#include <QObject>
#include <QString>
#include <array>
#include <deque>
#include <functional>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace terminal {

struct VtermApi;

// Colours of the terminal for one brightness.
struct TerminalTheme {
  QColor cursor, selection, foreground, background;
  std::array<QColor, 16> ansi;
};
TerminalTheme terminalTheme(bool dark);

// One painted cell.
struct TermCell {
  char32_t ch = 0;  // 0: blank
  int width = 1;
  QColor fg, bg;  // invalid: the theme's default
  bool bold = false, italic = false, underline = false, reverse = false, strike = false;
};

// A position in the whole buffer: line 0 is the oldest scrollback line.
struct TermPos {
  int line = 0;
  int col = 0;
  bool operator==(const TermPos&) const = default;
  auto operator<=>(const TermPos&) const = default;
};
struct TermRange {
  TermPos from, to;  // `to` exclusive
};

class TermModel : public QObject {
  Q_OBJECT

 public:
  static constexpr int kScrollback = 10000;
  // Largest size the emulator takes; a larger request is cut to it.
  static constexpr int kMaxCols = 1000;
  static constexpr int kMaxRows = 500;

  TermModel(int cols = 80, int rows = 24);
  ~TermModel() override;

  void write(const QString& text);
  // Valid UTF-8, as is.
  void writeUtf8(const QByteArray& bytes);
  // Asks for a new size; the resize callback gets it (cut to the limits),
  // or the pair as asked when a number is 0 or less (the emulator keeps its size).
  void resize(int cols, int rows);
  int cols() const { return _cols; }
  int rows() const { return _rows; }
  void setTheme(const TerminalTheme& theme);
  const TerminalTheme& theme() const { return _theme; }

  // Keys typed into the view (their bytes reach the output callback).
  void typeChar(char32_t c, int modifiers);
  void typeKey(int vtermKey, int modifiers);
  void paste(const QString& text);

  int scrollbackLines() const { return int(_scrollback.size()); }
  int totalLines() const { return scrollbackLines() + _rows; }
  TermCell cell(int line, int col) const;
  TermPos cursor() const;  // in whole-buffer lines
  bool cursorVisible() const { return _cursorVisible; }
  QString lineText(int line) const;
  QString text(const TermRange& range) const;

  std::function<void(const QString&)> onOutput;
  std::function<void(int cols, int rows)> onResize;
  std::function<void(const QString&)> onTitle;

 Q_SIGNALS:
  void changed();

 private:
  // Scrollback cells as libvterm gives them, colours unconverted, each
  // line cut after its last cell that shows something.
  struct Stored {
    char32_t ch;
    quint32 fg, bg;  // VTermColor bytes
    quint8 width, attrs;
  };
  void _applyTheme();
  TermCell _fromVterm(const void* vtermCell) const;
  TermCell _fromStored(const Stored& s) const;

 public:
  // libvterm's callbacks (plain C entry points use these).
  void _pushLine(int cols, const void* cells);
  bool _popLine(int cols, void* cells);
  void _setTitle(const char* title);
  void _setCursorVisible(bool on) { _cursorVisible = on; }
  void _output(const char* bytes, size_t len);

 private:
  const VtermApi* _api = nullptr;  // none: libvterm is missing and the screen stays empty
  VTerm* _vt = nullptr;
  VTermScreen* _screen = nullptr;
  int _cols, _rows;
  bool _cursorVisible = true;
  bool _gathering = false;
  QByteArray _gathered;
  TerminalTheme _theme;
  std::deque<std::vector<Stored>> _scrollback;
};

}  // namespace terminal

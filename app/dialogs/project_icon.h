#pragma once

// A project's look: its icon (an emoji or a glyph of the catalogue) and its
// colour (a key of the eight-colour palette), and the small drawing of it.

#include <QColor>
#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>
#include <optional>

#include "core/json.h"
#include "ui/kit/kit_paint.h"
#include "ui/tokens/app_tokens.h"

// One colour of the palette: its key and its shade per theme.
struct ProjectPaletteEntry {
  QString key;
  QRgb light, dark;
};

// The eight colours in order; the order is part of the data (hashing, cycling, the picker).
const QList<ProjectPaletteEntry>& projectPalette();

// One glyph of the catalogue: the key a project's "icon" holds, the line icon drawing it, and
// blank-separated search words (Russian names first; the first one is its tooltip).
struct ProjectGlyph {
  QString key;
  QString icon;
  QString words;
};

struct GlyphGroup {
  QString title;
  QList<ProjectGlyph> glyphs;
};

const QList<GlyphGroup>& glyphGroups();
const QHash<QString, ProjectGlyph>& glyphByKey();

// The glyphs whose words (split at blanks and hyphens) or key start with the query, trimmed and
// lower-cased, "ё" read as "е"; in catalogue order. A blank query finds nothing.
QList<ProjectGlyph> searchGlyphs(const QString& query);

// 31-bit FNV-1a over the UTF-16 code units, masked after every step.
quint32 shareAvatarHash(const QString& text);

// "icon" when it is a non-empty text that is not a glyph key; none otherwise.
std::optional<QString> projectEmoji(const Json& project);
// "color" when it names a palette entry, else one picked by the hash of the id.
QString projectColorKey(const Json& project);
// The shade of a key (unknown keys give "slate").
QColor paletteColor(const QString& key, Brightness brightness);
// The project's colour in the theme in force at `context`.
QColor projectColor(const QWidget* context, const Json& project);
// The key after the newest project's (by "created_at" text), wrapping; "teal" for none.
QString nextProjectColor(const Json& projects);

// Whether a text may serve as an emoji icon.
bool isEmojiIcon(const QString& text);
// The emoji run at the start of a text (after white space), when it is a valid icon.
std::optional<QString> leadingEmoji(const QString& text);

// The line icon a project is drawn with when it has no emoji.
QString projectGlyphIcon(const Json& project, bool open = false);

// The drawing of a project's look: its emoji, else its glyph in its colour (faint when muted),
// optionally on a tinted rounded tile.
class ProjectIcon : public QWidget {
  Q_OBJECT
 public:
  ProjectIcon(Json project, qreal size, bool tile = false, bool muted = false, bool open = false,
              QWidget* parent = nullptr);
  void setProject(Json project);
  const Json& project() const { return _project; }

  qreal iconSize() const { return _size; }
  bool tile() const { return _tile; }
  // What is drawn: the emoji, or else the line icon's name, in the colour.
  const std::optional<QString>& emoji() const { return _emoji; }
  const QString& iconName() const { return _iconName; }
  QColor color() const;
  // The tile's fill now (translucent colour).
  QColor tint() const { return _tint.color(); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void _sync();

  Json _project;
  qreal _size;
  bool _tile, _muted, _open;
  std::optional<QString> _emoji;
  QString _iconName;
  Tween _tint;
};

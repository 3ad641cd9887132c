#pragma once

// What a new, empty chat shows: the greeting hero, the scenario tiles above the composer, and
// the sidebar's loading placeholders.

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "ui/kit/kit_accessible.h"
#include "ui/kit/pressable.h"

class AppMark;
class KitLabel;
class QPlainTextEdit;
class QVBoxLayout;

// The greeting by the local hour, followed by the first word of `name` when there is one.
QString greetingFor(const QDateTime& localTime, const QString& name);

// The "Проект: " line under the greeting: the prefix muted, the path stronger, centred, wrapping.
class ProjectPathLine : public QWidget, public KitAccessible {
  Q_OBJECT
 public:
  explicit ProjectPathLine(const QString& path, QWidget* parent = nullptr);

  void setPath(const QString& path);
  const QString& path() const { return _path; }
  QString text() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  KitSemantics semantics() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString _path;
};

// The centred column of a new chat: the logo mark, the greeting and the chat's project.
// The greeting is worked out again on refresh(), from the clock it is given.
class NewChatHero : public QWidget {
  Q_OBJECT
 public:
  using Clock = std::function<QDateTime()>;

  NewChatHero(QString name, std::optional<QString> projectPath, QWidget* parent = nullptr);

  void setName(const QString& name);
  void setProjectPath(const std::optional<QString>& path);
  // Local time now when none is set.
  void setClock(Clock clock);
  // Takes the current time, the window's width and the theme again.
  void refresh();

  const QString& name() const { return _name; }
  const std::optional<QString>& projectPath() const { return _projectPath; }
  bool narrow() const { return _narrow; }
  QString greeting() const;
  AppMark* mark() const { return _mark; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void _build();

  QString _name;
  std::optional<QString> _projectPath;
  Clock _clock;
  bool _narrow = false;
  QVBoxLayout* _column = nullptr;
  AppMark* _mark = nullptr;
  KitLabel* _greeting = nullptr;
  ProjectPathLine* _project = nullptr;
  QPointer<QWidget> _window;
};

// One scenario: a line icon, a title and a prompt whose "|" marks the cursor's place.
struct Scenario {
  QString icon;
  QString title;
  QString prompt;

  // The six, in the order the tiles show them.
  static const QList<Scenario>& all();
};

// One scenario tile: a pill in wide windows, a small card in narrow ones.
class Tile : public Pressable {
  Q_OBJECT
 public:
  Tile(Scenario scenario, std::function<void()> onTap, bool wide, QWidget* parent = nullptr);

  const Scenario& scenario() const { return _scenario; }
  bool wide() const { return _wide; }

  // The text-size factor at `w`, kept in 1..2.
  static qreal scaleOf(const QWidget* w);
  static qreal narrowHeight(const QWidget* w);
  static qreal wideHeight(const QWidget* w);

 protected:
  QSize contentSize() const override;
  void paintContent(QPainter& p) override;

 private:
  Scenario _scenario;
  bool _wide;
};

// The six tiles above the composer, shown while the composer is empty and not busy. They follow
// the composer's text and the window's width.
class ScenarioTiles : public QWidget {
  Q_OBJECT
 public:
  ScenarioTiles(QPlainTextEdit* input, bool busy, std::function<void(const QString&)> onSuggest,
                QWidget* parent = nullptr);

  void setBusy(bool busy);
  bool busy() const { return _busy; }
  // What shows: nothing, the wide lines or the narrow strip.
  enum class Form { none, wide, narrow };
  Form form() const { return _form; }
  QList<Tile*> tiles() const;

  void rebuild();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  Form _wantedForm() const;
  QWidget* _make(Form form);
  void _pick(const QString& prompt);

  QPointer<QPlainTextEdit> _input;
  bool _busy;
  std::function<void(const QString&)> _onSuggest;
  Form _form = Form::none;
  QVBoxLayout* _box = nullptr;
  QPointer<QWidget> _shown;
  QPointer<QWidget> _window;
};

// The chat screen's holder of the tiles; busy while the composer has attachments or uploads.
class SuggestionChips : public QWidget {
  Q_OBJECT
 public:
  SuggestionChips(std::function<void(const QString&)> onSuggest, QPlainTextEdit* input,
                  QWidget* parent = nullptr);

  void setBusy(bool busy);
  bool busy() const;
  ScenarioTiles* tiles() const { return _tiles; }

 private:
  ScenarioTiles* _tiles;
};

class StripFade : public QWidget {
  Q_OBJECT
 public:
  explicit StripFade(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The narrow form's strip: scrolls sideways (a vertical wheel scrolls it too) and fades out at
// its right edge.
class TileStrip : public QScrollArea {
  Q_OBJECT
 public:
  explicit TileStrip(QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  StripFade* fade() const { return _fade; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  StripFade* _fade = nullptr;
};

// A grey placeholder bar.
class SkeletonBar : public QWidget, public KitAccessible {
  Q_OBJECT
 public:
  explicit SkeletonBar(qreal width, qreal height = 14, QWidget* parent = nullptr);

  qreal barWidth() const { return _width; }
  qreal barHeight() const { return _height; }

  QSize sizeHint() const override;
  KitSemantics semantics() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  qreal _width, _height;
};

// The sidebar's placeholder list while its chats load, announced as "Загружаем чаты".
class SidebarSkeleton : public QWidget, public KitAccessible {
  Q_OBJECT
 public:
  explicit SidebarSkeleton(int rows = 6, qreal rowHeight = 44, QWidget* parent = nullptr);

  int rows() const { return _rows; }
  qreal rowHeight() const { return _rowHeight; }
  // The bar width of row i.
  static qreal widthOf(int row);
  QList<SkeletonBar*> bars() const;

  KitSemantics semantics() const override;

 private:
  int _rows;
  qreal _rowHeight;
};

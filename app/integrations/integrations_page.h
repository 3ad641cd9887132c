#pragma once

// The integrations section of the settings: the catalogue of outside
// services as cards grouped by category, each opening the service's page,
// under the model access group (integrations_models.h). Uses the state, the
// kit, the settings page parts, the older integrations block of the settings
// and the code-host pages.

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

#include "core/json.h"
#include "platform/task_set.h"
#include "settings_kit/tools_common.h"
#include "state/integrations_face.h"
#include "state/session_face.h"

class QVBoxLayout;

namespace integrations {

// The label and tone of a status word.
struct StatusLabel {
  QString label;
  settings::Tone tone;
};
StatusLabel integrationStatus(const QString& status);

// Columns and card width of a grid `width` wide.
struct GridShape {
  int columns;
  int cardWidth;
};
GridShape gridShape(int width);

// One service's card: mark, title, subtitle, status; a tap opens it. It
// places its parts itself from its width and paints the two texts.
class IntegrationCard : public Pressable {
  Q_OBJECT
 public:
  IntegrationCard(const Json& item, std::function<void()> open, QWidget* parent = nullptr);
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  const QString& title() const { return _title; }
  const QString& subtitle() const { return _subtitle; }
  // Lines the subtitle takes at the card's `width`: 0 to 2.
  int subtitleLines(int width) const;

 protected:
  void paintContent(QPainter& p) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  // Sizes that follow the text scale, measured once per scale.
  struct Metrics {
    qreal scale = 0;
    int titleHeight = 0, headHeight = 0, subtitleLine = 0;
    // The subtitle's one-line width; it always takes two lines when forced.
    qreal subtitleFits = 0;
    bool subtitleTwo = false;
    QSize state;
  };
  const Metrics& _metrics() const;
  void _place();

  QString _title, _subtitle;
  QWidget* _mark = nullptr;
  QWidget* _state = nullptr;
  mutable Metrics _m;
};

// Cards of one category in rows of 3 (from 520 wide) or 2 columns.
class IntegrationGrid : public QWidget {
  Q_OBJECT
 public:
  explicit IntegrationGrid(QList<QWidget*> cards, QWidget* parent = nullptr);
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return QSize(0, 96); }
  const QList<QWidget*>& cards() const { return _cards; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  // A card's size hint changed (text scale, a part's size).
  bool event(QEvent* event) override;

 private:
  // Places the cards (when `place`) and gives the height they take.
  int _flow(int width, bool place) const;
  QList<QWidget*> _cards;
  // The height last measured, and for which width.
  mutable int _measuredWidth = -1, _measuredHeight = 0;
};

class IntegrationsPage : public QWidget {
  Q_OBJECT
 public:
  explicit IntegrationsPage(IntegrationsFace face, QWidget* parent = nullptr);

  void reload() { _load(); }
  const Json& catalogue() const { return _catalogue; }
  bool oldServer() const { return _oldServer; }
  const std::optional<QString>& loadError() const { return _loadError; }
  // Opens the page of one item ("soon" only tells it comes later).
  void open(const Json& item);
  // The page just opened, for tests.
  QWidget* lastOpened() const { return _opened; }

 private:
  void _load();
  void _rebuild();

  IntegrationsFace _face;
  SessionFace _session;
  Json _catalogue;
  std::optional<QString> _loadError;
  bool _oldServer = false;
  QVBoxLayout* _content;
  QWidget* _shown = nullptr;
  QPointer<QWidget> _opened;
  platform::TaskSet _tasks;
};

// The page of a service that has one of its own ("docs", "telegram",
// "phone"); none for the others.
QWidget* ownServicePage(const SessionFace& session, const QString& id);

}  // namespace integrations

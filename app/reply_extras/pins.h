#pragma once

// Pinned widgets: the pin key of a pinnable block, the pin toggle in a
// block's header (a block state "pin<key>" of the reply's message), the
// user's pin list from the server and the page "Мои виджеты" that draws each
// pinned block again, live, outside its chat.

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/json.h"
#include "platform/task_set.h"
#include "reply/reply_body.h"
#include "ui/kit/buttons.h"

class Api;
class KitLabel;
class QVBoxLayout;

namespace reply_extras {

// "html", "ui", "view" or "checklist" for a pinnable fence kind, else none.
std::optional<QString> pinShortName(const QString& kind);
std::optional<QString> pinKeyOf(const QString& kind, const QString& body);
inline QString pinStateKey(const QString& pinKey) { return QStringLiteral("pin") + pinKey; }
// The body's "title" trimmed, at most 120 characters; "" without one.
QString pinTitleOf(const QString& body);

struct RichPin {
  QString threadId, messageId, block, kind, title, code;
  static std::optional<RichPin> parse(const Json& entry);
};

// GET /v1/rich/pins; a server without it (404) gives none.
QCoro::Task<std::vector<RichPin>> fetchPins(std::shared_ptr<Api> api);

// The toggle, or none: not pinnable, streaming, a snapshot, no chat or message id.
feed::BlockPtr pinAction(const feed::RichBlockContext& env, const QString& kind, const QString& body);
class PinToggleButton;
// The same toggle as a button for a window's header, or none.
PinToggleButton* pinToggleWidget(const feed::RichBlockContext& env, const QString& kind, const QString& body,
                                 QWidget* parent);

class PinButtonBlock : public feed::Block {
 public:
  PinButtonBlock(feed::RichBlockContext env, QString key, QString title);
  ~PinButtonBlock() override;
  bool pinned() const;
  QString hitKey() const { return QStringLiteral("pin|") + _key; }
  QCoro::Task<> toggle();

  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;
  std::optional<feed::Hit> hitTest(QPointF point) const override;

 protected:
  QSizeF layout(qreal) override { return {28, 28}; }

 private:
  feed::RichBlockContext _env;
  QString _key, _title;
  QMetaObject::Connection _watch;
};

class PinToggleButton : public AppIconButton {
 public:
  PinToggleButton(feed::RichBlockContext env, QString key, QString title, QWidget* parent = nullptr);
  bool pinned() const;
  QCoro::Task<> toggle();

 private:
  void _sync();

  feed::RichBlockContext _env;
  QString _key, _title;
};

class MyWidgetsScreen : public QWidget {
  Q_OBJECT
 public:
  using OpenChat = std::function<void(const QString& chatId, const QString& messageId)>;
  MyWidgetsScreen(feed::RichBlockContext env, OpenChat openChat, std::function<void()> onClose,
                  QWidget* parent = nullptr);

  const std::optional<std::vector<RichPin>>& pins() const { return _pins; }
  bool failed() const { return _failed; }
  void reload();
  QCoro::Task<> unpin(RichPin pin);
  // The context a pinned block is drawn with.
  feed::RichBlockContext envOf(const RichPin& pin) const;

 Q_SIGNALS:
  void changed();

 private:
  void _rebuild();

  feed::RichBlockContext _env;
  OpenChat _openChat;
  std::function<void()> _onClose;
  std::optional<std::vector<RichPin>> _pins;
  bool _failed = false;
  quint64 _gen = 0;
  QVBoxLayout* _body = nullptr;
  platform::TaskSet _tasks;  // its pin list loads; they are aborted with it
};

// Opens the page over the window; completes when it is closed.
QCoro::Task<> showMyWidgets(QPointer<QWidget> context, feed::RichBlockContext env);

}  // namespace reply_extras

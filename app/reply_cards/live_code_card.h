#pragma once

// What the GitHub and GitLab status cards share: the on-screen test, the
// app's activity, the pressable parts by key, the shown texts, and the
// painted pieces (state dots, the loading box, tone colours).

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "codehost/code_host_labels.h"
#include "reply/reply_body.h"
#include "ui/blocks/feed_block.h"

class QTimer;

namespace md {
struct BuildContext;
}
namespace rich {
struct ReplyInfo;
}

namespace reply_cards {

class LiveCodeCard : public feed::WrapperBlock {
 public:
  ~LiveCodeCard() override;
  // What the card shows: "" (nothing), or the key of its look.
  const QString& look() const { return _ensure()._look; }
  // The texts shown, in order.
  const QStringList& texts() const { return _ensure()._texts; }
  // Runs a button or row by key; false: none shown or disabled.
  bool press(const QString& key);
  QStringList pressKeys() const;

  const QString& link() const { return _link; }
  bool loading() const { return _loading; }

  // The app's activity (the app's state calls it; tests too).
  virtual void setActive(bool active) = 0;
  // The poll timer's tick (tests drive it; the card's timer calls it).
  virtual void tick() = 0;
  // Laid out, on a shown viewport, overlapping it vertically.
  bool visible() const;

  void place(QWidget* viewport, const std::optional<QRectF>& rect) override;
  QString plainText() const override { return {}; }

 protected:
  LiveCodeCard(feed::RichBlockContext env, QString link, bool placeholder);
  // Listens to the app's activity; call once the card is held by a shared pointer.
  void _listen();
  QSizeF layout(qreal width) override;
  Block* inner() const override { return _content.get(); }
  // Builds the parts for the state (through _show); called at the next
  // layout after _invalidate, never inside a press of the parts it replaces.
  virtual void _rebuild() = 0;
  void _invalidate();
  // After a switch of theme: built again in the new colours at the next layout.
  void _followTheme();
  // The card came back on screen (its chat shown again, scrolled back):
  // a load that failed is tried again, a live state's polls go on.
  virtual void _backOnScreen() = 0;
  // Sets the content built.
  void _show(feed::BlockPtr content, QString look);
  // The action under `key` (none: disabled), returned for the part's press.
  std::function<void()> _act(const QString& key, std::function<void()> fn);
  const QString& _say(const QString& text);
  void _clearParts();
  template <class T>
  std::weak_ptr<T> _weakAs() const {
    return std::static_pointer_cast<T>(std::const_pointer_cast<Block>(shared_from_this()));
  }

  feed::RichBlockContext _env;
  QString _link;
  bool _placeholder;
  bool _paused = false;
  bool _loading = true;
  quint64 _generation = 0;  // of the load whose answer counts
  QPointer<QTimer> _timer;
  std::unique_ptr<QObject> _hooks;  // timers and connections live on it

 private:
  QPointer<QWidget> _viewport;
  std::optional<QRectF> _placed;
  bool _wasVisible = false;
  LiveCodeCard& _ensure() const;
  bool _stale = true;
  const AppTokens* _builtWith = nullptr;  // the set in force at the last build
  feed::BlockPtr _content;
  QString _look;
  QStringList _texts;
  std::map<QString, std::function<void()>> _actions;
};

namespace code_parts {

QColor toneColor(const AppTokens& t, codehost::GhTone tone);
QColor toneFill(const AppTokens& t, codehost::GhTone tone);
feed::BlockPtr line(const QString& s, const TextStyle& style, const QColor& color, int maxLines);
feed::BlockPtr indent(feed::BlockPtr child, qreal left);
// A round 10 px dot; a breathing one while the state runs.
feed::BlockPtr stateDot(QColor color, bool breathing);
// The 72 px breathing box of a block card still loading.
feed::BlockPtr skeleton();
// A compact pill in the tone, with a leading dot when `dot`.
feed::BlockPtr tonePill(const QString& text, codehost::GhTone tone, const AppTokens& t, bool dot = false);
// The settings' status pill with its dot, painted in the card (GitLab labels).
feed::BlockPtr statusPill(const QString& text, codehost::GhTone tone);
// A small outlined button; none: disabled.
feed::BlockPtr smallButton(const QString& icon, const QString& label, const QString& key, std::function<void()> press,
                           const AppTokens& t);
// The rounded card (or note) box around a card's content.
feed::BlockPtr cardBox(feed::BlockPtr child, QColor fill, const AppTokens& t);

}  // namespace code_parts

}  // namespace reply_cards

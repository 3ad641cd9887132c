#pragma once

// The "velmora-open" block of replies: a page the model proposes to open
// beside the chat, shown as a card with its title and host. The address is
// classed first: local and internal addresses get no button.

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "reply/reply_body.h"
#include "ui/blocks/feed_block.h"

class AppButton;
class KitLabel;
class QBoxLayout;

namespace browser {

struct OpenBlock {
  QString url;
  std::optional<QString> title;

  static std::optional<OpenBlock> parse(const QString& body);
};

enum class ModelOpenUrl { publicUrl, lan, blocked };

ModelOpenUrl classifyModelOpenUrl(const QString& address);

class OpenBlockView : public QWidget {
  Q_OBJECT
 public:
  OpenBlockView(feed::RichBlockContext env, OpenBlock block, QWidget* parent = nullptr);

  ModelOpenUrl kind() const { return _kind; }
  const OpenBlock& block() const { return _block; }
  QString firstLine() const;
  // None when the card shows no second line.
  std::optional<QString> secondLine() const;
  AppButton* button() const { return _button; }
  // Opens the address beside the chat, or outside when that declines.
  void open();

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _arrange();
  feed::RichBlockContext _env;
  OpenBlock _block;
  ModelOpenUrl _kind;
  QWidget* _tile = nullptr;
  KitLabel* _title = nullptr;
  KitLabel* _sub = nullptr;
  AppButton* _button = nullptr;
  bool _wide = true;
};

// None for a body over 4,000 characters or one that does not parse.
feed::BlockPtr buildOpenBlock(const feed::RichBlockContext& env, const QString& body);

}  // namespace browser

#pragma once

// Follow-up suggestions at the end of a reply: the "velmora-next" fence body
// read into at most four texts, and the row of pills under the chat's last
// finished reply that sends one of them as the user's next message.

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "reply/reply_body.h"
#include "ui/blocks/feed_block.h"

namespace md {
struct BuildContext;
}

namespace tasks {

struct NextBlock {
  QStringList items;  // 1 to 4 texts, trimmed, distinct, in body order

  static constexpr int kMostItems = 4;
  static constexpr int kMostChars = 200;
  // None unless the body is a JSON object whose "items" list gives a text.
  static std::optional<NextBlock> parse(const QString& body);
};

class NextBlockView : public feed::WrapperBlock {
 public:
  NextBlockView(feed::RichBlockContext env, std::shared_ptr<const NextBlock> block);

  const NextBlock& block() const { return *_block; }
  bool sending() const { return _sending; }
  // Whether the pills are drawn now (else an empty box).
  bool showsPills() const;
  // Press keys of the pills shown now: "next-0", "next-1", …
  QStringList pillKeys() const;
  // Sends one suggestion; ignored while one is being sent or none is shown.
  void tap(const QString& text);

 protected:
  QSizeF layout(qreal width) override;
  feed::Block* inner() const override { return _content.get(); }

 private:
  void _rebuild();
  feed::BlockPtr _pills();

  feed::RichBlockContext _env;
  std::shared_ptr<const NextBlock> _block;
  feed::BlockPtr _content;
  bool _sending = false;
  bool _built = false;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

feed::BlockPtr buildNextBlock(const md::BuildContext& context, const feed::RichBlockContext& env,
                              const QString& body);

}  // namespace tasks

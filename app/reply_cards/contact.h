#pragma once

// The business cards of "velmora-contact" blocks: a person or an
// organisation with phones, e-mails, WeChat, Telegram, a site and an
// address, each on a row with a tap and a copy button, and "В контакты",
// which saves the card as a vCard. A snapshot's card is inert.

#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/json.h"
#include "reply/reply_body.h"
#include "reply/rich_block_scope.h"
#include "reply_cards/vcard.h"
#include "ui/blocks/feed_block.h"

class QObject;
class QTimer;

namespace md {
struct BuildContext;
}

namespace reply_cards {

struct ContactValue {
  QString text, value;
  std::optional<QString> label;
  bool operator==(const ContactValue&) const = default;
};

struct ContactBlock {
  QString name;
  std::optional<QString> role, company, wechat, telegram, website, address, note;
  std::vector<ContactValue> phones, emails;

  static std::optional<ContactBlock> parse(const QString& body);
  static std::optional<QString> siteOf(const Json* v);
  static std::optional<QString> telegramOf(const Json* v);
  static std::optional<QString> dialOf(const QString& text);
  QString initials() const;
  QString said() const;
  VCardData vcard() const;
};

// The avatar's pair by the FNV-1a hash of the name: 0 accent, 1 blue, 2 green, 3 amber.
int contactAvatarTone(const QString& name);

class ContactBlockView : public feed::WrapperBlock, public feed::RichScopeDependant {
 public:
  static constexpr int kCopiedMs = 1600;
  ContactBlockView(feed::RichBlockContext env, std::shared_ptr<const ContactBlock> block);
  ~ContactBlockView() override;
  const ContactBlock& block() const { return *_block; }
  // The accessible summary: "Контакт: " and the card's words.
  QString summary() const;
  // Runs a button, row or copy button by key; false: none shown.
  bool press(const QString& key);
  QStringList pressKeys() const;
  // The texts shown, in order.
  QStringList texts() const;
  // Copy buttons showing their check mark.
  bool copied(const QString& key) const { return _copied.count(key) > 0; }
  QString plainText() const override { return summary(); }
  // The environment in force: an enclosing scope's, else the builder's.
  const feed::RichBlockContext& env() const { return _scoped ? *_scoped : _env; }
  void scopeChanged(const feed::RichBlockContext& env) override;
  // Opens mail links: the system's handler unless replaced (tests).
  std::function<bool(const QString& link)> contactOpener;

 protected:
  QSizeF layout(qreal width) override;
  Block* inner() const override { return _content.get(); }

 private:
  void _ensure() const;
  void _build();
  feed::BlockPtr _buttons();
  std::function<void()> _act(const QString& key, std::function<void()> fn);
  std::function<void()> _callOf(const ContactValue& p);
  std::function<void()> _writeOf(const ContactValue& e);
  void _copy(const QString& text, const QString& notice);
  void _copyButton(const QString& key, const QString& value);
  feed::RichBlockContext _env;
  std::optional<feed::RichBlockContext> _scoped;
  bool _resolved = false;
  std::shared_ptr<const ContactBlock> _block;
  feed::BlockPtr _content;
  bool _stale = true;
  std::map<QString, std::function<void()>> _actions;
  QStringList _texts;
  std::map<QString, QTimer*> _copied;
  std::unique_ptr<QObject> _hooks;
};

feed::BlockPtr buildContactBlock(const md::BuildContext& context, const feed::RichBlockContext& env, const QString& body);

}  // namespace reply_cards

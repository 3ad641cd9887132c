#pragma once

// Entity links in a rendered reply: "[Name](velmora-entity:kind:id)" parsed
// into a "velmora-entity" element, drawn as dotted accent text; a tap opens
// the thing's card.

#include <QString>
#include <QWidget>
#include <functional>

#include "markdown/md_build.h"
#include "markdown/md_parse.h"
#include "reply/entities.h"
#include "reply/reply_body.h"
#include "platform/async.h"

namespace rich {

class EntitySyntax : public md::InlineSyntax {
 public:
  QString name() const override { return QStringLiteral("entity"); }
  bool tryMatch(md::InlineParser& parser) override;
  char16_t startCharacter() const override { return u'['; }
  // How many bracket scans ran (tests).
  int scans() const { return _scans; }

 private:
  QString _memoSource;  // held, so its buffer cannot be reused by another text
  qsizetype _memoStart = -1, _memoStop = -1;
  int _scans = 0;
};

class EntityBuilder : public md::ElementBuilder {
 public:
  explicit EntityBuilder(feed::RichBlockContext env) : _env(std::move(env)) {}
  std::optional<md::Built> visitElementAfter(const md::BuildContext& context, const md::Node& element,
                                             const TextStyle* preferred, const TextStyle* parent) override;

 private:
  feed::RichBlockContext _env;
};

// Opens the card of the entity the target names; "Карточка уже недоступна"
// when it is no longer known. Completes when the card closes.
QCoro::Task<> showEntityCard(QWidget* context, QString target, feed::RichBlockContext env);

// The sheets of places and products, kept by the reply registry (the places
// feature's). Unset, a known entity opens nothing.
using EntitySheetOpener = std::function<QCoro::Task<>(QWidget* context, RichEntity entity,
                                                       feed::RichBlockContext env)>;

}  // namespace rich

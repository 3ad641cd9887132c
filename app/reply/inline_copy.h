#pragma once

// Short inline code in a reply copies with one click: the hint "Нажмите,
// чтобы скопировать" while the pointer rests on it, "Скопировано: …" after.

#include <QString>

#include "markdown/md_build.h"
#include "reply/reply_body.h"

namespace rich {

// Declines code with a class, empty or longer than 80 characters, spanning
// lines, inside a link or inside underlined text.
class InlineCopyBuilder : public md::ElementBuilder {
 public:
  static constexpr int kMaxChars = 80;
  explicit InlineCopyBuilder(feed::RichBlockContext env) : _env(std::move(env)) {}
  std::optional<md::Built> visitElementAfter(const md::BuildContext& context, const md::Node& element,
                                             const TextStyle* preferred, const TextStyle* parent) override;

 private:
  feed::RichBlockContext _env;
};

}  // namespace rich

// A widget fence from any text: as a "velmora-html" record parsed or refused
// and, once parsed, within its bounds; as a plain "html" or "svg" fence kept
// whole exactly when it is not blank and not too long.

#include <cmath>
#include <cstdint>

#include "core/js_text.h"
#include "fuzz_check.h"
#include "html_widgets/html_block.h"
#include "html_widgets/widget_page.h"

using html_widgets::HtmlBlock;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));

  if (const std::optional<HtmlBlock> b = HtmlBlock::parse(text)) {
    FUZZ_CHECK(!jsTrim(b->html).isEmpty());
    FUZZ_CHECK(b->html.size() <= HtmlBlock::kMaxHtml);
    if (b->title) {
      FUZZ_CHECK(!b->title->isEmpty() && b->title->size() <= HtmlBlock::kMaxTitle);
      FUZZ_CHECK(jsTrim(*b->title) == *b->title);
    }
    FUZZ_CHECK(std::isfinite(b->height));
    FUZZ_CHECK(b->height >= HtmlBlock::kMinHeight && b->height <= HtmlBlock::kMaxHeight);
    FUZZ_CHECK(b->libs.size() <= qsizetype(html_widgets::libraryTable().size()));
    for (const QString& lib : b->libs) {
      FUZZ_CHECK(html_widgets::isLibrary(lib));
      FUZZ_CHECK(b->libs.count(lib) == 1);
    }
    const std::optional<HtmlBlock> again = HtmlBlock::parse(text);
    FUZZ_CHECK(again && again->html == b->html && again->title == b->title && again->libs == b->libs);
  }

  const bool usable = !jsTrim(text).isEmpty() && text.size() <= HtmlBlock::kMaxHtml;
  for (const char* kind : {"html", "svg"}) {
    const std::optional<HtmlBlock> fence = html_widgets::fenceBlock(QString::fromLatin1(kind), text);
    FUZZ_CHECK(fence.has_value() == usable);
    if (!fence) continue;
    FUZZ_CHECK(fence->html == text);
    FUZZ_CHECK(fence->libs.isEmpty() && fence->height == HtmlBlock::kDefaultHeight);
    FUZZ_CHECK(fence->title == QString::fromLatin1(kind).toUpper());
  }
  FUZZ_CHECK(html_widgets::svgPage(text).contains(text));
  return 0;
}

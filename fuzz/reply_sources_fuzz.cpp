// The web sources and the contents of a reply on any text: the links it cites,
// the pages the agent looked at, their merge into one list, and the h2/h3
// headings of the contents box.

#include <fuzzer/FuzzedDataProvider.h>

#include <QHash>
#include <QSet>
#include <QString>
#include <cstdint>

#include "core/js_text.h"
#include "fuzz_check.h"
#include "reply/rich_hash.h"
#include "reply/source_list.h"
#include "reply/sources.h"
#include "reply/toc.h"

namespace {

QString textOf(FuzzedDataProvider& in, size_t most) {
  const std::string s = in.ConsumeRandomLengthString(most);
  return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// A list of "web_fetch"/"WebSearch" actions (and others) made from the input;
// sometimes not an array, sometimes with values of the wrong type.
Json actionsOf(FuzzedDataProvider& in) {
  Json actions = Json::array();
  if (in.ConsumeIntegralInRange(0, 15) == 0) return in.ConsumeBool() ? Json(nullptr) : Json::object();
  static const char* const tools[] = {"web_fetch", "WebSearch", "Bash", ""};
  static const char* const statuses[] = {"done", "failed", "declined", "running", ""};
  const int count = in.ConsumeIntegralInRange(0, 12);
  for (int i = 0; i < count && in.remaining_bytes() > 0; ++i) {
    Json action = Json::object();
    action["tool"] = tools[in.ConsumeIntegralInRange(0, 3)];
    action["status"] = statuses[in.ConsumeIntegralInRange(0, 4)];
    if (in.ConsumeIntegralInRange(0, 7) == 0)
      action["summary"] = in.ConsumeIntegral<int>();
    else
      action["summary"] = textOf(in, 400).toStdString();
    actions.push_back(std::move(action));
  }
  return actions;
}

void checkItem(const rich::SourceItem& item) {
  FUZZ_CHECK(rich::isSourceUrl(item.url));
  FUZZ_CHECK(!hasUnsafeUrlChars(item.url));
  FUZZ_CHECK(item.url.startsWith(QLatin1String("http://")) || item.url.startsWith(QLatin1String("https://")));
  FUZZ_CHECK(!item.host.isEmpty() && item.host == rich::hostOf(item.url));
  FUZZ_CHECK(!item.title.isEmpty());
  if (item.number) FUZZ_CHECK(*item.number >= 1 && *item.number <= 99);
}

void checkSources(const QString& text, const Json& actions) {
  const rich::SourceLinks links = rich::linksOf(text);
  FUZZ_CHECK(links);
  int numbered = 0;
  for (const rich::SourceItem& link : *links) {
    checkItem(link);
    if (link.number) {
      ++numbered;
      FUZZ_CHECK(link.title == link.host);
    }
    FUZZ_CHECK(rich::sameUrl(link.url) == rich::sameUrl(u' ' + link.url + u'\n'));
  }
  FUZZ_CHECK(*rich::linksOf(text) == *links);
  const rich::LinksCacheState cache = rich::linksCacheState();
  FUZZ_CHECK(cache.entries <= rich::kLinksCacheEntries);
  FUZZ_CHECK(cache.entries <= 1 || cache.chars <= rich::kLinksCacheChars);

  const QStringList viewed = rich::viewedUrls(actions);
  FUZZ_CHECK(viewed.size() <= (actions.is_array() ? qsizetype(actions.size()) : 0));
  for (const QString& url : viewed) {
    const qsizetype scheme = url.startsWith(QLatin1String("https://")) ? 8 : url.startsWith(QLatin1String("http://")) ? 7 : 0;
    FUZZ_CHECK(scheme > 0);
    for (const QChar c : url) FUZZ_CHECK(!jsBlank(c) && c != u'<' && c != u'>' && c != u'"' && c != u')');
  }

  const rich::SourceList list = rich::collectSources(text, actions);
  FUZZ_CHECK(list.numbered == numbered);
  QSet<QString> keys;
  int last = 0;
  for (const rich::SourceItem& item : list.cited) {
    checkItem(item);
    FUZZ_CHECK(!keys.contains(rich::sameUrl(item.url)));
    keys.insert(rich::sameUrl(item.url));
    const int n = item.number.value_or(1000);
    FUZZ_CHECK(n >= last);
    last = n;
    bool among = false;
    for (const rich::SourceItem& link : *links) among = among || link.url == item.url;
    FUZZ_CHECK(among);
  }
  FUZZ_CHECK(list.cited.size() <= links->size());
  if (!links->empty()) FUZZ_CHECK(!list.cited.empty());
  for (const rich::SourceItem& item : list.viewed) {
    checkItem(item);
    FUZZ_CHECK(!item.number && item.title == item.host);
    FUZZ_CHECK(!keys.contains(rich::sameUrl(item.url)));
    keys.insert(rich::sameUrl(item.url));
    FUZZ_CHECK(viewed.contains(item.url));
  }
  FUZZ_CHECK(list.count() == int(list.cited.size() + list.viewed.size()));
}

void checkToc(const QString& text) {
  const std::vector<rich::TocEntry> entries = rich::tocEntries(text);
  QHash<QString, int> seen;
  for (size_t i = 0; i < entries.size(); ++i) {
    const rich::TocEntry& e = entries[i];
    FUZZ_CHECK(e.level == 2 || e.level == 3);
    FUZZ_CHECK(!e.text.isEmpty() && jsTrim(e.text) == e.text);
    FUZZ_CHECK(e.index == int(i));
    int& occurrence = seen[QString::number(e.level) + u'|' + e.text];
    FUZZ_CHECK(e.anchorId == rich::_anchorId(e.level, e.text, occurrence));
    ++occurrence;
  }
  QSet<QString> ids;
  for (const rich::TocEntry& e : entries) ids.insert(e.anchorId);
  FUZZ_CHECK(ids.size() == qsizetype(entries.size()));
  if (!text.contains(QLatin1String("##"))) FUZZ_CHECK(entries.empty());
  FUZZ_CHECK(rich::tocEntries(text) == entries);
  FUZZ_CHECK(rich::tocCacheSizeForTests() <= 128);
  FUZZ_CHECK(rich::tocCacheSizeForTests() <= 1 || rich::tocCacheCharsForTests() <= 1500000);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const bool raw = in.ConsumeBool();
  const Json actions = actionsOf(in);
  const std::string bytes = in.ConsumeRemainingBytesAsString();
  // UTF-8, or raw UTF-16 code units (lone surrogates included).
  const QString text = raw ? QString(reinterpret_cast<const QChar*>(bytes.data()), qsizetype(bytes.size() / 2))
                           : QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
  checkSources(text, actions);
  checkToc(text);
  return 0;
}

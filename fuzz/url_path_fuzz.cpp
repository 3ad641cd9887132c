// Path segments and query components of any text, the canonical server
// address, and the route's readers of addresses, trace pages and entry modes.

#include <fuzzer/FuzzedDataProvider.h>

#include <QUrl>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "core/url_path.h"
#include "net/entry_route.h"
#include "platform/secrets.h"

namespace {

// Lone surrogates do not survive UTF-8; such texts are not compared after a
// round trip.
bool utf8Clean(const QString& s) { return QString::fromUtf8(s.toUtf8()) == s; }

void segments(const QString& id) {
  const QString seg = pathSegment(id);
  FUZZ_CHECK(!seg.contains(u'/') && !seg.contains(u'?') && !seg.contains(u'#'));
  FUZZ_CHECK(seg != u"." && seg != u"..");
  if (utf8Clean(id)) FUZZ_CHECK(QUrl::fromPercentEncoding(seg.toLatin1()) == id);

  const QString query = queryComponent(id);
  FUZZ_CHECK(!query.contains(u'&') && !query.contains(u'=') && !query.contains(u'#') &&
             !query.contains(u'+'));
  if (utf8Clean(id)) FUZZ_CHECK(QUrl::fromPercentEncoding(query.toLatin1()) == id);

  // The segment stays one segment once it is in a request URL. QUrl decodes
  // "%2E", so an id of only dots still turns into a step there; that case is
  // left to the transport.
  if (id == u"." || id == u"..") return;
  const QUrl url(QStringLiteral("https://h.example/v1/chats/") + seg + QStringLiteral("/x"));
  FUZZ_CHECK(url.isValid());
  const QString path = url.path(QUrl::FullyEncoded);
  FUZZ_CHECK(path.startsWith(u"/v1/chats/") && path.endsWith(u"/x"));
  const QString middle = path.mid(10, path.size() - 12);
  FUZZ_CHECK(!middle.contains(u'/') && middle != u"." && middle != u"..");
  if (utf8Clean(id)) FUZZ_CHECK(QUrl::fromPercentEncoding(middle.toLatin1()) == id);
}

void addresses(const QString& text) {
  const QString canon = platform::canonicalServerUrl(text);
  FUZZ_CHECK(!canon.endsWith(u'/'));
  FUZZ_CHECK(canon.size() <= text.size() || canon == platform::kDefaultServerUrl);
  (void)apiCanChooseEntryMode(text);
  const QUrl url(text);
  (void)net::EntryRoute::official(url);

  if (auto country = net::EntryRoute::traceCountry(text)) {
    FUZZ_CHECK(country->size() == 2 && country->at(0) >= u'A' && country->at(0) <= u'Z' &&
          country->at(1) >= u'A' && country->at(1) <= u'Z');
  }
  const net::EntryMode mode = net::EntryRoute::modeOf(text);
  FUZZ_CHECK(net::EntryRoute::modeOf(net::entryModeName(mode)) == mode);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const bool utf16 = in.ConsumeBool();
  const std::string bytes = in.ConsumeRemainingBytesAsString();
  // UTF-16 reaches lone surrogates and characters UTF-8 input would not.
  QString text;
  if (utf16) {
    text.resize(qsizetype(bytes.size() / 2));
    std::memcpy(text.data(), bytes.data(), std::size_t(text.size()) * 2);
  } else {
    text = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
  }
  segments(text);
  addresses(text);
  return 0;
}

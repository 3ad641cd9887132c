#include "picks/video.h"

#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
#include <cmath>

#include "core/js_text.h"
#include "core/safe_url.h"
#include "reply/rich_blocks.h"

namespace picks {

namespace {

const QString kYoutube = QStringLiteral("youtube.com");
const QString kYoutubeShort = QStringLiteral("youtu.be");
const QString kYoutubePictures = QStringLiteral("i.ytimg.com");
const QString kBilibili = QStringLiteral("bilibili.com");
const QString kBilibiliPictures = QStringLiteral("hdslb.com");

const QRegularExpression& ytId() {
  static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_-]{6,20}$"));
  return re;
}

const QRegularExpression& bv() {
  static const QRegularExpression re(QStringLiteral("^BV[0-9A-Za-z]{10}$"));
  return re;
}

// An https link with a host, no user information and no port; none otherwise.
std::optional<QUrl> plainHttps(const QString& link) {
  const QUrl url(link, QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != u"https" || url.host().isEmpty()) return std::nullopt;
  if (!url.userInfo().isEmpty() || url.port() != -1) return std::nullopt;
  // QUrl drops an empty user part ("https://@host"); the authority must not hold one.
  if (link.mid(8).section(u'/', 0, 0).section(u'?', 0, 0).contains(u'@')) return std::nullopt;
  if (link.mid(8).section(u'/', 0, 0).section(u'?', 0, 0).contains(u':')) return std::nullopt;
  return url;
}

std::optional<double> finite(const Json* v) {
  if (!v || !v->is_number()) return std::nullopt;
  const double d = v->get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

}  // namespace

std::optional<std::pair<QString, QString>> videoRef(const QString& link) {
  if (link.size() > 600 || hasUnsafeUrlChars(link) || !link.startsWith(QLatin1String("https://"))) return std::nullopt;
  const auto url = plainHttps(link);
  if (!url) return std::nullopt;
  const QString host = url->host().toLower();
  const QStringList segments = url->path(QUrl::FullyEncoded).split(u'/', Qt::SkipEmptyParts);
  const bool youtube = host == kYoutube || host == QStringLiteral("www.") + kYoutube || host == QStringLiteral("m.") + kYoutube ||
                       host == QStringLiteral("music.") + kYoutube || host == kYoutubeShort;
  if (youtube) {
    QString candidate;
    if (host == kYoutubeShort) {
      if (segments.isEmpty()) return std::nullopt;
      candidate = segments.front();
    } else if (segments.size() == 1 && segments.front() == u"watch") {
      QStringList found;
      for (const QString& part : url->query(QUrl::FullyEncoded).split(u'&'))
        if (part.startsWith(QLatin1String("v="))) found << part.mid(2);
      if (found.size() != 1) return std::nullopt;
      candidate = found.front();
    } else if (segments.size() >= 2 &&
               (segments[0] == u"shorts" || segments[0] == u"live" || segments[0] == u"embed")) {
      candidate = segments[1];
    } else {
      return std::nullopt;
    }
    if (!ytId().match(candidate).hasMatch()) return std::nullopt;
    return std::pair{QStringLiteral("youtube"), candidate};
  }
  if (host == kBilibili || host == QStringLiteral("www.") + kBilibili || host == QStringLiteral("m.") + kBilibili) {
    if (segments.size() < 2 || segments[0] != u"video" || !bv().match(segments[1]).hasMatch()) return std::nullopt;
    return std::pair{QStringLiteral("bilibili"), segments[1]};
  }
  return std::nullopt;
}

std::optional<int> videoTime(const Json& value) {
  if (value.is_string()) {
    const QString s = jsTrim(jsonQString(value));
    static const QRegularExpression sec(QStringLiteral("^[0-9]{1,6}$"));
    static const QRegularExpression ms(QStringLiteral("^([0-9]{1,2}):([0-9]{2})$"));
    static const QRegularExpression hms(QStringLiteral("^([0-9]{1,2}):([0-9]{2}):([0-9]{2})$"));
    int out = -1;
    if (sec.match(s).hasMatch()) {
      out = s.toInt();
    } else if (const auto m = ms.match(s); m.hasMatch()) {
      if (m.captured(2).toInt() > 59) return std::nullopt;
      out = m.captured(1).toInt() * 60 + m.captured(2).toInt();
    } else if (const auto m = hms.match(s); m.hasMatch()) {
      if (m.captured(2).toInt() > 59 || m.captured(3).toInt() > 59) return std::nullopt;
      out = m.captured(1).toInt() * 3600 + m.captured(2).toInt() * 60 + m.captured(3).toInt();
    } else {
      return std::nullopt;
    }
    if (out > VideoBlock::kMaxSeconds) return std::nullopt;
    return out;
  }
  const auto d = finite(&value);
  if (!d || *d < 0 || *d >= VideoBlock::kMaxSeconds + 1) return std::nullopt;
  const int whole = int(std::trunc(*d));
  if (whole > VideoBlock::kMaxSeconds) return std::nullopt;
  return whole;
}

QString videoClock(int seconds) {
  const int s = std::max(0, seconds);
  const int h = s / 3600, m = s / 60 % 60, ss = s % 60;
  if (h == 0) return QStringLiteral("%1:%2").arg(s / 60).arg(ss, 2, 10, QChar(u'0'));
  return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QChar(u'0')).arg(ss, 2, 10, QChar(u'0'));
}

std::optional<VideoBlock> VideoBlock::parse(const QString& body) {
  const Json root = jsonParseOrDiscarded(body);
  if (!root.is_object()) return std::nullopt;
  VideoBlock b;
  const auto title = rich::cardText(root, "title", 140);
  const Json* url = jsonFind(root, "url");
  if (!title || !url || !url->is_string()) return std::nullopt;
  b.url = jsonQString(*url);
  const auto ref = videoRef(b.url);
  if (!ref) return std::nullopt;
  b.title = *title;
  b.site = ref->first;
  b.id = ref->second;

  if (const auto d = finite(jsonFind(root, "duration_sec")); d && *d >= 1 && *d <= kMaxSeconds) {
    b.duration = int(std::trunc(*d));
  } else if (const Json* text = jsonFind(root, "duration"); text && text->is_string()) {
    if (const auto t = videoTime(*text); t && *t >= 1) b.duration = *t;
  }

  if (const Json* list = jsonFind(root, "chapters"); list && list->is_array()) {
    for (const Json& c : *list) {
      if (int(b.chapters.size()) >= kMaxChapters) break;
      if (!c.is_object()) continue;
      const Json* t = jsonFind(c, "t");
      const auto start = t ? videoTime(*t) : std::nullopt;
      const auto name = rich::cardText(c, "title", 90);
      if (!start || !name || (b.duration && *start > *b.duration)) continue;
      b.chapters.push_back({*start, *name, rich::cardText(c, "text", 200)});
    }
    std::stable_sort(b.chapters.begin(), b.chapters.end(),
                     [](const VideoChapter& x, const VideoChapter& y) { return x.start < y.start; });
    b.chapters.erase(std::unique(b.chapters.begin(), b.chapters.end(),
                                 [](const VideoChapter& x, const VideoChapter& y) { return x.start == y.start; }),
                     b.chapters.end());
  }

  if (const Json* thumb = jsonFind(root, "thumbnail"); thumb && thumb->is_string() && b.site == u"bilibili") {
    const QString link = jsTrim(jsonQString(*thumb));
    if (link.size() <= 600 && !hasUnsafeUrlChars(link)) {
      const auto u = plainHttps(link);
      if (u && u->host().toLower().endsWith(u'.' + kBilibiliPictures)) b.thumbnail = link;
    }
  }
  b.channel = rich::cardText(root, "channel", 80);
  b.published = rich::cardText(root, "published", 20);
  b.lang = rich::cardText(root, "lang", 10);
  b.summary = rich::cardText(root, "summary", 600);
  return b;
}

QString VideoBlock::urlAt(int seconds) const {
  if (site == u"youtube") return QStringLiteral("https://www.%1/watch?v=%2&t=%3s").arg(kYoutube, id).arg(seconds);
  return QStringLiteral("https://www.%1/video/%2?t=%3").arg(kBilibili, id).arg(seconds);
}

std::optional<QString> VideoBlock::previewUrl() const {
  if (site == u"youtube") return QStringLiteral("https://%1/vi/%2/hqdefault.jpg").arg(kYoutubePictures, id);
  return thumbnail;
}

}  // namespace picks

#include "browser/open_block.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QUrl>
#include <QVBoxLayout>

#include "agentask/card_block.h"
#include "browser/address.h"
#include "browser/in_app_links.h"
#include "core/failures.h"
#include "core/ip_address.h"
#include "core/js_text.h"
#include "core/json.h"
#include "core/link_target.h"
#include "core/text_cut.h"
#include "platform/async.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace browser {

std::optional<OpenBlock> OpenBlock::parse(const QString& body) {
  const Json json = jsonParseOrDiscarded(body.toUtf8());
  if (!json.is_object()) return std::nullopt;
  const auto url = json.find("url");
  if (url == json.end() || !url->is_string()) return std::nullopt;
  const QString address = QString::fromStdString(url->get<std::string>());
  if (address.size() > 2000 || !isWebLink(address)) return std::nullopt;
  const std::optional<QString> canonical = canonicalWebUrl(address);
  if (!canonical) return std::nullopt;
  OpenBlock block{*canonical, std::nullopt};
  const auto title = json.find("title");
  if (title != json.end() && title->is_string()) {
    QString t = jsTrim(QString::fromStdString(title->get<std::string>()));
    t = cutWithEllipsis(t, 100);
    if (!t.isEmpty()) block.title = t;
  }
  return block;
}

namespace {

// Four decimal numbers from 0 to 255.
std::optional<std::array<int, 4>> dottedIpv4(const QString& host) {
  const QStringList parts = host.split(u'.');
  if (parts.size() != 4) return std::nullopt;
  std::array<int, 4> out{};
  for (int i = 0; i < 4; ++i) {
    const QString& p = parts[i];
    if (p.isEmpty() || p.size() > 3) return std::nullopt;
    for (QChar c : p)
      if (c < u'0' || c > u'9') return std::nullopt;
    out[i] = p.toInt();
    if (out[i] > 255) return std::nullopt;
  }
  return out;
}

}  // namespace

ModelOpenUrl classifyModelOpenUrl(const QString& address) {
  const QUrl url(jsTrim(address), QUrl::TolerantMode);
  if (!url.isValid()) return ModelOpenUrl::blocked;
  const QString scheme = url.scheme().toLower();
  if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) return ModelOpenUrl::blocked;
  QString host = url.host(QUrl::FullyEncoded).toLower();
  if (host.isEmpty()) return ModelOpenUrl::blocked;
  if (host.size() >= 3 && host.startsWith(u'[') && host.endsWith(u']')) host = host.mid(1, host.size() - 2);
  while (host.endsWith(u'.')) host.chop(1);
  if (host.isEmpty()) return ModelOpenUrl::blocked;
  if (host == QLatin1String("localhost") || host.endsWith(QLatin1String(".localhost")) ||
      host.endsWith(QLatin1String(".internal")))
    return ModelOpenUrl::blocked;
  if (host.endsWith(QLatin1String(".local"))) return ModelOpenUrl::lan;
  if (const qsizetype zone = host.indexOf(u'%'); zone >= 0) host.truncate(zone);
  if (host.startsWith(QLatin1String("::ffff:"))) return ModelOpenUrl::blocked;
  static const QRegularExpression number(QStringLiteral("^(\\d+|0x[0-9a-f]+)$"));
  if (number.match(host).hasMatch()) return ModelOpenUrl::blocked;
  if (const auto v4 = dottedIpv4(host)) {
    const int a = (*v4)[0], b = (*v4)[1];
    if (a == 0 || a == 127 || (a == 169 && b == 254) || a >= 224) return ModelOpenUrl::blocked;
    if (a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) || (a == 100 && b >= 64 && b <= 127))
      return ModelOpenUrl::lan;
    return ModelOpenUrl::publicUrl;
  }
  if (!host.contains(u':')) return ModelOpenUrl::publicUrl;
  const auto ip = core::ipv6Bytes(host);
  if (!ip) return ModelOpenUrl::publicUrl;
  const auto& bytes = *ip;
  bool zero12 = true, zero10 = true;
  for (int i = 0; i < 12; ++i) zero12 = zero12 && bytes[i] == 0;
  for (int i = 0; i < 10; ++i) zero10 = zero10 && bytes[i] == 0;
  if (zero12) return ModelOpenUrl::blocked;
  if (zero10 && bytes[10] == 255 && bytes[11] == 255) return ModelOpenUrl::blocked;
  if (bytes[0] == 254 && (bytes[1] & 0xC0) == 0x80) return ModelOpenUrl::blocked;
  if (bytes[0] == 255) return ModelOpenUrl::blocked;
  if ((bytes[0] & 0xFE) == 252) return ModelOpenUrl::lan;
  return ModelOpenUrl::publicUrl;
}

// ---- The card ---------------------------------------------------------------

namespace {
constexpr int kTile = 36;
constexpr int kPad = 12;
}  // namespace

OpenBlockView::OpenBlockView(feed::RichBlockContext env, OpenBlock block, QWidget* parent)
    : QWidget(parent), _env(std::move(env)), _block(std::move(block)), _kind(classifyModelOpenUrl(_block.url)) {
  setObjectName(QStringLiteral("open-card"));
  const AppTokens& t = AppTokens::of(this);
  _tile = new QWidget(this);
  _tile->setFixedSize(kTile, kTile);
  const QString icon = _kind == ModelOpenUrl::blocked ? QStringLiteral("shield-alert")
                       : _kind == ModelOpenUrl::lan   ? QStringLiteral("server")
                                                      : QStringLiteral("globe");
  auto* glyph = new LucideIcon(icon, 18, _tile);
  glyph->setObjectName(QStringLiteral("open-card-icon"));
  glyph->move((kTile - 18) / 2, (kTile - 18) / 2);
  if (_kind == ModelOpenUrl::blocked) glyph->setColor(t.red);
  _title = new KitLabel(firstLine(), AppText::weight(AppText::body(), 500), t.text, 2, this);
  _title->setObjectName(QStringLiteral("open-card-title"));
  if (const auto second = secondLine()) {
    const bool blocked = _kind == ModelOpenUrl::blocked;
    _sub = new KitLabel(*second, AppText::caption(), blocked ? t.red : t.text3, blocked ? 2 : 1, this);
    _sub->setObjectName(blocked ? QStringLiteral("open-card-blocked")
                        : _kind == ModelOpenUrl::lan ? QStringLiteral("open-card-lan")
                                                     : QStringLiteral("open-card-host"));
  }
  if (_kind != ModelOpenUrl::blocked) {
    _button = new AppButton(QStringLiteral("Открыть рядом"), [this] { open(); }, AppButtonKind::tonal,
                            AppButtonSize::md, this);
    _button->setObjectName(QStringLiteral("open-card-button"));
  }
  setMaximumWidth(560);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QString OpenBlockView::firstLine() const { return _block.title.value_or(hostOf(_block.url)); }

std::optional<QString> OpenBlockView::secondLine() const {
  const QString host = hostOf(_block.url);
  switch (_kind) {
    case ModelOpenUrl::blocked:
      return QStringLiteral("Локальный или внутренний адрес заблокирован") +
             (host.isEmpty() ? QString() : QStringLiteral(" (") + host + u')');
    case ModelOpenUrl::lan:
      return _block.title ? QStringLiteral("Локальная сеть · ") + host : QStringLiteral("Локальная сеть");
    case ModelOpenUrl::publicUrl:
      break;
  }
  if (_block.title) return host;
  return std::nullopt;
}

void OpenBlockView::open() {
  const FilesFace state(_env.appState);
  const QString url = _block.url;
  QPointer<OpenBlockView> self(this);
  if (state && openLinkHere(this, state, url)) return;
  if (self && _env.openLink) _env.openLink(url);
}

int OpenBlockView::heightForWidth(int width) const {
  const int w = std::min(width, 560);
  const bool wide = window() ? window()->width() >= 480 : true;
  const int textW = std::max(40, w - 2 * kPad - kTile - 12 - (wide && _button ? _button->sizeHint().width() + 12 : 0));
  int textH = _title->heightForWidth(textW) + (_sub ? 2 + _sub->heightForWidth(textW) : 0);
  int h = std::max(kTile, textH);
  if (!wide && _button) h += 8 + _button->sizeHint().height();
  else if (_button) h = std::max(h, _button->sizeHint().height());
  return h + 2 * kPad;
}

QSize OpenBlockView::sizeHint() const { return {560, heightForWidth(560)}; }

void OpenBlockView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _arrange();
}

void OpenBlockView::_arrange() {
  const int w = std::min(width(), 560);
  _wide = window() ? window()->width() >= 480 : true;
  if (_button) _button->setSize(_wide ? AppButtonSize::md : AppButtonSize::sm);
  const int bw = _button ? _button->sizeHint().width() : 0;
  const int textX = kPad + kTile + 12;
  const int textW = std::max(40, w - textX - kPad - (_wide && _button ? bw + 12 : 0));
  _tile->move(kPad, kPad);
  int y = kPad;
  const int th = _title->heightForWidth(textW);
  _title->setGeometry(textX, y, textW, th);
  y += th;
  if (_sub) {
    const int sh = _sub->heightForWidth(textW);
    _sub->setGeometry(textX, y + 2, textW, sh);
    y += 2 + sh;
  }
  if (_button) {
    const QSize bs = _button->sizeHint();
    if (_wide)
      _button->setGeometry(w - kPad - bs.width(), (height() - bs.height()) / 2, bs.width(), bs.height());
    else
      _button->setGeometry(textX, std::max(y, kPad + kTile) + 8, bs.width(), bs.height());
  }
}

void OpenBlockView::paintEvent(QPaintEvent*) {
  const AppTokens& t = AppTokens::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(0, 0, std::min(width(), 560), height()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(_kind == ModelOpenUrl::blocked ? t.red : t.divider, 1));
  p.setBrush(t.card);
  p.drawRoundedRect(r, 12, 12);
  p.setPen(Qt::NoPen);
  p.setBrush(_kind == ModelOpenUrl::blocked ? t.redTint : t.fill);
  p.drawRoundedRect(QRectF(_tile->geometry()), 8, 8);
}

feed::BlockPtr buildOpenBlock(const feed::RichBlockContext& env, const QString& body) {
  if (body.size() > 4000) return nullptr;
  std::optional<OpenBlock> block = OpenBlock::parse(body);
  if (!block) return nullptr;
  return std::make_shared<agentask::WidgetBlock>(
      [env, b = *block]() -> QWidget* { return new OpenBlockView(env, b); });
}

}  // namespace browser

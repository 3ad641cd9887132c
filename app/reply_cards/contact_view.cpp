#include "reply_cards/contact.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>
#include <QTimer>
#include <QUrl>

#include "platform/async.h"
#include "platform/hand_out.h"
#include "reply/block_parse_cache.h"
#include "reply/rich_elements.h"
#include "reply_cards/card_parts.h"
#include "ui/tokens/app_text.h"

namespace reply_cards {

namespace {

// The 52 px circle with the initials, in the pair the name's hash picks.
feed::BlockPtr avatarBlock(const ContactBlock& c, const AppTokens& t, const TextStyle& title) {
  const int tone = contactAvatarTone(c.name);
  const QColor fill = tone == 0 ? t.accentTint : tone == 1 ? t.blueTint : tone == 2 ? t.greenTint : t.amberTint;
  const QColor ink = tone == 0 ? t.accentText : tone == 1 ? t.blue : tone == 2 ? t.green : t.amber;
  auto initials = std::make_shared<feed::TextBlock>(c.initials(), AppText::weight(title, 700), ink, 1);
  initials->setSingleLine(true);
  constexpr qreal kAvatar = 52;
  auto avatar = std::make_shared<feed::PaintedBlock>(
      [](qreal) { return QSizeF(kAvatar, kAvatar); },
      [initials, fill](QPainter& p, const QRectF& r, const feed::PaintEnv& env) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawEllipse(r);
        p.restore();
        const QSizeF s = initials->size(kAvatar);
        initials->paint(p, r.center() - QPointF(s.width() / 2, s.height() / 2), env);
      });
  return avatar;
}

}  // namespace

// ---- The card ----------------------------------------------------------------------

ContactBlockView::ContactBlockView(feed::RichBlockContext env, std::shared_ptr<const ContactBlock> block)
    : contactOpener([](const QString& link) { return ::openContactUri(QUrl(link)); }),
      _env(std::move(env)),
      _block(std::move(block)),
      _hooks(std::make_unique<QObject>()) {}

ContactBlockView::~ContactBlockView() = default;

QString ContactBlockView::summary() const {
  QStringList parts{QStringLiteral("Контакт: ") + _block->said()};
  for (const ContactValue& p : _block->phones) parts << p.text;
  for (const ContactValue& e : _block->emails) parts << e.text;
  return parts.join(QStringLiteral("; "));
}

void ContactBlockView::_ensure() const {
  if (!_stale && _content) return;
  auto* self = const_cast<ContactBlockView*>(this);
  self->_stale = false;
  self->_build();
}

bool ContactBlockView::press(const QString& key) {
  _ensure();
  const auto it = _actions.find(key);
  if (it == _actions.end() || !it->second) return false;
  const auto fn = it->second;
  fn();
  return true;
}

QStringList ContactBlockView::pressKeys() const {
  _ensure();
  QStringList out;
  for (const auto& [k, fn] : _actions) out << k;
  return out;
}

QStringList ContactBlockView::texts() const {
  _ensure();
  return _texts;
}

void ContactBlockView::scopeChanged(const feed::RichBlockContext& env) {
  _scoped = env;
  _stale = true;
  markDirty(true);
}

QSizeF ContactBlockView::layout(qreal width) {
  // The nearest scope, followed from the first layout on; each layout takes
  // its callbacks afresh, which change without a notice.
  const auto held = weak_from_this().lock();
  const std::shared_ptr<feed::RichScopeDependant> self =
      held && !_resolved ? std::shared_ptr<feed::RichScopeDependant>(held, static_cast<feed::RichScopeDependant*>(this))
                         : nullptr;
  _resolved = true;
  if (auto scoped = feed::RichBlockScope::maybeOf(self)) {
    if (scoped->snapshot != env().snapshot || bool(scoped->openLink) != bool(env().openLink)) _stale = true;
    _scoped = std::move(scoped);
  }
  _ensure();
  return _content->size(width);
}

void ContactBlockView::_copy(const QString& value, const QString& notice) {
  if (QClipboard* cb = QGuiApplication::clipboard()) cb->setText(value);
  if (env().say) env().say(notice, {});
}

void ContactBlockView::_copyButton(const QString& key, const QString& value) {
  _copy(value, QStringLiteral("Скопировано"));
  QTimer*& timer = _copied[key];
  if (!timer) {
    timer = new QTimer(_hooks.get());
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, _hooks.get(), [this, key] {
      const auto it = _copied.find(key);
      if (it == _copied.end()) return;
      it->second->deleteLater();
      _copied.erase(it);
      _stale = true;
      markDirty(true);
    });
  }
  timer->start(kCopiedMs);  // a second tap starts the wait again
  _stale = true;
  markDirty(true);
}

std::function<void()> ContactBlockView::_act(const QString& key, std::function<void()> fn) {
  _actions[key] = fn;
  return fn;
}

std::function<void()> ContactBlockView::_callOf(const ContactValue& p) {
  return [this, text = p.text] { _copy(text, QStringLiteral("Номер скопирован")); };
}

std::function<void()> ContactBlockView::_writeOf(const ContactValue& e) {
  return [this, address = e.value] {
    const bool opened = contactOpener && contactOpener(QStringLiteral("mailto:") + address);
    if (!opened) _copy(address, QStringLiteral("Адрес скопирован"));
  };
}

// The card's buttons: copy the first number, write to the first address, save the card.
feed::BlockPtr ContactBlockView::_buttons() {
  const ContactBlock& c = *_block;
  const AppTokens& t = AppTokens::of(nullptr);
  auto buttons = std::make_shared<feed::WrapBlock>(8, 8);
  const PillLook primary{.fill = t.ink, .text = t.onInk, .radius = 10, .padding = QMarginsF(14, 8, 14, 8)};
  const PillLook secondary{.text = t.text, .border = t.border, .radius = 10, .padding = QMarginsF(14, 8, 14, 8)};
  const TextStyle label = AppText::weight(rich::shownLabel(), 600);
  if (!c.phones.empty())
    buttons->add(pillBlock(QStringLiteral("copy"), QStringLiteral("Копировать номер"), label, primary,
                           QStringLiteral("contact-call"), _act(QStringLiteral("contact-call"), _callOf(c.phones.front()))));
  if (!c.emails.empty())
    buttons->add(pillBlock(QStringLiteral("mail"), QStringLiteral("Написать"), label, secondary,
                           QStringLiteral("contact-write"), _act(QStringLiteral("contact-write"), _writeOf(c.emails.front()))));
  const bool others = !c.phones.empty() || !c.emails.empty();
  buttons->add(pillBlock(QStringLiteral("contact-round"), QStringLiteral("В контакты"), label, others ? secondary : primary,
                         QStringLiteral("contact-vcf"), _act(QStringLiteral("contact-vcf"), [this, card = c.vcard()] {
                           platform::quietly(saveVCard(env(), card));
                         })));
  return buttons;
}

void ContactBlockView::_build() {
  const ContactBlock& c = *_block;
  const AppTokens& t = AppTokens::of(nullptr);
  const bool snapshot = env().snapshot;
  _actions.clear();
  _texts.clear();
  const auto say = [this](const QString& s) {
    _texts << s;
    return s;
  };
  const TextStyle title = rich::shownTitle(), body = rich::shownBody(), caption = rich::shownCaption();

  auto avatar = avatarBlock(c, t, title);
  auto names = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 2);
  names->add(std::make_shared<feed::TextBlock>(say(c.name), title, t.text, 2));
  if (c.role) names->add(std::make_shared<feed::TextBlock>(say(*c.role), body, t.text2, 2));
  if (c.company) names->add(std::make_shared<feed::TextBlock>(say(*c.company), caption, t.text3, 2));
  auto column = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 0);
  column->add(spreadRow(avatar, names, nullptr, 14));

  if (!snapshot) column->add(_buttons(), 14);

  // Rows.
  auto rows = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 0);
  int index = 0;
  const auto row = [&](const QString& icon, const std::optional<QString>& rowCaption, const QString& shown,
                       const std::optional<QString>& copyValue, const QString& tapLabel, bool tnum, bool noCopy,
                       bool link, int lines, std::function<void()> tap) {
    auto texts = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 1);
    if (rowCaption) texts->add(std::make_shared<feed::TextBlock>(say(*rowCaption), caption, t.text3, 1));
    texts->add(std::make_shared<feed::TextBlock>(say(shown), tnum ? AppText::tnum(body) : body,
                                                 link ? t.accentText : t.text, lines));
    feed::BoxBlock::Look pad;
    pad.padding = QMarginsF(0, 8, 0, 8);
    pad.stretch = true;
    pad.minHeight = 44;
    feed::BlockPtr middle = std::make_shared<feed::BoxBlock>(texts, pad);
    const QString key = QStringLiteral("contact-row-%1").arg(index);
    if (tap && !snapshot) {
      auto press = std::make_shared<feed::PressBlock>(middle, key, tapLabel, [fn = _act(key, tap)](QPoint, QRect) { fn(); }, 8);
      press->setAccessible(tapLabel);
      middle = press;
    }
    feed::BlockPtr copy;
    if (!snapshot && !noCopy && copyValue) {
      const QString copyKey = QStringLiteral("contact-copy-%1").arg(index);
      const bool done = _copied.count(copyKey) > 0;
      PillLook look;
      look.text = done ? t.green : t.text3;
      look.padding = QMarginsF(10, 10, 10, 10);
      copy = pillBlock(done ? QStringLiteral("copy-check") : QStringLiteral("copy"), {}, caption, look, copyKey,
                       _act(copyKey, [this, copyKey, v = *copyValue] { _copyButton(copyKey, v); }));
    }
    if (!rows->children().empty())
      rows->add(std::make_shared<feed::PaintedBlock>([](qreal w) { return QSizeF(w, 1); },
                                                     [color = t.border](QPainter& p, const QRectF& r, const feed::PaintEnv&) {
                                                       p.fillRect(r, color);
                                                     }));
    rows->add(spreadRow(iconBlock(icon, 18, t.text3), middle, copy, 12));
    ++index;
  };
  const bool canOpen = static_cast<bool>(env().openLink) && !snapshot;
  for (const ContactValue& p : c.phones)
    row(QStringLiteral("phone"), p.label, p.text, p.text, QStringLiteral("Скопировать ") + p.text, true, false, false, 2, _callOf(p));
  for (const ContactValue& e : c.emails)
    row(QStringLiteral("mail"), e.label, e.text, e.value, QStringLiteral("Написать ") + e.text, false, false, false, 2, _writeOf(e));
  if (c.wechat)
    row(QStringLiteral("message-circle"), QStringLiteral("WeChat"), *c.wechat, *c.wechat, QStringLiteral("Скопировать WeChat ID"),
        false, false, false, 2,
        [this, id = *c.wechat] { _copy(id, QStringLiteral("ID скопирован — откройте WeChat → Добавить друзей")); });
  if (c.telegram) {
    const QString at = u'@' + *c.telegram;
    row(QStringLiteral("send"), QStringLiteral("Telegram"), at, at, QStringLiteral("Открыть Telegram ") + at, false, false, canOpen,
        2, canOpen ? std::function<void()>([this, link = QLatin1String(kTelegramLinkBase) + *c.telegram] {
          if (env().openLink) env().openLink(link);
        })
                   : std::function<void()>());
  }
  if (c.website) {
    const QString shown = c.website->mid(8);
    row(QStringLiteral("globe"), QStringLiteral("Сайт"), shown, *c.website, QStringLiteral("Открыть сайт ") + shown, false, false,
        canOpen, 2,
        canOpen ? std::function<void()>([this, link = *c.website] {
          if (env().openLink) env().openLink(link);
        }) : std::function<void()>());
  }
  if (c.address)
    row(QStringLiteral("map-pin"), QStringLiteral("Адрес"), *c.address, *c.address, QStringLiteral("Скопировать адрес"), false,
        false, false, 3, [this, a = *c.address] { _copy(a, QStringLiteral("Адрес скопирован")); });
  if (c.note) row(QStringLiteral("file-text"), std::nullopt, *c.note, std::nullopt, {}, false, true, false, 4, {});
  column->add(rows, snapshot ? 8 : 10);

  feed::BoxBlock::Look card;
  card.fill = t.card;
  card.border = t.border;
  card.radius = 18;
  card.padding = QMarginsF(16, 16, 8, 8);
  card.stretch = true;
  feed::BoxBlock::Look outer;
  outer.padding = QMarginsF(0, 8, 0, 8);
  outer.stretch = true;
  _content = std::make_shared<feed::BoxBlock>(std::make_shared<feed::BoxBlock>(column, card), outer);
  adopt(*_content);
}

feed::BlockPtr buildContactBlock(const md::BuildContext&, const feed::RichBlockContext& env, const QString& body) {
  if (body.size() > rich::parse_cache::kMaxBody) return nullptr;
  auto model = rich::cachedBlockParse<ContactBlock>(QStringLiteral("contact"), body, &ContactBlock::parse);
  if (!model) return nullptr;
  return std::make_shared<ContactBlockView>(env, model);
}

}  // namespace reply_cards

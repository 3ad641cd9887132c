#include "browser/browser_view.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QVBoxLayout>

#include "browser/address.h"
#include "browser/link_prefs.h"
#include "browser/page_text.h"
#include "browser/window_composition.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "core/link_target.h"
#include "platform/async.h"
#include "platform/outliving.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/kit/mac_menu.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace browser {

namespace {

// A filled box behind its children.
class Filled : public QWidget {
 public:
  Filled(QColor fill, qreal radius, QColor border = {}, QWidget* parent = nullptr)
      : QWidget(parent), _fill(fill), _border(border), _radius(radius) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(_border.isValid() ? QPen(_border, 1) : Qt::NoPen);
    p.setBrush(_fill);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), _radius, _radius);
  }

 private:
  QColor _fill, _border;
  qreal _radius;
};

// The address line: the whole address while it fits, else cut in the middle so that both
// the site and the end of the path show; while it has the focus, the text as it is typed.
class AddressLine : public QLineEdit {
 public:
  QString shown() const {
    if (hasFocus() || text().isEmpty()) return text();
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, _room().width());
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    if (hasFocus() || text().isEmpty()) {
      QLineEdit::paintEvent(event);
      return;
    }
    QPainter p(this);
    p.setFont(font());
    p.setPen(palette().color(QPalette::Text));
    p.drawText(_room(), Qt::AlignLeft | Qt::AlignVCenter, shown());
  }

 private:
  // Where QLineEdit draws its text, less the margin it keeps at each side.
  QRect _room() const {
    QStyleOptionFrame option;
    initStyleOption(&option);
    return style()->subElementRect(QStyle::SE_LineEditContents, &option, this).adjusted(2, 0, -2, 0);
  }
};

AppIconButton* iconButton(const char* icon, const char* tip, const char* key, std::function<void()> press) {
  auto* b = new AppIconButton(QString::fromUtf8(icon), std::move(press), QString::fromUtf8(tip));
  b->setObjectName(QString::fromUtf8(key));
  return b;
}

QCoro::Task<std::optional<QString>> popupMenu(QWidget* anchor, QString address) {
  const bool web = isWebLink(address);
  QList<MacMenuItem<QString>> items;
  items.append({.label = QStringLiteral("Открыть в браузере по умолчанию"), .value = QStringLiteral("system"), .enabled = web});
  items.append({.label = QStringLiteral("Открыть в Chrome"), .value = QStringLiteral("chrome"), .enabled = web});
  items.append({.label = QStringLiteral("Открыть в Яндекс Браузере"), .value = QStringLiteral("yandex"), .enabled = web});
  items.append(MacMenuItem<QString>::divider());
  items.append({.label = QStringLiteral("Скопировать адрес"), .value = QStringLiteral("copy"), .enabled = !address.isEmpty()});
  const QPointF at = anchor->mapToGlobal(QPointF(0, anchor->height()));
  co_return co_await showMacMenu<QString>(anchor, at, items);
}

}  // namespace

BrowserView::BrowserView(BrowserSession* session, FilesFace state, std::function<void()> onClose,
                         std::function<void()> onAsked, QWidget* parent)
    : QWidget(parent), _state(state), _onClose(std::move(onClose)), _onAsked(std::move(onAsked)) {
  setObjectName(QStringLiteral("browser-view"));
  const AppTokens& t = AppTokens::of(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // Tabs.
  auto* tabRow = new QWidget;
  tabRow->setFixedHeight(44);
  auto* tabLine = new QHBoxLayout(tabRow);
  tabLine->setContentsMargins(8, 4, 4, 4);
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidgetResizable(true);
  _tabs = new QWidget;
  _tabs->setObjectName(QStringLiteral("browser-tabs"));
  scroll->setFixedHeight(36);
  scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  _tabsLayout = new QHBoxLayout(_tabs);
  _tabsLayout->setContentsMargins(0, 0, 0, 0);
  _tabsLayout->setSpacing(4);
  scroll->setWidget(_tabs);
  tabLine->addWidget(scroll, 1);
  tabLine->addWidget(iconButton("plus", "Новая вкладка", "browser-new-tab", [this] { newTab(); }));
  tabLine->addWidget(iconButton("x", "Закрыть", "browser-close", [this] {
    if (_onClose) _onClose();
  }));
  column->addWidget(tabRow);

  // Toolbar.
  _toolbar = new QWidget;
  auto* bar = new QHBoxLayout(_toolbar);
  bar->setContentsMargins(8, 0, 8, 4);
  bar->setSpacing(2);
  _back = iconButton("arrow-left", "Назад", "browser-back", {});
  _forward = iconButton("arrow-right", "Вперёд", "browser-forward", {});
  _reload = iconButton("rotate-cw", "Обновить", "browser-reload", {});
  _addressBox = new Filled(t.fill, 10);
  _addressBox->setObjectName(QStringLiteral("browser-address"));
  _addressBox->setMinimumHeight(36);
  auto* field = new QHBoxLayout(_addressBox);
  field->setContentsMargins(10, 0, 8, 0);
  _lock = new LucideIcon(QStringLiteral("globe"), 16);
  _address = new AddressLine;
  _address->setObjectName(QStringLiteral("browser-address-input"));
  _address->setPlaceholderText(QStringLiteral("Адрес или поиск"));
  _address->setFrame(false);
  _address->setFont(AppText::body().font());
  _address->setStyleSheet(QStringLiteral("background: transparent"));
  _address->installEventFilter(this);
  connect(_address, &QLineEdit::returnPressed, this, [this] { submit(); });
  field->addWidget(_lock);
  field->addWidget(_address, 1);
  _askPage = iconButton("sparkles", "Спросить про эту страницу", "browser-ask-page", {});
  _askPage->setColor(t.accent);
  _external = iconButton("external-link", "Открыть в…", "browser-external", {});
  // A narrow side panel leaves the address most of the row.
  for (AppIconButton* b : {_back, _forward, _reload, _askPage, _external}) b->setTapSize(36, 36);
  bar->addWidget(_back);
  bar->addWidget(_forward);
  bar->addWidget(_reload);
  bar->addWidget(_addressBox, 1);
  bar->addWidget(_askPage);
  bar->addWidget(_external);
  column->addWidget(_toolbar);

  _progress = new QProgressBar;
  _progress->setRange(0, 0);
  _progress->setFixedHeight(2);
  _progress->setTextVisible(false);
  _progress->hide();
  column->addWidget(_progress);

  _noteLabel = new KitLabel(QString(), AppText::caption(), t.text3, 2);
  _noteLabel->setObjectName(QStringLiteral("browser-note"));
  _noteLabel->setContentsMargins(12, 2, 12, 2);
  _noteLabel->hide();
  column->addWidget(_noteLabel);

  _page = new QWidget;
  _page->setObjectName(QStringLiteral("browser-page"));
  column->addWidget(_page, 1);
  _hint = new KitLabel(QStringLiteral("Введите адрес или слова для поиска"), AppText::body(), t.text3, 2, _page);
  _hint->setAlignment(Qt::AlignCenter);

  _buildErrorCard();

  _askSelection = new AppButton(
      QStringLiteral("Спросить об этом"),
      [this] { platform::outliving([&] { return askSelection(); }); }, AppButtonKind::primary,
      AppButtonSize::md, _page);
  _askSelection->setObjectName(QStringLiteral("browser-ask-selection"));
  _askSelection->setIcon(QStringLiteral("sparkles"));
  _askSelection->hide();
  _page->installEventFilter(this);

  auto* cookies = new KitLabel(QStringLiteral("Свои куки: входы из обычного браузера не действуют"), AppText::caption(),
                               t.text4, 1);
  cookies->setObjectName(QStringLiteral("browser-cookies-hint"));
  auto* foot = new QHBoxLayout;
  foot->setContentsMargins(12, 4, 12, 6);
  foot->addWidget(cookies);
  column->addLayout(foot);

  _back->setOnPressed([this] {
    if (_session && _session->tab()) _session->tab()->engine->back();
  });
  _forward->setOnPressed([this] {
    if (_session && _session->tab()) _session->tab()->engine->forward();
  });
  _external->setOnPressed([this] { _askWhereToOpen(); });
  _askPage->setOnPressed([this] { platform::outliving([&] { return askPage(); }); });

  _poll.setInterval(1200);
  connect(&_poll, &QTimer::timeout, this,
          [this] { _tasks.start([&] { return pollSelection(); }); });
  setSession(session);
  _poll.start();
}

// The card over the page when it did not load: what, why, where, and Retry or open outside.
void BrowserView::_buildErrorCard() {
  const AppTokens& t = AppTokens::of(this);
  _errorCard = new Filled(t.card, 12, t.divider, _page);
  _errorCard->setObjectName(QStringLiteral("browser-error-card"));
  auto* card = new QVBoxLayout(_errorCard);
  card->setContentsMargins(16, 14, 16, 14);
  _errorTitle = new KitLabel(QString(), AppText::weight(AppText::body(), 600), t.text, 2);
  _errorTitle->setObjectName(QStringLiteral("browser-error"));
  _errorReason = new KitLabel(QString(), AppText::label(), t.text2, 3);
  _errorReason->setObjectName(QStringLiteral("browser-error-reason"));
  _errorUrl = new KitLabel(QString(), AppText::caption(), t.text3, 2);
  _errorUrl->setObjectName(QStringLiteral("browser-error-url"));
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  auto* retry = new AppButton(QStringLiteral("Повторить"), [this] {
    if (_session && _session->tab()) _session->tab()->engine->reload();
  }, AppButtonKind::tonal, AppButtonSize::md);
  retry->setObjectName(QStringLiteral("browser-error-retry"));
  auto* outside = new AppButton(QStringLiteral("Открыть в браузере"), [this] {
    const BrowserTab* tab = _session ? _session->tab() : nullptr;
    if (!tab) return;
    const QString shown = jsTrim(tab->value().errorUrl.value_or(QString())).isEmpty() ? tab->value().url
                                                                                         : *tab->value().errorUrl;
    if (!openExternal(shown, linkPrefs().browser, _launcher())) _say(QStringLiteral("Не открылось"), FailureKind::other);
  }, AppButtonKind::secondary, AppButtonSize::md);
  outside->setObjectName(QStringLiteral("browser-error-outside"));
  buttons->addWidget(retry);
  buttons->addWidget(outside);
  buttons->addStretch(1);
  card->addWidget(_errorTitle);
  card->addWidget(_errorReason);
  card->addWidget(_errorUrl);
  card->addSpacing(6);
  card->addLayout(buttons);
  _errorCard->hide();
}

BrowserView::~BrowserView() {
  _poll.stop();
  *_alive = false;
  // The engines' views belong to their engines, not to this view.
  if (_shownEngineView) {
    _shownEngineView->hide();
    _shownEngineView->setParent(nullptr);
  }
  if (_session)
    for (const BrowserTab& t : _session->tabs())
      if (QWidget* v = t.engine->view(); v && v->parentWidget() == _page) {
        v->hide();
        v->setParent(nullptr);
      }
}

void BrowserView::setSession(BrowserSession* session) {
  if (_session) disconnect(_session, nullptr, this, nullptr);
  _session = session;
  if (_session) connect(_session, &BrowserSession::changed, this, &BrowserView::_changed);
  _changed();
}

bool BrowserView::canAsk() const {
  if (!_state) return true;
  const Json& chat = _state.openChat();
  if (!chat.is_object()) return true;
  const auto it = chat.find("archived");
  return !(it != chat.end() && it->is_boolean() && it->get<bool>());
}

void BrowserView::_say(const QString& text, NoticeMark mark) { _state.say(text, mark); }

void BrowserView::_changed() {
  _syncAddress();
  _rebuildTabs();
  _updateToolbar();
  _placePage();
}

QString BrowserView::addressShown() const { return static_cast<const AddressLine*>(_address)->shown(); }

void BrowserView::_syncAddress() {
  const BrowserTab* tab = _session ? _session->tab() : nullptr;
  const QString address = tab ? tab->value().url : QString();
  if (address == _shownAddress) return;
  _shownAddress = address;
  if (_address->hasFocus()) return;
  _address->setText(address);
  _address->setCursorPosition(0);
}

void BrowserView::_rebuildTabs() {
  while (QLayoutItem* item = _tabsLayout->takeAt(0)) {
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
  if (!_session) return;
  const AppTokens& t = AppTokens::of(this);
  const auto& tabs = _session->tabs();
  for (int i = 0; i < int(tabs.size()); ++i) {
    const bool selected = _session->tab() == &tabs[i];
    auto* chip = new Filled(selected ? t.fill : QColor(Qt::transparent), 8);
    chip->setObjectName(QStringLiteral("browser-tab-") + QString::number(i));
    chip->setMinimumWidth(64);
    chip->setMaximumWidth(150);
    auto* line = new QHBoxLayout(chip);
    line->setContentsMargins(8, 0, 2, 0);
    line->setSpacing(2);
    auto* label = new KitLabel(tabs[i].label(), selected ? AppText::weight(AppText::label(), 600) : AppText::label(),
                               selected ? t.text : t.text2, 1);
    label->setObjectName(QStringLiteral("browser-tab-label-") + QString::number(i));
    label->setToolTip(tabs[i].label());
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The chip takes the label's width within 64 to 150 px; a longer label is cut.
    const int textW = QFontMetrics(label->shownStyle().font()).horizontalAdvance(tabs[i].label());
    chip->setFixedWidth(std::clamp(textW + 8 + 2 + 2 + 20 + 2, 64, 150));
    chip->setProperty("tabIndex", i);
    chip->setCursor(Qt::PointingHandCursor);
    chip->installEventFilter(this);
    auto* close = new AppIconButton(QStringLiteral("x"), [this, i] {
      if (!_session) return;
      _session->close(i);
      if (_session->tabs().empty() && _onClose) _onClose();
    }, QStringLiteral("Закрыть вкладку"));
    close->setObjectName(QStringLiteral("browser-tab-close-") + QString::number(i));
    close->setSquareSize(14);
    close->setTapSize(20, 20);
    line->addWidget(label, 1, Qt::AlignVCenter);
    line->addWidget(close);
    _tabsLayout->addWidget(chip);
  }
  _tabsLayout->addStretch(1);
}

void BrowserView::_updateToolbar() {
  const BrowserTab* tab = _session ? _session->tab() : nullptr;
  const BrowserValue v = tab ? tab->value() : BrowserValue{};
  BrowserEngine* engine = tab ? tab->engine : nullptr;
  _back->setOnPressed(v.canBack ? std::function<void()>([this] {
    if (_session && _session->tab()) _session->tab()->engine->back();
  }) : std::function<void()>());
  _forward->setOnPressed(v.canForward ? std::function<void()>([this] {
    if (_session && _session->tab()) _session->tab()->engine->forward();
  }) : std::function<void()>());
  _reload->setIcon(v.loading ? QStringLiteral("x") : QStringLiteral("rotate-cw"));
  _reload->setTooltip(v.loading ? QStringLiteral("Остановить") : QStringLiteral("Обновить"));
  _reload->setOnPressed(engine ? std::function<void()>([this, loading = v.loading] {
    if (!_session || !_session->tab()) return;
    if (loading) _session->tab()->engine->stop();
    else _session->tab()->engine->reload();
  }) : std::function<void()>());
  _lock->setName(v.url.startsWith(QLatin1String("https")) ? QStringLiteral("lock") : QStringLiteral("globe"));
  _askPage->setVisible(canAsk());
  _askPage->setOnPressed(engine && !_asking ? std::function<void()>([this] {
    platform::outliving([&] { return askPage(); });
  })
                                            : std::function<void()>());
  _external->setOnPressed(engine ? std::function<void()>([this] { _askWhereToOpen(); }) : std::function<void()>());
  _progress->setVisible(v.loading);
  _noteLabel->setVisible(_note.has_value());
  _noteLabel->setText(_note.value_or(QString()));
  _askSelection->setBusy(_asking);
}

void BrowserView::_askWhereToOpen() {
    std::weak_ptr<bool> alive = _alive;
    platform::outlivingCall([](BrowserView* self, std::weak_ptr<bool> alive) -> QCoro::Task<> {
        auto asking = self->menu ? self->menu(self->_external, self->menuAddress())
                                 : popupMenu(self->_external, self->menuAddress());
        const std::optional<QString> choice = co_await std::move(asking);
        if (!alive.lock() || !choice) co_return;
        self->openIn(*choice);
      }, this, alive);
}

void BrowserView::_placePage() {
  const BrowserTab* tab = _session ? _session->tab() : nullptr;
  QWidget* want = tab ? tab->engine->view() : nullptr;
  if (_shownEngineView && _shownEngineView != want) _shownEngineView->hide();
  const QRect area = _page->rect();
  _hint->setVisible(!want);
  _hint->setGeometry(area.adjusted(16, 0, -16, 0));
  if (want) {
    if (want->parentWidget() != _page) {
      keepStateWhenRemade(window());
      want->setParent(_page);
    }
    want->setGeometry(area);
    want->show();
    want->lower();
  }
  _shownEngineView = want;
  const BrowserValue v = tab ? tab->value() : BrowserValue{};
  if (tab && v.error) {
    _errorTitle->setText(*v.error);
    const QString reason = v.errorReason.value_or(QString());
    _errorReason->setText(reason);
    _errorReason->setVisible(!reason.isEmpty());
    const QString failed = !v.errorUrl.value_or(QString()).isEmpty() ? *v.errorUrl : v.url;
    _errorUrl->setText(failed);
    _errorUrl->setVisible(!failed.isEmpty());
    const int w = std::min(area.width() - 32, 460);
    _errorCard->setFixedWidth(std::max(120, w));
    // The height its wrapped lines take at that width (adjustSize would
    // measure them at the width of their hint and cut the reason short).
    _errorCard->resize(_errorCard->width(), _errorCard->heightForWidth(_errorCard->width()));
    _errorCard->move((area.width() - _errorCard->width()) / 2, std::max(16, area.height() / 4));
    _errorCard->show();
    _errorCard->raise();
  } else {
    _errorCard->hide();
  }
  const bool floating = tab && canAsk() && !_selection.isEmpty();
  _askSelection->setVisible(floating);
  if (floating) {
    const QSize s = _askSelection->sizeHint();
    _askSelection->setGeometry((area.width() - s.width()) / 2, area.height() - 16 - s.height(), s.width(), s.height());
    _askSelection->raise();
  }
}

bool BrowserView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonRelease && watched->property("tabIndex").isValid()) {
    if (_session) _session->select(watched->property("tabIndex").toInt());
    return true;
  }
  if (watched == _page && event->type() == QEvent::Resize) _placePage();
  if (watched == _address && event->type() == QEvent::FocusIn)
    QTimer::singleShot(0, _address, [field = _address] { field->selectAll(); });
  return QWidget::eventFilter(watched, event);
}

void BrowserView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _placePage();
}

void BrowserView::submit() {
  const QString text = _address->text();
  if (_session && _session->go(text)) {
    _note.reset();
    _address->clearFocus();
  } else {
    _note = (!normalizeAddress(text) && !jsTrim(text).isEmpty()) ? QStringLiteral("Только http и https")
                                                                  : QStringLiteral("Не открылось");
  }
  _updateToolbar();
}

void BrowserView::newTab() {
  if (!_session) return;
  if (int(_session->tabs().size()) < kMaxTabs) {
    _session->open(QString::fromLatin1(kStartPage));
    _note.reset();
  } else {
    _note = QStringLiteral("Открыто пять вкладок — закройте лишнюю");
  }
  _updateToolbar();
}

QString BrowserView::menuAddress() const {
  const BrowserTab* tab = _session ? _session->tab() : nullptr;
  if (!tab) return {};
  const BrowserValue& v = tab->value();
  if (v.error && v.errorUrl) return *v.errorUrl;
  return v.url;
}

void BrowserView::openIn(const QString& choice) {
  const QString address = menuAddress();
  if (choice == QLatin1String("copy")) {
    if (address.isEmpty()) return;
    QApplication::clipboard()->setText(address);
    _say(QStringLiteral("Скопировано"), {});
    return;
  }
  const ExternalBrowser b = choice == QLatin1String("chrome")   ? ExternalBrowser::chrome
                            : choice == QLatin1String("yandex") ? ExternalBrowser::yandex
                                                                : ExternalBrowser::system;
  if (!openExternal(address, b, _launcher())) _say(QStringLiteral("Не открылось"), FailureKind::other);
}

Launcher BrowserView::_launcher() const {
  Launcher launcher;
  launcher.desktop = &_state.desktop();
  return launcher;
}

QCoro::Task<> BrowserView::pollSelection() {
  std::weak_ptr<bool> alive = _alive;
  const BrowserTab* tab = _session ? _session->tab() : nullptr;
  if (!tab || !canAsk() || tab->value().loading) co_return;
  QPointer<BrowserEngine> engine = tab->engine;
  auto reading = readSelection(engine);
  const QString text = co_await std::move(reading);
  if (!alive.lock() || !_session) co_return;
  const BrowserTab* now = _session->tab();
  if (!now || now->engine != engine.data() || text == _selection) co_return;
  _selection = text;
  _placePage();
}

QCoro::Task<> BrowserView::askPage() {
  std::weak_ptr<bool> alive = _alive;
  const BrowserTab* tab = _session ? _session->tab() : nullptr;
  if (!tab || _asking) co_return;
  _asking = true;
  _updateToolbar();
  auto reading = readPage(QPointer<BrowserEngine>(tab->engine));
  const std::optional<PageText> page = co_await std::move(reading);
  if (!alive.lock()) co_return;
  _asking = false;
  _updateToolbar();
  if (!page) {
    _say(QStringLiteral("Не удалось прочитать страницу — дождитесь загрузки"), FailureKind::other);
    co_return;
  }
  _state.insertText(askPageTemplate(*page));
  if (_onAsked) _onAsked();
}

QCoro::Task<> BrowserView::askSelection() {
  std::weak_ptr<bool> alive = _alive;
  const BrowserTab* tab = _session ? _session->tab() : nullptr;
  if (!tab || _asking) co_return;
  _asking = true;
  _updateToolbar();
  auto reading = readPage(QPointer<BrowserEngine>(tab->engine));
  const std::optional<PageText> page = co_await std::move(reading);
  if (!alive.lock()) co_return;
  const QString kept = _selection;
  _asking = false;
  _selection.clear();
  _updateToolbar();
  _placePage();
  const QString text = !page ? QString() : page->selection.isEmpty() ? kept : page->selection;
  if (text.isEmpty()) {
    _say(QStringLiteral("Не удалось прочитать выделенное"), FailureKind::other);
    co_return;
  }
  _state.insertText(askSelectionTemplate(*page, text));
  if (_onAsked) _onAsked();
}

}  // namespace browser

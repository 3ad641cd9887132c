#include "integrations/integrations_page.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "api/api.h"
#include "api/api_error.h"
#include "api/tools_texts.h"
#include "codehost/code_host_kit.h"
#include "codehost/github_settings_page.h"
#include "codehost/gitlab_pages.h"
#include "integrations/integrations_card.h"
#include "integrations/integrations_models.h"
#include "settings/settings_integrations.h"
#include "state/app_state.h"
#include "settings/tools_kit.h"
#include "settings_kit/page_stack.h"
#include "state/page_cache.h"
#include "ui/kit/badge.h"
#include "ui/kit/brand_logo.h"
#include "ui/kit/buttons.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace integrations {

namespace {

const QString kCatalogue = QStringLiteral("/v1/integrations");
const QString kOldServer = QStringLiteral("Эта версия сервера не знает инструментов. Обновите сервер");

struct CardStyle {
  int minHeight = 96;
  int padding = 12;
  qreal radius = 12;
  int gap = 10;
  int mark = 26;
  qreal markIcon = 15;
  qreal markRadius = 8;
  qreal soonOpacity = 0.6;
};
constexpr CardStyle kCard;

struct GridStyle {
  int wideFrom = 520;
  int gap = 10;
};
constexpr GridStyle kGrid;

// The rounded tile of a service's line icon.
class MarkTile : public QWidget {
 public:
  MarkTile(const QString& icon, QWidget* parent) : QWidget(parent) {
    setFixedSize(kCard.mark, kCard.mark);
    auto* glyph = new LucideIcon(icon, kCard.markIcon, this);
    glyph->setColor(AppTokens::of(this).text2);
    const int at = int((kCard.mark - kCard.markIcon) / 2);
    glyph->setGeometry(at, at, int(kCard.markIcon), int(kCard.markIcon));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(AppTokens::of(this).fill);
    p.drawRoundedRect(QRectF(rect()), kCard.markRadius, kCard.markRadius);
  }
};

}  // namespace

StatusLabel integrationStatus(const QString& status) {
  using settings::Tone;
  if (status == QLatin1String("connected")) return {QStringLiteral("Подключено"), Tone::ok};
  if (status == QLatin1String("needs_key")) return {QStringLiteral("Нужен ключ"), Tone::warn};
  if (status == QLatin1String("waiting")) return {QStringLiteral("Ждём Start"), Tone::warn};
  if (status == QLatin1String("reauth")) return {QStringLiteral("Подключить снова"), Tone::danger};
  if (status == QLatin1String("off")) return {QStringLiteral("Выключено"), Tone::neutral};
  if (status == QLatin1String("unconfigured")) return {QStringLiteral("Не настроено на сервере"), Tone::neutral};
  if (status == QLatin1String("soon")) return {QStringLiteral("Скоро"), Tone::neutral};
  return {QStringLiteral("Не подключено"), Tone::neutral};
}

GridShape gridShape(int width) {
  const int columns = width >= kGrid.wideFrom ? 3 : 2;
  const int card = std::max(0, (width - kGrid.gap * (columns - 1)) / columns);
  return {columns, card};
}

IntegrationCard::IntegrationCard(const Json& item, std::function<void()> open, QWidget* parent) : Pressable(parent) {
  const AppTokens& t = AppTokens::of(this);
  const QString id = jsonMemberText(item, "id");
  const QString title = jsonMemberText(item, "title");
  const QString status = jsonMemberText(item, "status");
  const StatusLabel shown = integrationStatus(status);
  setObjectName(QStringLiteral("integration-") + id);
  setRadius(kCard.radius);
  setSemanticLabel(title + QStringLiteral(", ") + shown.label);
  setOnTap(open);
  _column = new QVBoxLayout(this);
  _column->setContentsMargins(kCard.padding, kCard.padding, kCard.padding, kCard.padding);
  _column->setSpacing(0);
  auto* head = new QHBoxLayout;
  head->setSpacing(kCard.gap);
  if (id == QLatin1String("telegram"))
    head->addWidget(new BrandLogo(Brand::telegram, kCard.mark, this));
  else
    head->addWidget(new MarkTile(settings::serviceIcon(jsonMemberText(item, "icon")), this));
  head->addWidget(new KitLabel(title, AppText::weight(AppText::label(), 600), t.text, 1, this), 1);
  _column->addLayout(head);
  const QString subtitle = jsonMemberText(item, "subtitle");
  if (!subtitle.isEmpty()) _column->addWidget(new KitLabel(subtitle, AppText::caption(), t.text3, 2, this));
  _column->addSpacing(kCard.gap);
  QWidget* state = nullptr;
  if (status == QLatin1String("not_connected")) {
    auto* b = new AppButton(QStringLiteral("Подключить"), open, AppButtonKind::secondary, AppButtonSize::sm, this);
    state = b;
  } else if (status == QLatin1String("soon")) {
    BadgeOptions o;
    o.outline = true;
    o.compact = true;
    state = new AppBadge(QStringLiteral("Скоро"), o, this);
  } else {
    state = new settings::StatusPill(shown.label, shown.tone, true, this);
  }
  _column->addWidget(state, 0, Qt::AlignLeft);
  _column->addStretch(1);
  if (status == QLatin1String("soon")) {
    auto* dim = new QGraphicsOpacityEffect(this);
    dim->setOpacity(kCard.soonOpacity);
    setGraphicsEffect(dim);
  }
}

int IntegrationCard::heightForWidth(int width) const {
  return std::max(kCard.minHeight, _column->heightForWidth(width));
}

QSize IntegrationCard::sizeHint() const { return QSize(200, heightForWidth(200)); }

void IntegrationCard::paintContent(QPainter& p) {
  const AppTokens& t = AppTokens::of(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(t.divider, 1));
  p.setBrush(t.card);
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCard.radius, kCard.radius);
}

IntegrationGrid::IntegrationGrid(QList<QWidget*> cards, QWidget* parent) : QWidget(parent), _cards(std::move(cards)) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  for (QWidget* c : _cards) c->setParent(this);
}

int IntegrationGrid::_flow(int width, bool place) const {
  const GridShape shape = gridShape(width);
  int y = 0;
  for (int start = 0; start < _cards.size(); start += shape.columns) {
    int rowHeight = 0;
    const int end = std::min<int>(_cards.size(), start + shape.columns);
    for (int i = start; i < end; ++i) rowHeight = std::max(rowHeight, _cards[i]->heightForWidth(shape.cardWidth));
    if (place)
      for (int i = start; i < end; ++i)
        _cards[i]->setGeometry((i - start) * (shape.cardWidth + kGrid.gap), y, shape.cardWidth, rowHeight);
    y += rowHeight + (end < _cards.size() ? kGrid.gap : 0);
  }
  return y;
}

int IntegrationGrid::heightForWidth(int width) const {
  if (width != _measuredWidth) {
    _measuredHeight = _flow(width, false);
    _measuredWidth = width;
  }
  return _measuredHeight;
}
QSize IntegrationGrid::sizeHint() const { return QSize(560, heightForWidth(560)); }
void IntegrationGrid::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _flow(width(), true);
}

IntegrationsPage::IntegrationsPage(AppState* state, QWidget* parent) : QWidget(parent), _state(state), _session(state) {
  setObjectName(QStringLiteral("integrations-page"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* body = new settings::PageBody({}, this);
  outer->addWidget(body);
  body->add(new settings::PageHead(QStringLiteral("Интеграции"),
                                   QStringLiteral("Почта, календарь, Telegram, браузер и документы. Отправка писем и "
                                                  "создание событий — всегда с вашим подтверждением."),
                                   nullptr, body));
  body->add(new ModelAccessGroup(_state.data(), body));
  auto* holder = new QWidget(body);
  _content = new QVBoxLayout(holder);
  _content->setContentsMargins(0, 0, 0, 0);
  body->add(holder);
  body->column()->addStretch(1);
  if (auto api = _session.api()) {
    const std::optional<Json> kept = PageCache::peek(api.get(), kCatalogue);
    if (kept && kept->is_object()) _catalogue = *kept;
  }
  _rebuild();
  _load();
}

void IntegrationsPage::_load() {
  std::shared_ptr<Api> api = _session.api();
  if (!api) return;
  _tasks.start([self = QPointer(this), api]() -> QCoro::Task<> {
    try {
      Json answer = co_await PageCache::get(api.get(), kCatalogue);
      if (!self) co_return;
      if (!answer.is_object()) throw FormatError("integrations");
      self->_catalogue = std::move(answer);
      self->_loadError.reset();
      self->_oldServer = false;
    } catch (...) {
      if (!self) co_return;
      if (self->_catalogue.is_object()) co_return;
      const std::exception_ptr error = std::current_exception();
      bool notFound = false;
      try {
        std::rethrow_exception(error);
      } catch (const ApiError& e) {
        notFound = e.status == 404;
      } catch (...) {
        // Any other failure reads as a load error.
        notFound = false;
      }
      self->_oldServer = notFound;
      self->_loadError = notFound ? kOldServer : QStringLiteral("Не загрузилось. ") + toolsError(error);
    }
    self->_rebuild();
  });
}

void IntegrationsPage::_rebuild() {
  if (_shown) {
    _shown->hide();
    _shown->deleteLater();
  }
  const AppTokens& t = AppTokens::of(this);
  auto* box = new QWidget(_content->parentWidget());
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  if (!_catalogue.is_object() && _oldServer) {
    auto* note = new KitLabel(kOldServer, AppText::body(), t.text3, 0, box);
    note->setObjectName(QStringLiteral("integrations-old-server"));
    column->addWidget(note);
    if (_state)
      column->addWidget(new settings::RemindersPage(_state.data(), settings::RemPart::integrations, box));
  } else if (!_catalogue.is_object() && _loadError) {
    column->addWidget(new settings::LoadError(*_loadError, [this] { _load(); }, box));
  } else if (!_catalogue.is_object()) {
    column->addWidget(new settings::ListSkeleton(5, box));
  } else {
    if (jsonPresent(_catalogue, "configured") && _catalogue["configured"].is_boolean() &&
        !_catalogue["configured"].get<bool>()) {
      auto* caption = new KitLabel(QStringLiteral("Google на сервере не настроен — Почта, Календарь и Документы пока "
                                                  "недоступны."),
                                   AppText::caption(), t.text3, 0, box);
      caption->setObjectName(QStringLiteral("integrations-unconfigured"));
      column->addWidget(caption);
    }
    const Json* categories = jsonFind(_catalogue, "categories");
    if (categories && categories->is_array()) {
      for (const Json& category : *categories) {
        if (!category.is_object()) continue;
        column->addWidget(appSectionTitle(jsonMemberText(category, "title"), box));
        QList<QWidget*> cards;
        const Json* items = jsonFind(category, "items");
        if (items && items->is_array())
          for (const Json& item : *items) {
            if (!item.is_object()) continue;
            cards.append(new IntegrationCard(item, [this, item] { open(item); }));
          }
        auto* inset = new QWidget(box);
        auto* row = new QVBoxLayout(inset);
        row->setContentsMargins(16, 0, 16, 0);
        row->addWidget(new IntegrationGrid(cards, inset));
        column->addWidget(inset);
      }
    }
    column->addSpacing(16);
  }
  _content->addWidget(box);
  _shown = box;
}

void IntegrationsPage::open(const Json& item) {
  const QString id = jsonMemberText(item, "id");
  if (jsonMemberText(item, "status") == QLatin1String("soon")) {
    _session.say(QStringLiteral("Это появится позже"));
    return;
  }
  QWidget* page = nullptr;
  if (id == QLatin1String("github"))
    page = new codehost::GithubSettingsPage(_session);
  else if (id == QLatin1String("gitlab"))
    page = new codehost::GitlabSettingsPage(_session);
  else if (!(page = ownServicePage(_state.data(), id)))
    page = new IntegrationPage(_session, id, jsonMemberText(item, "title"));
  _opened = page;
  codehost::pushPage(this, page);
  _tasks.start([self = QPointer(this), page]() -> QCoro::Task<> {
    co_await settings::untilPopped(page);
    if (self) self->_load();
  });
}

}  // namespace integrations

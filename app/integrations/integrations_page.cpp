#include "integrations/integrations_page.h"

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <cmath>

#include "api/api.h"
#include "api/api_error.h"
#include "api/tools_texts.h"
#include "codehost/code_host_kit.h"
#include "codehost/github_settings_page.h"
#include "codehost/gitlab_pages.h"
#include "core/failure_kind.h"
#include "integrations/integrations_card.h"
#include "integrations/integrations_legacy.h"
#include "integrations/integrations_models.h"
#include "settings/tools_kit.h"
#include "settings_kit/page_stack.h"
#include "state/page_cache.h"
#include "ui/kit/badge.h"
#include "ui/kit/brand_logo.h"
#include "ui/kit/buttons.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/lucide.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_text_scale.h"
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
  static TextStyle title() { return AppText::weight(AppText::label(), 600); }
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
  const QString id = jsonMemberText(item, "id");
  const QString status = jsonMemberText(item, "status");
  const StatusLabel shown = integrationStatus(status);
  _title = jsonMemberText(item, "title");
  _subtitle = jsonMemberText(item, "subtitle");
  setObjectName(QStringLiteral("integration-") + id);
  setRadius(kCard.radius);
  setSemanticLabel(_title + QStringLiteral(", ") + shown.label);
  setOnTap(open);
  if (id == QLatin1String("telegram"))
    _mark = new BrandLogo(Brand::telegram, kCard.mark, this);
  else
    _mark = new MarkTile(settings::serviceIcon(jsonMemberText(item, "icon")), this);
  if (status == QLatin1String("not_connected")) {
    _state = new AppButton(QStringLiteral("Подключить"), open, AppButtonKind::secondary, AppButtonSize::sm, this);
  } else if (status == QLatin1String("soon")) {
    BadgeOptions o;
    o.outline = true;
    o.compact = true;
    _state = new AppBadge(QStringLiteral("Скоро"), o, this);
  } else {
    _state = new settings::StatusPill(shown.label, shown.tone, true, this);
  }
  if (status == QLatin1String("soon")) {
    auto* dim = new QGraphicsOpacityEffect(this);
    dim->setOpacity(kCard.soonOpacity);
    setGraphicsEffect(dim);
  }
}

const IntegrationCard::Metrics& IntegrationCard::_metrics() const {
  const qreal scale = AppTextScale::of(this);
  if (_m.scale == scale) return _m;
  _m.scale = scale;
  _m.titleHeight = int(std::ceil(lineHeightOf(AppTextScale::apply(kCard.title(), scale))));
  _m.headHeight = std::max(kCard.mark, _m.titleHeight);
  const TextStyle caption = AppTextScale::apply(AppText::caption(), scale);
  _m.subtitleLine = int(std::ceil(lineHeightOf(caption)));
  if (!_subtitle.isEmpty()) {
    const LaidText one = layText(_subtitle, caption, 1e6, 2);
    _m.subtitleTwo = one.lines.size() > 1;
    _m.subtitleFits = one.widths.value(0);
  }
  _m.state = _state->sizeHint();
  return _m;
}

int IntegrationCard::subtitleLines(int width) const {
  if (_subtitle.isEmpty()) return 0;
  const Metrics& m = _metrics();
  const int inner = std::max(width - 2 * kCard.padding, 0);
  return m.subtitleTwo || inner < m.subtitleFits ? 2 : 1;
}

int IntegrationCard::heightForWidth(int width) const {
  const Metrics& m = _metrics();
  const int content = 2 * kCard.padding + m.headHeight + subtitleLines(width) * m.subtitleLine + kCard.gap + m.state.height();
  return std::max(kCard.minHeight, content);
}

QSize IntegrationCard::sizeHint() const { return QSize(200, heightForWidth(200)); }

void IntegrationCard::_place() {
  const Metrics& m = _metrics();
  const int inner = std::max(width() - 2 * kCard.padding, 0);
  const QRect mark(kCard.padding, kCard.padding + (m.headHeight - kCard.mark) / 2, kCard.mark, kCard.mark);
  if (_mark->geometry() != mark) _mark->setGeometry(mark);
  const int y = kCard.padding + m.headHeight + subtitleLines(width()) * m.subtitleLine + kCard.gap;
  const QRect state(kCard.padding, y, std::min(m.state.width(), inner), m.state.height());
  if (_state->geometry() != state) _state->setGeometry(state);
}

void IntegrationCard::resizeEvent(QResizeEvent* event) {
  Pressable::resizeEvent(event);
  _place();
}

bool IntegrationCard::event(QEvent* event) {
  if (event->type() == QEvent::LayoutRequest) {
    _m.scale = 0;
    _place();
    updateGeometry();
  }
  return Pressable::event(event);
}

void IntegrationCard::paintContent(QPainter& p) {
  const AppTokens& t = AppTokens::of(this);
  drawRoundedBox(p, rect(), 0.5, kCard.radius, QPen(t.divider, 1), t.card);
}

void IntegrationCard::paintEvent(QPaintEvent* event) {
  Pressable::paintEvent(event);
  // The texts, like the parts, stay out of the press scale.
  const AppTokens& t = AppTokens::of(this);
  const Metrics& m = _metrics();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const int inner = std::max(width() - 2 * kCard.padding, 0);
  const int left = kCard.padding + kCard.mark + kCard.gap;
  const QRect title(left, kCard.padding, std::max(inner - kCard.mark - kCard.gap, 0), m.headHeight);
  const TextStyle titleStyle = AppTextScale::apply(kCard.title(), m.scale);
  drawText(p, layText(_title, titleStyle, title.width(), 1), title, Qt::AlignLeft, t.text);
  if (const int lines = subtitleLines(width())) {
    const QRect sub(kCard.padding, kCard.padding + m.headHeight, inner, lines * m.subtitleLine);
    drawText(p, layText(_subtitle, AppTextScale::apply(AppText::caption(), m.scale), sub.width(), lines), sub,
             Qt::AlignLeft, t.text3);
  }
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

bool IntegrationGrid::event(QEvent* event) {
  if (event->type() == QEvent::LayoutRequest) {
    _measuredWidth = -1;
    _flow(width(), true);
    updateGeometry();
  }
  return QWidget::event(event);
}

IntegrationsPage::IntegrationsPage(IntegrationsFace face, QWidget* parent)
    : QWidget(parent), _face(std::move(face)), _session(_face) {
  setObjectName(QStringLiteral("integrations-page"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* body = new settings::PageBody({}, this);
  outer->addWidget(body);
  body->add(new settings::PageHead(QStringLiteral("Интеграции"),
                                   QStringLiteral("Почта, календарь, Telegram, браузер и документы. Отправка писем и "
                                                  "создание событий — всегда с вашим подтверждением."),
                                   nullptr, body));
  body->add(new ModelAccessGroup(_face, body));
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
      self->_loadError =
          notFound ? kOldServer : failureLine(FailureKind::loadFailed, toolsError(error));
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
    if (_session) column->addWidget(new settings::LegacyIntegrations(_session, box));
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
  else if (!(page = ownServicePage(_session, id)))
    page = new IntegrationPage(_session, id, jsonMemberText(item, "title"));
  _opened = page;
  codehost::pushPage(this, page);
  _tasks.start([self = QPointer(this), page]() -> QCoro::Task<> {
    co_await settings::untilPopped(page);
    if (self) self->_load();
  });
}

}  // namespace integrations

#include "grid/grid_view.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QScrollArea>
#include <QTextEdit>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cmath>

#include "api/api.h"
#include "api/api_error.h"
#include "api/rich_api.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "core/json.h"
#include "core/ru_plural.h"
#include "platform/async.h"
#include "platform/outliving.h"
#include "reply/data_grid.h"
#include "reply/reply_registry.h"
#include "reply/rich_elements.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_tokens.h"

VELMORA_LOG_AREA("velmora.grid")

namespace grid {

namespace {

constexpr int kWidthRows = 400;
constexpr int kSheetRows = 5000;
constexpr int kSheetCells = 50;
constexpr int kSheetChars = 2000;

TextStyle withHeight(TextStyle s, double height) {
  s.height = height;
  return s;
}

TextStyle bold(const TextStyle& s) { return AppText::weight(s, 600); }

qreal fontSize(const TextStyle& s) { return s.size > 0 ? s.size : 14; }

QString elide(const QString& text, const QFont& font, qreal width) {
  return QFontMetricsF(font).elidedText(text, Qt::ElideRight, std::max<qreal>(width, 0));
}

const char* const kNarrowTool = "grid-export";

}  // namespace

// ---- The view ----

DataGridView::DataGridView(feed::RichBlockContext env, rich::ReplyTable table, QString caption,
                           std::function<void()> onClose, QWidget* parent)
    : QWidget(parent),
      _env(std::move(env)),
      _model(table.rows),
      _caption(std::move(caption)),
      _onClose(std::move(onClose)) {
  setObjectName(QStringLiteral("data-grid"));
  _idx = _model.visible();
  _cell = withHeight(rich::richBody(), 1.35);
  _rowH = fontSize(_cell) * _cell.height.value_or(1.35) + 20;
  // Widths: header and the first rows, and the totals of number columns.
  const std::vector<int> all = _model.visible();
  const qreal f = fontSize(_cell);
  for (int c = 0; c < _model.columnCount(); ++c) {
    qsizetype d = _model.header()[c].size() + 3;
    for (int r = 0; r < std::min<int>(int(_model.body().size()), kWidthRows); ++r)
      d = std::max(d, _model.body()[std::size_t(r)][c].size());
    if (_model.columns()[std::size_t(c)].kind == GridKind::number) {
      for (bool avg : {false, true})
        if (const auto t = _model.total(all, c, avg)) d = std::max(d, _model.format(c, *t).size() + 4);
    }
    _w.push_back(std::clamp(f * 0.56 * qreal(d) + 24 + 4, 72.0, 280.0));
  }

  const AppTokens& t = AppTokens::of(this);
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  auto* head = new QWidget(this);
  auto* headRow = new QHBoxLayout(head);
  headRow->setContentsMargins(16, 12, 8, 8);
  headRow->setSpacing(10);
  auto* icon = new QWidget(head);
  icon->setFixedSize(18, 18);
  icon->setObjectName(QStringLiteral("grid-title-icon"));
  headRow->addWidget(icon, 0, Qt::AlignTop);
  auto* titles = new QVBoxLayout();
  titles->setSpacing(2);
  _title = new KitLabel(titleText(), rich::richTitle(), t.text, 1, head);
  _title->setObjectName(QStringLiteral("grid-title"));
  titles->addWidget(_title);
  const QString cap = jsTrim(_caption);
  if (!cap.isEmpty()) {
    _captionLabel = new KitLabel(cap, rich::richCaption(), t.text3, 1, head);
    titles->addWidget(_captionLabel);
  }
  headRow->addLayout(titles, 1);
  auto* close = new AppIconButton(QStringLiteral("x"), [this] {
    if (_onClose) _onClose();
  }, QStringLiteral("Закрыть"), head);
  close->setObjectName(QStringLiteral("grid-close"));
  headRow->addWidget(close, 0, Qt::AlignTop);
  root->addWidget(head);

  auto* searchBox = new QWidget(this);
  auto* searchRow = new QHBoxLayout(searchBox);
  searchRow->setContentsMargins(16, 4, 16, 4);
  _search = new AppSearchField(QStringLiteral("Найти в таблице"), [this](const QString&) { refresh(); }, false, searchBox);
  _search->setObjectName(QStringLiteral("grid-search"));
  searchRow->addWidget(_search);
  root->addWidget(searchBox);

  auto* toolScroll = new QScrollArea(this);
  toolScroll->setFrameShape(QFrame::NoFrame);
  toolScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  toolScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  toolScroll->setWidgetResizable(true);
  toolScroll->setFixedHeight(44);
  QPalette surface = toolScroll->palette();
  surface.setColor(QPalette::Window, t.card);
  toolScroll->setPalette(surface);
  toolScroll->viewport()->setPalette(surface);
  _tools = new QWidget(toolScroll);
  auto* toolRow = new QHBoxLayout(_tools);
  toolRow->setContentsMargins(12, 4, 12, 4);
  toolRow->setSpacing(4);
  _tools->setPalette(surface);
  toolScroll->setWidget(_tools);
  root->addWidget(toolScroll);

  auto* divider = new QWidget(this);
  divider->setFixedHeight(1);
  divider->setAutoFillBackground(true);
  QPalette pal = divider->palette();
  pal.setColor(QPalette::Window, t.divider);
  divider->setPalette(pal);
  root->addWidget(divider);

  _grid = new GridTable(this);
  root->addWidget(_grid, 1);
  _empty = new QWidget(this);
  auto* emptyCol = new QVBoxLayout(_empty);
  emptyCol->addStretch(1);
  auto* nothing = new KitLabel(QStringLiteral("Ничего не найдено"), rich::richBody(), t.text2, 1, _empty);
  nothing->setAlignment(Qt::AlignHCenter);
  emptyCol->addWidget(nothing);
  auto* reset = new AppButton(QStringLiteral("Сбросить поиск"), [this] {
    _search->lineEdit()->clear();
    refresh();
  }, AppButtonKind::text, AppButtonSize::sm, _empty);
  reset->setObjectName(QStringLiteral("grid-reset"));
  emptyCol->addWidget(reset, 0, Qt::AlignHCenter);
  emptyCol->addStretch(1);
  root->addWidget(_empty, 1);

  auto* bottom = new QWidget(this);
  bottom->setObjectName(QStringLiteral("grid-bottom"));
  auto* bottomRow = new QHBoxLayout(bottom);
  bottomRow->setContentsMargins(16, 8, 16, 8);
  _count = new KitLabel(countText(), AppText::tnum(rich::richCaption()), t.text3, 1, bottom);
  _count->setObjectName(QStringLiteral("grid-count"));
  bottomRow->addWidget(_count, 1);
  if (_model.hasNumbers()) {
    _switch = new AppSegmented({{QVariant(1), QStringLiteral("Сумма"), {}}, {QVariant(2), QStringLiteral("Среднее"), {}}},
                               QVariant(showsAverage() ? 2 : 1),
                               [this](const QVariant& v) { setTotals(v.toInt() == 2 ? Totals::avg : Totals::sum); },
                               bottom);
    _switch->setObjectName(QStringLiteral("grid-totals"));
    _switch->setFixedWidth(188);
    bottomRow->addWidget(_switch);
  }
  root->addWidget(bottom);
  _rebuildTools();
  _sync();
}

DataGridView::~DataGridView() = default;

QString DataGridView::titleText() const {
  const qint64 n = qint64(_model.body().size());
  return QStringLiteral("Таблица · ") + ruCount(n, QStringLiteral("строка"), QStringLiteral("строки"), QStringLiteral("строк"));
}

QString DataGridView::countText() const {
  return QStringLiteral("Показано %1 из %2").arg(_idx.size()).arg(_model.body().size());
}

bool DataGridView::averages(int col) const {
  if (_totals == Totals::avg) return true;
  if (_totals == Totals::sum) return false;
  return col >= 0 && col < _model.columnCount() && _model.columns()[std::size_t(col)].percent;
}

bool DataGridView::showsAverage() const {
  if (_totals != Totals::automatic) return _totals == Totals::avg;
  bool anyPercent = false, allPercent = true;
  for (const GridCol& c : _model.columns()) {
    if (c.kind != GridKind::number) continue;
    anyPercent = anyPercent || c.percent;
    allPercent = allPercent && c.percent;
  }
  return anyPercent && allPercent;
}

QString DataGridView::footText(int col) const {
  if (col < 0 || col >= _model.columnCount()) return {};
  if (_model.columns()[std::size_t(col)].kind != GridKind::number) return col == 0 ? QStringLiteral("Итого") : QString();
  const auto t = _model.total(_idx, col, averages(col));
  if (!t) return {};
  return (averages(col) ? QStringLiteral("ср. ") : QStringLiteral("Σ ")) + _model.format(col, *t);
}

std::vector<qreal> DataGridView::widthsFor(qreal width) const {
  std::vector<qreal> w = _w;
  if (w.size() > 1) {
    qreal others = 0;
    for (std::size_t i = 1; i < w.size(); ++i) others += w[i];
    const qreal free = width - w[0] - others;
    if (free > 0)
      for (std::size_t i = 1; i < w.size(); ++i) w[i] += free / qreal(w.size() - 1);
  }
  return w;
}

QString DataGridView::headIcon(int col) const {
  if (_sortCol != col) return QStringLiteral("chevrons-up-down");
  return _asc ? QStringLiteral("arrow-up") : QStringLiteral("arrow-down");
}

QString DataGridView::headLabel(int col) const {
  QString label = _model.header()[col] + QStringLiteral(", сортировка");
  if (_sortCol == col) label += _asc ? QStringLiteral(": по возрастанию") : QStringLiteral(": по убыванию");
  return label;
}

bool DataGridView::cut(const QString& text, const TextStyle& style, qreal width) const {
  const qreal f = fontSize(style), u = width - 24;
  if (text.isEmpty()) return false;
  if (f * 0.5 * qreal(text.size()) < 0.8 * u) return false;
  return QFontMetricsF(style.font()).horizontalAdvance(text) > u;
}

void DataGridView::tapHeader(int col) {
  if (_sortCol != col) {
    _sortCol = col;
    _asc = true;
  } else if (_asc) {
    _asc = false;
  } else {
    _sortCol.reset();
    _asc = true;
  }
  refresh();
}

void DataGridView::setTotals(Totals totals) {
  _totals = totals;
  _sync();
}

void DataGridView::refresh() {
  _idx = _model.visible(_search->lineEdit()->text(), _sortCol, _asc);
  _sync();
}

void DataGridView::_sync() {
  _count->setText(countText());
  _grid->setVisible(!_idx.empty());
  _empty->setVisible(_idx.empty());
  _grid->scrollTo(_grid->scrollY(), _grid->scrollX());
  _grid->update();
  for (const auto& [key, button] : _toolButtons) {
    const bool busy = (key == u"grid-excel" && _busy == u"excel") || (key == u"grid-gsheet" && _busy == u"sheet") ||
                      (key == QLatin1String(kNarrowTool) && _busy);
    button->setBusy(busy);
  }
}

AppButton* DataGridView::tool(const QString& key) const {
  for (const auto& [k, button] : _toolButtons)
    if (k == key) return button;
  return nullptr;
}

void DataGridView::_rebuildTools() {
  const bool wide = !window() || window() == this ? width() == 0 || width() >= kGridWideTools
                                                   : window()->width() >= kGridWideTools;
  if (!_toolButtons.empty() && wide == _wideTools) return;
  _wideTools = wide;
  for (auto& [key, button] : _toolButtons) button->deleteLater();
  _toolButtons.clear();
  auto* row = static_cast<QHBoxLayout*>(_tools->layout());
  while (row->count() > 0) delete row->takeAt(0);
  QPointer<DataGridView> self(this);
  auto add = [&](const char* key, const char* label, const char* icon, std::function<void()> action) {
    auto* b = new AppButton(QString::fromUtf8(label), std::move(action), AppButtonKind::text, AppButtonSize::sm, _tools);
    b->setIcon(QString::fromLatin1(icon));
    b->setObjectName(QString::fromLatin1(key));
    row->addWidget(b);
    _toolButtons.emplace_back(QString::fromLatin1(key), b);
  };
  add("grid-copy", "Копировать", "copy", [this] { copy(); });
  if (wide) {
    add("grid-csv", "CSV", "download", [this] { csv(); });
    add("grid-excel", "Excel", "file-spreadsheet", [this] { platform::outliving([&] { return excel(); }); });
    add("grid-gsheet", "В Google Таблицу", "table-2", [this] { platform::outliving([&] { return sheet(); }); });
  } else {
    add(kNarrowTool, "Экспорт", "share-2", [this] { platform::outliving([&] { return exportSheet(); }); });
  }
  row->addStretch(1);
}

void DataGridView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _rebuildTools();
  _sync();
}

void DataGridView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const AppTokens& t = AppTokens::of(this);
  p.fillRect(rect(), t.card);
  // The title's table icon.
  if (auto* icon = findChild<QWidget*>(QStringLiteral("grid-title-icon"))) {
    const QRect r(icon->mapTo(this, QPoint(0, 0)), icon->size());
    LucideIcon::paint(p, r, LucideIcon::pathOf(QStringLiteral("table-2")), t.text2, 1.75);
  }
  if (_empty->isVisible()) {
    // The search icon above "Ничего не найдено".
    const QRect area = _empty->geometry();
    const QRectF icon(area.center().x() - 14, area.center().y() - 14 - 48, 28, 28);
    LucideIcon::paint(p, icon, LucideIcon::pathOf(QStringLiteral("search")), t.text4, 1.75);
  }
  if (auto* bottom = findChild<QWidget*>(QStringLiteral("grid-bottom"))) {
    p.setPen(QPen(t.divider, 1));
    const int y = bottom->geometry().top();
    p.drawLine(0, y, width(), y);
  }
}

void DataGridView::openCell(int col, const QString& text) {
  const QString head = jsTrim(_model.header().value(col));
  const QString title = head.isEmpty() ? QStringLiteral("Ячейка") : head;
  feed::RichBlockContext env = _env;
  AppModalBuilder build = [title, text, env](AppModalHost* host) -> QWidget* {
    auto* body = new QTextEdit();
    body->setReadOnly(true);
    body->setPlainText(text);
    body->setFrameShape(QFrame::NoFrame);
    body->setFont(withHeight(rich::richBody(), 1.45).font());
    body->setMaximumHeight(420);
    body->setObjectName(QStringLiteral("grid-cell-text"));
    auto* copyButton = new AppButton(QStringLiteral("Копировать"), [text, env] {
      QGuiApplication::clipboard()->setText(text);
      if (env.say) env.say(QStringLiteral("Скопировано"), {});
    }, AppButtonKind::secondary, AppButtonSize::lg);
    copyButton->setIcon(QStringLiteral("copy"));
    copyButton->setObjectName(QStringLiteral("grid-cell-copy"));
    auto* closeButton = new AppButton(QStringLiteral("Закрыть"), [host] { host->close(true); }, AppButtonKind::primary,
                                      AppButtonSize::lg);
    AppDialog::Options o;
    o.title = title;
    o.content = body;
    o.actions = {copyButton, closeButton};
    o.width = 520;
    return new AppDialog(std::move(o), host);
  };
  platform::outlivingCall([](QPointer<QWidget> context, AppModalBuilder b) -> QCoro::Task<> {
    if (!context) co_return;
    co_await showAppDialog<bool>(context.data(), std::move(b), true, QStringLiteral("grid-cell"));
  }, this, std::move(build));
}

// ---- Exports ----

void DataGridView::copy() {
  QGuiApplication::clipboard()->setText(rich::tableToTsv(shownTable()));
  if (_env.say) _env.say(QStringLiteral("Скопировано"), {});
}

void DataGridView::csv() {
  if (!_env.saveBytes) return;
  platform::outliving([&] { return _env.saveBytes(QStringLiteral("таблица.csv"), rich::tableToCsv(shownTable())); });
}

QCoro::Task<> DataGridView::excel() {
  if (_busy) co_return;
  _busy = QStringLiteral("excel");
  _sync();
  QPointer<DataGridView> self(this);
  const feed::RichBlockContext env = _env;
  const rich::ReplyTable shown = shownTable();
  std::optional<QString> bad;
  try {
    RichApi* net = env.net();
    if (!net) throw std::runtime_error("no client");
    std::vector<TableSheet> sheets;
    sheets.push_back(TableSheet{QStringLiteral("Таблица 1"), shown.rows});
    QByteArray bytes = co_await net->tableXlsx(std::move(sheets));
    if (env.saveBytes) co_await env.saveBytes(QStringLiteral("таблица.xlsx"), std::move(bytes));
  } catch (...) {
    const std::optional<int> status = apiStatus(std::current_exception());
    logDropped(lcArea(), "excel export");
    if (status == 413 || status == 422) bad = QStringLiteral("Таблица слишком большая для Excel — возьмите CSV");
    else if (status == 429) bad = QStringLiteral("Слишком часто — подождите минуту");
    else bad = QStringLiteral("Не удалось сделать Excel — попробуйте ещё раз");
  }
  if (bad && env.say) env.say(*bad, FailureKind::other);
  if (self) {
    self->_busy.reset();
    self->_sync();
  }
}

QCoro::Task<> DataGridView::sheet() {
  if (_busy) co_return;
  _busy = QStringLiteral("sheet");
  _sync();
  QPointer<DataGridView> self(this);
  co_await tableToGoogleSheet(_env, shownTable());
  if (self) {
    self->_busy.reset();
    self->_sync();
  }
}

QCoro::Task<> DataGridView::exportSheet() {
  QPointer<DataGridView> self(this);
  AppModalBuilder build = [](AppModalHost* host) -> QWidget* {
    auto* list = new QWidget();
    auto* col = new QVBoxLayout(list);
    col->setContentsMargins(0, 0, 0, 0);
    const char* const rows[][5] = {
        {"CSV", "Для Excel, Numbers и других программ", "file-down", "grid-csv", "csv"},
        {"Excel (.xlsx)", "С форматированием и шапкой", "file-spreadsheet", "grid-excel", "excel"},
        {"В Google Таблицу", "Создать таблицу в вашем Google Диске", "table-2", "grid-gsheet", "sheet"},
    };
    for (const auto& r : rows) {
      AppRow::Options o;
      o.title = QString::fromUtf8(r[0]);
      o.subtitle = QString::fromUtf8(r[1]);
      o.icon = QString::fromLatin1(r[2]);
      const QString result = QString::fromLatin1(r[4]);
      o.onTap = [host, result] { host->close(result); };
      auto* row = new AppRow(std::move(o), list);
      row->setObjectName(QString::fromLatin1(r[3]));
      col->addWidget(row);
    }
    return list;
  };
  const AppSheetOptions options{.title = QStringLiteral("Экспорт таблицы"), .closable = true, .scroll = false};
  auto asked = showAppSheet<QString>(this, std::move(build), options);
  const std::optional<QString> choice = co_await std::move(asked);
  if (!self || !choice) co_return;
  if (*choice == u"csv") self->csv();
  else if (*choice == u"excel") co_await self->excel();
  else if (*choice == u"sheet") co_await self->sheet();
}

QByteArray googleSheetBody(const rich::ReplyTable& table) {
  Json rows = Json::array();
  const std::size_t n = std::min<std::size_t>(table.rows.size(), kSheetRows);
  for (std::size_t i = 0; i < n; ++i) {
    Json row = Json::array();
    const QStringList& cells = table.rows[i];
    for (qsizetype c = 0; c < std::min<qsizetype>(cells.size(), kSheetCells); ++c) {
      QString cell = cells[c].left(kSheetChars);
      row.push_back(withoutLoneSurrogates(cell).toStdString());
    }
    rows.push_back(std::move(row));
  }
  Json body = Json::object();
  body["name"] = "таблица";
  Json sheet = Json::object();
  sheet["name"] = "Таблица 1";
  sheet["rows"] = std::move(rows);
  body["tables"] = Json::array({std::move(sheet)});
  return QByteArray::fromStdString(body.dump());
}

QCoro::Task<> tableToGoogleSheet(feed::RichBlockContext env, rich::ReplyTable table) {
  const QString failed = QStringLiteral("Не удалось создать Google Таблицу — попробуйте ещё раз");
  auto say = [&env](const QString& text, NoticeMark mark) {
    if (env.say) env.say(text, mark);
  };
  std::optional<QString> url;
  try {
    if (!env.api) throw std::runtime_error("no client");
    Api::Answer answer = co_await env.api->raw(QStringLiteral("POST"), QStringLiteral("/v1/rich/table.gsheet"),
                                               googleSheetBody(table));
    const QString text = QString::fromUtf8(answer.body);
    const Json json = Json::parse(text.toStdString(), nullptr, false);
    if (json.is_object() && json.contains("url") && json["url"].is_string()) {
      const QString link = QString::fromStdString(json["url"].get<std::string>());
      if (link.startsWith(u"https://") || link.startsWith(u"http://")) url = link;
    }
    if (json.is_discarded()) throw std::runtime_error("not json");
  } catch (...) {
    const std::optional<int> status = apiStatus(std::current_exception());
    logDropped(lcArea(), "google sheet export");
    if (status == 404) say(QStringLiteral("Сервер ещё не обновлён"), FailureKind::other);
    else if (status == 409) say(QStringLiteral("Подключите Google: Настройки → Интеграции"), FailureKind::other);
    else if (status == 413 || status == 422) say(QStringLiteral("Таблица слишком большая для Google Таблицы — возьмите CSV"), FailureKind::other);
    else if (status == 429) say(QStringLiteral("Слишком часто — подождите минуту"), FailureKind::other);
    else say(failed, FailureKind::other);
    co_return;
  }
  if (!url) {
    say(failed, FailureKind::other);
    co_return;
  }
  say(QStringLiteral("Google Таблица создана"), {});
  if (env.openLink) env.openLink(*url);
}

// ---- The painted grid ----

namespace {

// A header or a cell of the table; it reads the table anew on every question.
class GridCellAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
 public:
  GridCellAccessible(GridTable* table, QString key) : _table(table), _key(std::move(key)) {}

  bool isValid() const override { return _node().has_value(); }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return _table ? _table->window()->windowHandle() : nullptr; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* parent() const override { return _table ? QAccessible::queryAccessibleInterface(_table) : nullptr; }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QString text(QAccessible::Text t) const override {
    const auto n = _node();
    return n && t == QAccessible::Name ? n->name : QString();
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    const auto n = _node();
    if (!n || !_table) return {};
    return QRect(_table->mapToGlobal(n->rect.topLeft().toPoint()), n->rect.size().toSize());
  }
  QAccessible::Role role() const override {
    const auto n = _node();
    if (!n) return QAccessible::NoRole;
    return n->button ? QAccessible::Button : QAccessible::Cell;
  }
  QAccessible::State state() const override {
    QAccessible::State s;
    if (!_node()) s.invalid = true;
    return s;
  }
  void* interface_cast(QAccessible::InterfaceType t) override {
    if (t == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
    return nullptr;
  }
  QStringList actionNames() const override {
    const auto n = _node();
    return n && n->button ? QStringList{pressAction()} : QStringList();
  }
  void doAction(const QString& name) override {
    if (_table && name == pressAction()) _table->pressCell(_key);
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  std::optional<GridTable::CellNode> _node() const {
    if (!_table) return std::nullopt;
    for (GridTable::CellNode& n : _table->accessibleCells())
      if (n.key == _key) return std::move(n);
    return std::nullopt;
  }

  QPointer<GridTable> _table;
  QString _key;
};

// The table: its header and the cells in view, each a node of its own.
class GridTableAccessible : public QAccessibleWidget {
 public:
  explicit GridTableAccessible(GridTable* table) : QAccessibleWidget(table, QAccessible::Table) {}
  GridTable* table() const { return static_cast<GridTable*>(widget()); }
  QString text(QAccessible::Text t) const override {
    return t == QAccessible::Name ? table()->accessibleTitle() : QAccessibleWidget::text(t);
  }
  int childCount() const override { return int(table()->accessibleCells().size()); }
  QAccessibleInterface* child(int index) const override {
    const auto cells = table()->accessibleCells();
    if (index < 0 || index >= int(cells.size())) return nullptr;
    return nodeOf(cells[std::size_t(index)].key);
  }
  int indexOfChild(const QAccessibleInterface* c) const override {
    if (!c) return -1;
    for (int i = 0; i < childCount(); ++i)
      if (child(i) == c) return i;
    return -1;
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    const QPointF at = table()->mapFromGlobal(QPoint(x, y));
    for (const GridTable::CellNode& n : table()->accessibleCells())
      if (n.rect.contains(at)) return nodeOf(n.key);
    return nullptr;
  }

 private:
  // One interface per key for the table's life.
  QAccessibleInterface* nodeOf(const QString& key) const {
    if (const auto it = _ids.constFind(key); it != _ids.constEnd())
      if (QAccessibleInterface* i = QAccessible::accessibleInterface(*it)) return i;
    auto* node = new GridCellAccessible(table(), key);
    _ids.insert(key, QAccessible::registerAccessibleInterface(node));
    return node;
  }
  mutable QHash<QString, QAccessible::Id> _ids;
};

QAccessibleInterface* gridTableFactory(const QString& className, QObject* object) {
  if (className != QLatin1String(GridTable::staticMetaObject.className())) return nullptr;
  if (auto* t = qobject_cast<GridTable*>(object)) return new GridTableAccessible(t);
  return nullptr;
}

}  // namespace

std::vector<GridTable::CellNode> GridTable::accessibleCells() const {
  std::vector<CellNode> out;
  const GridModel& m = _view->model();
  const std::vector<qreal> w = _view->widthsFor(width());
  const QRectF inside(0, 0, width(), height());
  for (int c = 0; c < m.columnCount(); ++c) {
    const QRectF r = cellRect(c, -1);
    if (r.intersects(inside)) out.push_back({QStringLiteral("head-%1").arg(c), _view->headLabel(c), r, true});
  }
  const auto [first, last] = rowsInView();
  const TextStyle cell = _view->cellStyle();
  for (int row = first; row < last; ++row) {
    const auto& values = m.body()[std::size_t(_view->shown()[std::size_t(row)])];
    for (int c = 0; c < m.columnCount(); ++c) {
      const QRectF r = cellRect(c, row).intersected(QRectF(0, kHead, width(), height() - kHead - _footH()));
      if (r.isEmpty()) continue;
      const QString& text = values[c];
      const bool isCut = _view->cut(text, c == 0 ? bold(cell) : cell, w[std::size_t(c)]);
      const QString name = isCut ? m.header()[c] + QStringLiteral(": ") + text + QStringLiteral(". Показать полностью") : text;
      out.push_back({QStringLiteral("cell-%1-%2").arg(row).arg(c), name, r, isCut});
    }
  }
  return out;
}

QString GridTable::accessibleTitle() const {
  const qint64 n = qint64(_view->model().body().size());
  return QStringLiteral("Таблица, ") +
         ruCount(n, QStringLiteral("строка"), QStringLiteral("строки"), QStringLiteral("строк"));
}

void GridTable::pressCell(const QString& key) {
  for (const CellNode& n : accessibleCells())
    if (n.key == key && n.button) tapAt(n.rect.center());
}

GridTable::GridTable(DataGridView* view) : QWidget(view), _view(view) {
  static const bool installed = [] {
    QAccessible::installFactory(gridTableFactory);
    return true;
  }();
  Q_UNUSED(installed);
  setObjectName(QStringLiteral("grid-table"));
  setMouseTracking(true);
  setMinimumHeight(120);
}

qreal GridTable::_footH() const { return _view->model().hasNumbers() ? kFoot : 0; }

qreal GridTable::maxScrollY() const {
  const qreal list = height() - kHead - _footH();
  return std::max<qreal>(qreal(_view->shown().size()) * _view->rowHeight() - list, 0);
}

qreal GridTable::maxScrollX() const {
  const std::vector<qreal> w = _view->widthsFor(width());
  if (w.size() <= 1) return 0;
  qreal others = 0;
  for (std::size_t i = 1; i < w.size(); ++i) others += w[i];
  return std::max<qreal>(others - (width() - w[0]), 0);
}

void GridTable::scrollTo(qreal y, qreal x) {
  const qreal ny = std::clamp(y, 0.0, maxScrollY()), nx = std::clamp(x, 0.0, maxScrollX());
  if (ny == _y && nx == _x) return;
  _y = ny, _x = nx;
  update();
}

std::pair<int, int> GridTable::rowsInView() const {
  const qreal h = _view->rowHeight();
  const int n = int(_view->shown().size());
  const int first = std::clamp(int(std::floor(_y / h)), 0, n);
  const int last = std::clamp(int(std::ceil((_y + height() - kHead - _footH()) / h)), first, n);
  return {first, last};
}

QRectF GridTable::cellRect(int col, int row) const {
  const std::vector<qreal> w = _view->widthsFor(width());
  qreal x = 0;
  for (int c = 0; c < col; ++c) x += w[std::size_t(c)];
  if (col > 0) x -= _x;
  const qreal cw = w[std::size_t(col)] - (col == 0 ? 1 : 0);
  if (row == -1) return QRectF(x, 0, cw, kHead);
  if (row == -2) return QRectF(x, height() - kFoot, cw, kFoot);
  return QRectF(x, kHead + row * _view->rowHeight() - _y, cw, _view->rowHeight());
}

std::optional<GridTable::Spot> GridTable::spotAt(QPointF at) const {
  const std::vector<qreal> w = _view->widthsFor(width());
  if (w.empty() || at.x() < 0 || at.x() >= width() || at.y() < 0 || at.y() >= height()) return std::nullopt;
  int col = -1;
  if (at.x() < w[0]) {
    col = 0;
  } else {
    qreal x = w[0] - _x;
    for (std::size_t c = 1; c < w.size(); ++c) {
      if (at.x() >= x && at.x() < x + w[c]) col = int(c);
      x += w[c];
    }
  }
  if (col < 0) return std::nullopt;
  if (at.y() < kHead) return Spot{col, -1};
  if (_footH() > 0 && at.y() >= height() - _footH()) return Spot{col, -2};
  const int row = int(std::floor((at.y() - kHead + _y) / _view->rowHeight()));
  if (row < 0 || row >= int(_view->shown().size())) return std::nullopt;
  return Spot{col, row};
}

void GridTable::tapAt(QPointF at) {
  const auto spot = spotAt(at);
  if (!spot) return;
  if (spot->row == -1) {
    _view->tapHeader(spot->col);
    return;
  }
  if (spot->row < 0) return;
  const QString& text = _view->model().body()[std::size_t(_view->shown()[std::size_t(spot->row)])][spot->col];
  TextStyle style = _view->cellStyle();
  if (spot->col == 0) style = bold(style);
  if (_view->cut(text, style, _view->widthsFor(width())[std::size_t(spot->col)])) _view->openCell(spot->col, text);
}

void GridTable::wheelEvent(QWheelEvent* event) {
  QPointF d = event->pixelDelta().isNull() ? QPointF(event->angleDelta()) / 8.0 * 3 : QPointF(event->pixelDelta());
  if (event->modifiers() & Qt::ShiftModifier) d = QPointF(d.y(), 0);
  scrollTo(_y - d.y(), _x - d.x());
  event->accept();
}

void GridTable::mousePressEvent(QMouseEvent* event) {
  _press = event->position();
  _pressX = _x;
  _dragged = false;
}

void GridTable::mouseMoveEvent(QMouseEvent* event) {
  if (!_press || !(event->buttons() & Qt::LeftButton)) return;
  const QPointF d = event->position() - *_press;
  if (std::fabs(d.x()) > 4 || std::fabs(d.y()) > 4) _dragged = true;
  if (_dragged) scrollTo(_y, _pressX - d.x());
}

void GridTable::mouseReleaseEvent(QMouseEvent* event) {
  if (_press && !_dragged) tapAt(event->position());
  _press.reset();
}

void GridTable::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const AppTokens& t = AppTokens::of(this);
  const GridModel& m = _view->model();
  const std::vector<qreal> w = _view->widthsFor(width());
  const qreal footH = _footH();
  const auto shown = rowsInView();
  const int first = shown.first, last = shown.second;
  const TextStyle cell = _view->cellStyle();
  const TextStyle head = withHeight(bold(rich::richLabel()), 1.2);
  const TextStyle foot = AppText::tnum(bold(rich::richLabel()));
  p.fillRect(rect(), t.card);

  auto paintColumn = [&](int c) {
    const GridCol& col = m.columns()[std::size_t(c)];
    const bool number = col.kind == GridKind::number;
    const Qt::Alignment align = number ? Qt::AlignRight : Qt::AlignLeft;
    // Cells in view.
    TextStyle style = number ? AppText::tnum(cell) : cell;
    if (c == 0) style = bold(style);
    const QFont font = style.font();
    p.setFont(font);
    for (int r = first; r < last; ++r) {
      const QRectF box = cellRect(c, r);
      if (c == 0) p.fillRect(box, t.card);
      p.setPen(QPen(t.divider, 1));
      p.drawLine(box.bottomLeft(), box.bottomRight());
      const QString& text = m.body()[std::size_t(_view->shown()[std::size_t(r)])][c];
      p.setPen(t.text);
      p.drawText(box.adjusted(12, 0, -12, 0), int(align | Qt::AlignVCenter) | Qt::TextSingleLine,
                 elide(text, font, box.width() - 24));
    }
    // Header.
    const QRectF hb = cellRect(c, -1);
    p.fillRect(hb, t.inset());
    p.setPen(QPen(t.border, 1));
    p.drawLine(hb.bottomLeft(), hb.bottomRight());
    const bool sorted = _view->sortColumn() == c;
    const QRectF inner = hb.adjusted(12, 0, -12, 0);
    const qreal iconW = 14;
    QRectF label = inner.adjusted(number ? iconW + 4 : 0, 0, number ? 0 : -(iconW + 4), 0);
    p.setFont(head.font());
    p.setPen(sorted ? t.text : t.text2);
    const QString text = elide(m.header()[c], head.font(), label.width());
    p.drawText(label, int(align | Qt::AlignVCenter) | Qt::TextSingleLine, text);
    const qreal tw = QFontMetricsF(head.font()).horizontalAdvance(text);
    const qreal ix = number ? inner.right() - tw - 4 - iconW : inner.left() + std::min(tw, label.width()) + 4;
    LucideIcon::paint(p, QRectF(ix, hb.center().y() - iconW / 2, iconW, iconW),
                      LucideIcon::pathOf(_view->headIcon(c)), sorted ? t.accent : t.text4, 1.75);
    // Footer.
    if (footH > 0) {
      const QRectF fb = cellRect(c, -2);
      p.fillRect(fb, t.inset());
      p.setPen(QPen(t.border, 1));
      p.drawLine(fb.topLeft(), fb.topRight());
      const QString ft = _view->footText(c);
      const QRectF fi = fb.adjusted(12, 0, -12, 0);
      if (!number && !ft.isEmpty()) {
        p.setFont(bold(rich::richLabel()).font());
        p.setPen(t.text2);
        p.drawText(fi, int(Qt::AlignLeft | Qt::AlignVCenter) | Qt::TextSingleLine, elide(ft, p.font(), fi.width()));
      } else if (!ft.isEmpty()) {
        // "ср. " as a caption, or the sigma icon, then the number.
        const bool avg = _view->averages(c);
        const QString value = ft.mid(avg ? 4 : 2);
        const QString shown = elide(value, foot.font(), fi.width() - 28);
        const qreal vw = QFontMetricsF(foot.font()).horizontalAdvance(shown);
        p.setFont(foot.font());
        p.setPen(t.text);
        p.drawText(fi, int(Qt::AlignRight | Qt::AlignVCenter) | Qt::TextSingleLine, shown);
        if (avg) {
          const TextStyle& capStyle = rich::richCaption();
          p.setFont(capStyle.font());
          p.setPen(t.text3);
          const qreal mw = QFontMetricsF(capStyle.font()).horizontalAdvance(u"ср. "_qs);
          p.drawText(QRectF(fi.right() - vw - mw, fi.top(), mw, fi.height()),
                     int(Qt::AlignLeft | Qt::AlignVCenter) | Qt::TextSingleLine, u"ср. "_qs);
        } else {
          LucideIcon::paint(p, QRectF(fi.right() - vw - 4 - 12, fi.center().y() - 6, 12, 12),
                            LucideIcon::pathOf(u"sigma"_qs), t.text3, 1.75);
        }
      }
    }
  };

  // The columns that scroll, clipped right of the pinned one, then the pinned one.
  if (w.size() > 1) {
    p.save();
    p.setClipRect(QRectF(w[0], 0, width() - w[0], height()));
    for (int c = 1; c < m.columnCount(); ++c) {
      const QRectF hb = cellRect(c, -1);
      if (hb.right() < w[0] || hb.left() > width()) continue;
      paintColumn(c);
    }
    p.restore();
  }
  if (!w.empty()) {
    p.save();
    p.setClipRect(QRectF(0, 0, w[0], height()));
    p.fillRect(QRectF(0, 0, w[0], height()), t.card);
    paintColumn(0);
    p.restore();
    p.setPen(QPen(t.border, 1));
    p.drawLine(QPointF(w[0] - 0.5, 0), QPointF(w[0] - 0.5, height()));
  }
}

// ---- Opening ----

namespace {

// The card of the dialog: surface, radius 18, a border, the grid inside.
class GridCard : public QWidget {
 public:
  GridCard(QWidget* content, QSize size) : _size(size) {
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(1, 1, 1, 1);
    l->addWidget(content);
    content->setParent(this);
  }
  QSize sizeHint() const override { return _size; }
  bool hasHeightForWidth() const override { return false; }
  int heightForWidth(int) const override { return _size.height(); }

 protected:
  void resizeEvent(QResizeEvent*) override {
    // The grid is clipped to the card's rounded outline.
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 18, 18);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppTokens& t = AppTokens::of(this);
    p.setPen(QPen(t.border, 1));
    p.setBrush(t.card);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
  }

 private:
  QSize _size;
};

}  // namespace

QCoro::Task<> showDataGrid(QPointer<QWidget> context, feed::RichBlockContext env, rich::ReplyTable table,
                           QString caption) {
  if (!context) co_return;
  QWidget* window = context->window();
  const int W = window ? window->width() : 0, H = window ? window->height() : 600;
  if (W >= kGridDialogFrom) {
    const QSize size(std::min(1100, W - 48), std::min(800, H - 48));
    AppModalBuilder build = [env, table, caption, size](AppModalHost* host) -> QWidget* {
      auto* view = new DataGridView(env, table, caption, [host] { host->close(true); });
      return new GridCard(view, size);
    };
    co_await showAppDialog<bool>(context.data(), std::move(build), true, QStringLiteral("data-grid"));
    co_return;
  }
  AppModalBuilder build = [env, table, caption, H](AppModalHost* host) -> QWidget* {
    auto* view = new DataGridView(env, table, caption, [host] { host->close(true); });
    // As tall as the sheet may be, its handle left room.
    view->setMinimumHeight(std::max(300, int(H * 0.88) - 40));
    return view;
  };
  const AppSheetOptions options{.title = std::nullopt, .closable = false, .scroll = false};
  auto shown = showAppSheet<bool>(context.data(), std::move(build), options);
  co_await std::move(shown);
}

void registerGrid(rich::ReplyRegistry& registry) { registry.dataGrid = &showDataGrid; }

}  // namespace grid

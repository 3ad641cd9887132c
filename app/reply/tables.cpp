#include "reply/tables.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <exception>

#include "api/api_error.h"
#include "api/rich_api.h"
#include "core/js_text.h"
#include "core/text_lru.h"
#include "platform/async.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/kit/mac_menu.h"
#include "ui/kit/sheet.h"
#include "ui/kit/wrap_layout.h"
#include "reply/br_html.h"
#include "reply/data_grid.h"
#include "reply/markdown_cache.h"
#include "reply/markdown_fast.h"
#include "reply/reply_slots.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"
#include "reply/left_chat.h"

namespace rich {

// ---- Tables of a text ---------------------------------------------------------------

QString ReplyTable::label() const {
  if (rows.empty()) return {};
  QStringList filled;
  for (const QString& cell : rows.front()) {
    if (cell.isEmpty()) continue;
    filled << cell;
    if (filled.size() == 2) break;
  }
  return filled.join(QStringLiteral(", "));
}

namespace {

TextLru<ReplyTables>& tablesCache() {
  static TextLru<ReplyTables> cache(kTablesMostEntries, kTablesMostChars);
  [[maybe_unused]] static const bool forgets = rich::forgetWithLeftChat(cache);
  return cache;
}

const ReplyTables& noTables() {
  static const ReplyTables none = std::make_shared<const std::vector<ReplyTable>>();
  return none;
}

// Every run of white space one space, trimmed.
QString oneLine(const QString& text) {
  QString out;
  out.reserve(text.size());
  bool blank = false;
  for (const QChar c : text) {
    if (jsBlank(c)) {
      blank = true;
      continue;
    }
    if (blank && !out.isEmpty()) out += u' ';
    blank = false;
    out += c;
  }
  return out;
}

// Iterative: a cell's inlines may nest as deep as the text allows.
QString plainOf(const md::Node& node) {
  QString out;
  std::vector<const md::Node*> stack{&node};
  while (!stack.empty()) {
    const md::Node* n = stack.back();
    stack.pop_back();
    if (n->isText()) {
      out += n->text;
    } else if (!n->isElement()) {
      continue;
    } else if (n->tag == QLatin1String("br")) {
      out += u' ';
    } else if (n->tag == QLatin1String("img")) {
      out += n->attribute(QStringLiteral("alt")).value_or(QString());
    } else if (n->children) {
      for (auto it = n->children->rbegin(); it != n->children->rend(); ++it)
        if (*it) stack.push_back(it->get());
    }
  }
  return out;
}

ReplyTable tableOf(const md::Node& node) {
  ReplyTable table;
  if (!node.children) return table;
  for (const auto& section : *node.children) {
    if (!section || !section->isElement() || !section->children) continue;
    for (const auto& tr : *section->children) {
      if (!tr || !tr->isElement() || tr->tag != QLatin1String("tr")) continue;
      QStringList cells;
      if (tr->children)
        for (const auto& cell : *tr->children)
          if (cell && cell->isElement()) cells << oneLine(plainOf(*cell));
      table.rows.push_back(std::move(cells));
    }
  }
  return table;
}

// The tables in document order. Iterative: emphasis around them may nest as
// deep as the text allows.
void collect(const md::Nodes& nodes, std::vector<ReplyTable>& out) {
  md::walkElements(nodes, [&](const md::Node& node) {
    if (node.tag != QLatin1String("table")) return true;
    ReplyTable table = tableOf(node);
    if (!table.rows.empty() && !table.rows.front().isEmpty()) out.push_back(std::move(table));
    return false;
  });
}

ReplyTables parseTables(const QString& text) {
  if (text.size() > kTablesLongestParsed) return noTables();
  try {
    MarkdownParses::MakeDocument make = []() -> MarkdownParses::ParseLines {
      md::Document::Options options;
      options.extensions = &fastMarkdownSet();
      options.inlineSyntaxes = {std::make_shared<BrHtmlSyntax>()};
      options.encodeHtml = false;
      auto document = std::make_shared<md::Document>(options);
      return [document](const QStringList& lines) { return document->parseLines(lines); };
    };
    const md::Nodes nodes = MarkdownParses::nodes(QStringLiteral("tables"), text, make, false);
    auto found = std::make_shared<std::vector<ReplyTable>>();
    collect(nodes, *found);
    if (found->empty()) return noTables();
    return found;
  } catch (...) {
    // Text the parser refuses has no tables to offer.
    return noTables();
  }
}

}  // namespace

ReplyTables tablesOf(const QString& text) {
  TextLru<ReplyTables>& cache = tablesCache();
  if (const ReplyTables* hit = cache.touch(text)) return *hit;
  if (!text.contains(u'|') || !text.contains(u'-')) return noTables();
  ReplyTables result = parseTables(text);
  if (text.size() <= kTablesLongestCached) cache.put(text, result, text.size());
  return result;
}

bool tablesCacheHolds(const QString& text) { return tablesCache().holds(text); }

void forgetTables() { tablesCache().clear(); }

// ---- Text formats -------------------------------------------------------------------

bool _wholeNumber(const QString& text) {
  qsizetype i = 0;
  const qsizetype n = text.size();
  if (i < n && (text[i] == u'+' || text[i] == u'-')) ++i;
  auto digit = [](QChar c) { return c >= u'0' && c <= u'9'; };
  if (i >= n || !digit(text[i])) return false;
  for (++i; i < n; ++i) {
    const QChar c = text[i];
    if (digit(c) || jsBlank(c) || c == u'.' || c == u',') continue;
    return c == u'%' && i == n - 1;
  }
  return true;
}

namespace {

// Runs of the given characters become one space.
QString spaceRuns(const QString& text, QStringView chars) {
  QString out;
  out.reserve(text.size());
  bool inRun = false;
  for (const QChar c : text) {
    if (chars.contains(c)) {
      if (!inRun) out += u' ';
      inRun = true;
      continue;
    }
    inRun = false;
    out += c;
  }
  return out;
}

// A leading "'" where a spreadsheet would start a formula.
QString guarded(const QString& text) {
  if (text.isEmpty()) return text;
  const QChar c = text.front();
  const bool risky = c == u'=' || c == u'+' || c == u'-' || c == u'@' || c == u'\t' || c == u'\r';
  return risky && !_wholeNumber(text) ? u'\'' + text : text;
}

}  // namespace

QString _csvCell(const QString& text) {
  QString out = guarded(spaceRuns(text, u"\r\n"));
  if (out.contains(u';') || out.contains(u'"')) {
    out.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    out = u'"' + out + u'"';
  }
  return out;
}

QByteArray tableToCsv(const ReplyTable& table) {
  QString text;
  for (const QStringList& row : table.rows) {
    QStringList cells;
    cells.reserve(row.size());
    for (const QString& cell : row) cells << _csvCell(cell);
    text += cells.join(u';');
    text += QStringLiteral("\r\n");
  }
  return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

QString tableToTsv(const ReplyTable& table) {
  QStringList lines;
  lines.reserve(qsizetype(table.rows.size()));
  for (const QStringList& row : table.rows) {
    QStringList cells;
    cells.reserve(row.size());
    for (const QString& cell : row) cells << spaceRuns(guarded(cell), u"\t\r\n");
    lines << cells.join(u'\t');
  }
  return lines.join(u'\n');
}

// ---- The tool -----------------------------------------------------------------------

std::optional<ReplyToolEntry> tablesTool(QWidget* context, const ReplyInfo& info) {
  ReplyTables tables = tablesOf(info.text);
  if (tables->empty()) return std::nullopt;
  QPointer<QWidget> screen(context);
  feed::RichBlockContext env = info.env;
  return ReplyToolEntry{QStringLiteral("file-spreadsheet"), QStringLiteral("Таблицы и выгрузка"),
                        [screen, env, tables] {
                          QWidget* at = replyToolAnchor(screen.data());
                          if (!at) at = QApplication::activeWindow();
                          if (!at) return;
                          platform::outliving([&] { return showTablesSheet(at, env, tables); });
                        }};
}

QCoro::Task<> showTablesSheet(QPointer<QWidget> context, feed::RichBlockContext env, ReplyTables tables) {
  if (!context || !tables || tables->empty()) co_return;
  AppModalBuilder make = [env, tables](AppModalHost*) -> QWidget* {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(12, 12, 12, 12);
    column->addWidget(new ReplyTablesBar(env, tables, body));
    return body;
  };
  auto sheet = showAppSheet<bool>(
      context.data(), std::move(make),
      AppSheetOptions{.title = QStringLiteral("Таблицы и выгрузка"), .closable = true, .scroll = false});
  co_await std::move(sheet);
}

// ---- The bar ------------------------------------------------------------------------

namespace {

struct TablesBarStyle {
  QMargins padding{10, 2, 0, 2};
  int pickerPad = 6;
  int pickerRadius = 8;
  qreal tableIcon = 15, chevron = 14, iconStroke = 1.75;
  int iconGap = 6, chevronGap = 2;
  int labelGap = 6;
  int labelWidth = 160;
  int buttonsGap = 4;
};

const TablesBarStyle& tablesBarStyle() {
  static const TablesBarStyle s;
  return s;
}

// The title item: a pressable holding a row of views, sized by them.
class TablePicker : public Pressable {
 public:
  explicit TablePicker(QWidget* parent) : Pressable(parent) {}

 protected:
  QSize contentSize() const override { return layout() ? layout()->sizeHint() : QSize(); }
};

// Lets presses reach the pressable under it.
template <class W>
W* passive(W* w) {
  w->setAttribute(Qt::WA_TransparentForMouseEvents);
  return w;
}

QString excelNotice(const std::exception_ptr& error) {
  const std::optional<int> status = apiStatus(error);
  if (status == 413 || status == 422) return QStringLiteral("Таблица слишком большая для Excel — возьмите CSV");
  if (status == 429) return QStringLiteral("Слишком часто — подождите минуту");
  return QStringLiteral("Не удалось сделать Excel — попробуйте ещё раз");
}

}  // namespace

ReplyTablesBar::ReplyTablesBar(feed::RichBlockContext env, ReplyTables tables, QWidget* parent)
    : QWidget(parent), _env(std::move(env)), _tables(tables && !tables->empty() ? std::move(tables) : nullptr) {
  setObjectName(QStringLiteral("tables-bar"));
  if (!_tables) _tables = std::make_shared<const std::vector<ReplyTable>>(1);
  const TablesBarStyle& st = tablesBarStyle();
  const AppTokens& t = AppTokens::of(this);
  const bool many = _tables->size() > 1;

  auto button = [&](const QString& label, const QString& icon, const QString& key, std::function<void()> act) {
    auto* b = new AppButton(label, std::move(act), AppButtonKind::text, AppButtonSize::sm, this);
    b->setIcon(icon);
    b->setObjectName(key);
    return b;
  };
  const QList<AppButton*> buttons{
      button(QStringLiteral("Открыть"), QStringLiteral("maximize-2"), QStringLiteral("tables-open"), [this] { open(); }),
      button(QStringLiteral("Копировать"), QStringLiteral("copy"), QStringLiteral("tables-copy"), [this] { copy(); }),
      button(QStringLiteral("CSV"), QStringLiteral("download"), QStringLiteral("tables-csv"), [this] { csv(); }),
      button(QStringLiteral("Excel"), QStringLiteral("file-spreadsheet"), QStringLiteral("tables-excel"),
             [this] { excel(false); }),
  };
  _excelButton = buttons.back();
  // The row's items are as tall as the buttons, their contents centred.
  const int rowHeight = buttons.front()->sizeHint().height();

  auto* wrap = new WrapLayout(this, 0, 0, Qt::AlignLeft);
  wrap->setContentsMargins(st.padding);

  _picker = new TablePicker(this);
  _picker->setObjectName(QStringLiteral("tables-picker"));
  _picker->setRadius(st.pickerRadius);
  auto* inner = new QHBoxLayout(_picker);
  inner->setContentsMargins(st.pickerPad, 0, st.pickerPad, 0);
  inner->setSpacing(0);
  auto* icon = passive(new LucideIcon(QStringLiteral("table"), st.tableIcon, _picker));
  icon->setColor(t.text3);
  icon->setStrokeWidth(st.iconStroke);
  inner->addWidget(icon, 0, Qt::AlignVCenter);
  inner->addSpacing(st.iconGap);
  const QString title = many ? QStringLiteral("Таблицы (") + QString::number(_tables->size()) + u')'
                             : QStringLiteral("Таблица");
  _title = passive(new KitLabel(title, AppText::caption(), t.text2, 1, _picker));
  inner->addWidget(_title, 0, Qt::AlignVCenter);
  if (many) {
    inner->addSpacing(st.chevronGap);
    auto* chevron = passive(new LucideIcon(QStringLiteral("chevron-down"), st.chevron, _picker));
    chevron->setColor(t.text3);
    chevron->setStrokeWidth(st.iconStroke);
    inner->addWidget(chevron, 0, Qt::AlignVCenter);
    _picker->setOnTap([this] { pick(); });
    _picker->setButton(true);
    _picker->setSemanticLabel(title);
    _picker->setToolTip(QStringLiteral("Выбрать таблицу"));
  }
  _picker->setFixedHeight(rowHeight);  // its row of views would make it as short as they are
  wrap->addWidget(_picker);

  if (many) {
    auto* holder = new QWidget(this);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(st.labelGap, 0, 0, 0);
    _label = new KitLabel(QString(), AppText::caption(), t.text3, 1, holder);
    _label->setObjectName(QStringLiteral("tables-label"));
    _label->setMaximumWidth(st.labelWidth);
    row->addWidget(_label, 0, Qt::AlignVCenter);
    holder->setFixedHeight(rowHeight);
    wrap->addWidget(holder);
  }

  auto* gap = new QWidget(this);
  gap->setFixedSize(st.buttonsGap, rowHeight);
  wrap->addWidget(gap);

  for (AppButton* b : buttons) wrap->addWidget(b);
  _sync();
}

const ReplyTable& ReplyTablesBar::table() const {
  const int last = int(_tables->size()) - 1;
  return (*_tables)[std::size_t(std::clamp(_index, 0, last))];
}

QString ReplyTablesBar::suffix() const {
  if (_tables->size() <= 1) return {};
  return u'-' + QString::number(_index + 1);
}

void ReplyTablesBar::choose(int index) {
  _index = std::clamp(index, 0, int(_tables->size()) - 1);
  _sync();
}

void ReplyTablesBar::_sync() {
  if (_label) _label->setText(table().label());
  _excelButton->setBusy(_busy);
  updateGeometry();
}

void ReplyTablesBar::open() {
  const ReplyTable chosen = table();
  platform::outliving([&] { return showDataGrid(this, _env, chosen, chosen.label()); });
}

void ReplyTablesBar::copy() {
  QGuiApplication::clipboard()->setText(tableToTsv(table()));
  if (_env.say) _env.say(QStringLiteral("Скопировано"), {});
}

void ReplyTablesBar::csv() {
  if (!_env.saveBytes) return;
  auto save = _env.saveBytes;
  platform::outliving([&] { return save(QStringLiteral("таблица") + suffix() + QStringLiteral(".csv"), tableToCsv(table())); });
}

void ReplyTablesBar::excel(bool all) {
  if (_busy) return;
  platform::outliving([&] { return _excel(all); });
}

QCoro::Task<> ReplyTablesBar::_excel(bool all) {
  if (_busy) co_return;
  QPointer<ReplyTablesBar> self(this);
  std::vector<TableSheet> sheets;
  if (all) {
    for (std::size_t i = 0; i < _tables->size(); ++i)
      sheets.push_back({QStringLiteral("Таблица ") + QString::number(i + 1), (*_tables)[i].rows});
  } else {
    sheets.push_back({QStringLiteral("Таблица ") + QString::number(_index + 1), table().rows});
  }
  const QString fileName = QStringLiteral("таблица") + (all ? QString() : suffix()) + QStringLiteral(".xlsx");
  _busy = true;
  _sync();
  // The bar may close while the server works: the rest needs only these.
  const feed::RichBlockContext env = _env;
  std::exception_ptr failure;
  try {
    RichApi* net = env.net();
    if (!net) throw ApiError(401, QStringLiteral("session_closed"));
    auto making = net->tableXlsx(std::move(sheets));
    QByteArray bytes = co_await std::move(making);
    if (env.saveBytes) {
      auto saving = env.saveBytes(fileName, std::move(bytes));
      co_await std::move(saving);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && env.say) env.say(excelNotice(failure), FailureKind::other);
  if (!self) co_return;
  self->_busy = false;
  self->_sync();
}

void ReplyTablesBar::pick() { platform::outliving([&] { return _pick(); }); }

QCoro::Task<> ReplyTablesBar::_pick() {
  QPointer<ReplyTablesBar> self(this);
  QList<MacMenuItem<int>> items;
  for (std::size_t i = 0; i < _tables->size(); ++i) {
    const QString label = (*_tables)[i].label();
    MacMenuItem<int> item;
    item.label = QString::number(i + 1) + QStringLiteral(". ") + (label.isEmpty() ? QStringLiteral("Таблица") : label);
    item.value = int(i);
    item.checked = int(i) == _index;
    items.append(item);
  }
  items.append(MacMenuItem<int>::divider());
  MacMenuItem<int> all;
  all.label = QStringLiteral("Все — в один файл Excel");
  all.value = -1;
  items.append(all);
  auto menu = showMacMenu<int>(_picker, macMenuBelow(_picker), std::move(items));
  const std::optional<int> chosen = co_await std::move(menu);
  if (!self || !chosen) co_return;
  if (*chosen == -1)
    self->excel(true);
  else
    self->choose(*chosen);
}

}  // namespace rich

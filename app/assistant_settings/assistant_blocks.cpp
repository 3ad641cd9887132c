#include "assistant_settings/assistant_blocks.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>

#include "assistant_settings/assistant_texts.h"
#include "core/js_text.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/field.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/sheet.h"
#include "ui/kit/wrap_layout.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace assistant_settings {

namespace {

constexpr int kMaxChips = 200;
constexpr int kChipUnits = 200;
constexpr int kLabelUnits = 60;
constexpr int kChipWidth = 220;

KitLabel* heading(const QString& text, QWidget* parent) {
  return new KitLabel(text, AppText::weight(AppText::label(), 550), AppTokens::of(parent).text, 1, parent);
}

void clearLayout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
}

}  // namespace

std::optional<QStringList> addedChip(const QStringList& values, const QString& text) {
  const QString entry = jsTrim(text);
  if (entry.isEmpty() || values.contains(entry) || values.size() >= kMaxChips) return std::nullopt;
  QStringList out = values;
  out << cutAtCodePoint(entry, kChipUnits);
  return out;
}

ChipsEditor::ChipsEditor(QString key, const QString& title, const QString& hint, QStringList values,
                         std::function<void(QStringList)> onChange, QWidget* parent)
    : QWidget(parent), _key(std::move(key)), _values(std::move(values)), _onChange(std::move(onChange)) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 4, 0, 4);
  col->setSpacing(8);
  col->addWidget(heading(title, this));
  _chips = new QWidget(this);
  _flow = new WrapLayout(_chips, 6, 6);
  col->addWidget(_chips);
  auto* line = new QWidget(this);
  auto* row = new QHBoxLayout(line);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  AppTextField::Options o;
  o.hint = hint;
  o.onSubmitted = [this](const QString&) { _add(); };
  _input = new AppTextField(std::move(o), line);
  _input->setObjectName(QStringLiteral("rules-") + _key + QStringLiteral("-input"));
  row->addWidget(_input, 1);
  auto* add = new AppButton(QStringLiteral("Добавить"), [this] { _add(); }, AppButtonKind::secondary, AppButtonSize::sm, line);
  add->setObjectName(QStringLiteral("rules-") + _key + QStringLiteral("-add"));
  row->addWidget(add);
  col->addWidget(line);
  _showChips();
}

void ChipsEditor::setValues(QStringList values) {
  if (values == _values) return;
  _values = std::move(values);
  _showChips();
}

void ChipsEditor::_add() {
  const QString text = _input->text();
  if (jsTrim(text).isEmpty()) return;
  _input->setText(QString());
  if (auto next = addedChip(_values, text); next && _onChange) _onChange(*next);
}

void ChipsEditor::_showChips() {
  clearLayout(_flow);
  _chips->setVisible(!_values.isEmpty());
  // A list past the server's limit shows its first 200.
  for (int i = 0; i < std::min<qsizetype>(_values.size(), kMaxChips); ++i) {
    const QString value = _values[i];
    auto* chip = new QWidget(_chips);
    chip->setObjectName(QStringLiteral("rules-") + _key + QStringLiteral("-chip-") + QString::number(i));
    auto* line = new QHBoxLayout(chip);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(0);
    auto* pill = new AppChip(value, false, {}, chip);
    pill->setMaximumWidth(kChipWidth);
    line->addWidget(pill);
    QPointer<ChipsEditor> self(this);
    auto* remove = new AppIconButton(QStringLiteral("x"), [self, i] {
      if (!self || !self->_onChange) return;
      QStringList rest = self->_values;
      if (i < rest.size()) rest.removeAt(i);
      self->_onChange(rest);
    }, QStringLiteral("Убрать «") + value + QStringLiteral("»"), chip);
    remove->setObjectName(QStringLiteral("rules-") + _key + QStringLiteral("-del-") + QString::number(i));
    line->addWidget(remove);
    _flow->addWidget(chip);
  }
}

// ---- The source editor ----

std::optional<Json> parsedSourceArgs(const QString& text) {
  const QString t = jsTrim(text);
  if (t.isEmpty()) return Json::object();
  const Json parsed = jsonParseOrDiscarded(t);
  if (!parsed.is_object()) return std::nullopt;
  return parsed;
}

QString shownSourceArgs(const Json& args) {
  if (!args.is_object() || args.empty()) return {};
  return QString::fromStdString(args.dump(2, ' ', false, Json::error_handler_t::replace));
}

QString initialSourceServer(const QStringList& servers, const std::optional<AssistantMcpSource>& initial) {
  if (initial && servers.contains(initial->server)) return initial->server;
  if (!servers.isEmpty()) return servers.first();
  return initial ? initial->server : QString();
}

AddSourceView::AddSourceView(QStringList servers, std::map<QString, std::vector<AssistantMcpTool>> tools,
                             std::optional<AssistantMcpSource> initial,
                             std::function<void(const AssistantMcpSource&)> onSave, QWidget* parent)
    : QWidget(parent),
      _servers(std::move(servers)),
      _tools(std::move(tools)),
      _initial(std::move(initial)),
      _onSave(std::move(onSave)),
      _server(initialSourceServer(_servers, _initial)) {
  const AppTokens& t = AppTokens::of(this);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(16, 4, 16, 16);
  col->setSpacing(10);
  col->addWidget(heading(QStringLiteral("Сервер"), this));
  _serverChips = new QWidget(this);
  new WrapLayout(_serverChips, 6, 6);
  col->addWidget(_serverChips);
  _toolBox = new QWidget(this);
  auto* toolCol = new QVBoxLayout(_toolBox);
  toolCol->setContentsMargins(0, 0, 0, 0);
  toolCol->setSpacing(6);
  toolCol->addWidget(heading(QStringLiteral("Инструменты чтения"), _toolBox));
  auto* toolChips = new QWidget(_toolBox);
  toolChips->setObjectName(QStringLiteral("source-tool-chips"));
  new WrapLayout(toolChips, 6, 6);
  toolCol->addWidget(toolChips);
  col->addWidget(_toolBox);
  _description = new KitLabel(QString(), AppText::caption(), t.text3, 0, this);
  col->addWidget(_description);
  const auto field = [&](const QString& label, const QString& hint, bool mono, int lines, const QString& key,
                         const QString& text, bool follow) {
    AppTextField::Options o;
    o.label = label;
    o.hint = hint;
    o.mono = mono;
    o.maxLines = lines;
    if (follow) o.onChanged = [this](const QString&) { _sync(); };
    auto* f = new AppTextField(std::move(o), this);
    f->setObjectName(key);
    f->setText(text);
    col->addWidget(f);
    return f;
  };
  _tool = field(QStringLiteral("Инструмент"), QStringLiteral("sms_list"), true, 1, QStringLiteral("source-tool"),
                _initial ? _initial->tool : QString(), true);
  _label = field(QStringLiteral("Подпись"), QStringLiteral("SMS"), false, 1, QStringLiteral("source-label"),
                 _initial ? _initial->label : QString(), false);
  _args = field(QStringLiteral("Параметры (JSON)"), QStringLiteral("{\"limit\": 20}"), true, 3,
                QStringLiteral("source-args"), _initial ? shownSourceArgs(_initial->args) : QString(), true);
  _argsError = new KitLabel(QStringLiteral("Укажите JSON-объект, например {\"limit\": 20}"), AppText::caption(), t.red, 0, this);
  col->addWidget(_argsError);
  col->addWidget(new KitLabel(QStringLiteral("Инструмент должен вернуть список новых сообщений: id, от кого, текст, время."),
                              AppText::caption(), t.text3, 0, this));
  _save = new AppButton(_initial ? QStringLiteral("Сохранить") : QStringLiteral("Добавить"), [this] {
    if (_onSave) _onSave(made());
  }, AppButtonKind::primary, AppButtonSize::lg, this);
  _save->setObjectName(QStringLiteral("source-save"));
  col->addWidget(_save);
  _sync();
}

AssistantMcpSource AddSourceView::made() const {
  AssistantMcpSource s;
  s.tool = jsTrim(_tool->text());
  s.label = jsTrim(_label->text());
  if (s.label.isEmpty()) s.label = cutAtCodePoint(s.tool, kLabelUnits);
  s.args = parsedSourceArgs(_args->text()).value_or(Json::object());
  s.server = _server;
  return s;
}

void AddSourceView::_sync() {
  if (!_save) return;  // still being made: the fields fill in first
  // Server chips: the offered list, the chosen one first when it is not offered.
  QStringList shown = _servers;
  if (!_server.isEmpty() && !shown.contains(_server)) shown.prepend(_server);
  clearLayout(_serverChips->layout());
  QPointer<AddSourceView> self(this);
  for (int i = 0; i < shown.size(); ++i) {
    const QString name = shown[i];
    auto* chip = new AppChip(name, name == _server, [self, name] {
      if (!self) return;
      self->_server = name;
      self->_sync();
    }, _serverChips);
    chip->setObjectName(QStringLiteral("source-server-") + QString::number(i));
    _serverChips->layout()->addWidget(chip);
  }
  const QString tool = jsTrim(_tool->text());
  const auto known = _tools.find(_server);
  const bool hasTools = known != _tools.end() && !known->second.empty();
  _toolBox->setVisible(hasTools);
  auto* toolChips = _toolBox->findChild<QWidget*>(QStringLiteral("source-tool-chips"));
  clearLayout(toolChips->layout());
  QString description;
  if (hasTools)
    for (const AssistantMcpTool& t : known->second) {
      auto* chip = new AppChip(t.name, t.name == tool, [self, name = t.name] {
        if (!self) return;
        self->_tool->setText(name);
        self->_sync();
      }, toolChips);
      chip->setObjectName(QStringLiteral("source-tool-chip-") + t.name);
      toolChips->layout()->addWidget(chip);
      if (t.name == tool) description = t.description;
    }
  _description->setText(description);
  _description->setVisible(!description.isEmpty());
  const bool argsOk = parsedSourceArgs(_args->text()).has_value();
  _argsError->setVisible(!argsOk);
  _save->setEnabled(!tool.isEmpty() && argsOk);
}

QCoro::Task<std::optional<AssistantMcpSource>> addSourceSheet(QWidget* context, QStringList servers,
                                                              std::map<QString, std::vector<AssistantMcpTool>> tools,
                                                              std::optional<AssistantMcpSource> initial) {
  AppSheetOptions sheet;
  sheet.title = QStringLiteral("Источник MCP");
  sheet.closable = true;
  AppModalBuilder build = [servers, tools, initial](AppModalHost* host) -> QWidget* {
    QPointer<AppModalHost> to(host);
    return new AddSourceView(servers, tools, initial, [to](const AssistantMcpSource& s) {
      if (to) to->close(QString::fromStdString(s.toJson().dump()));
    }, host);
  };
  auto shown = showAppSheet<QString>(context, std::move(build), sheet);
  const std::optional<QString> answer = co_await std::move(shown);
  if (!answer) co_return std::nullopt;
  co_return AssistantMcpSource::fromJson(jsonParseOrDiscarded(*answer));
}

}  // namespace assistant_settings

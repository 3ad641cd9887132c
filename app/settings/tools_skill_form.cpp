#include "settings/tools_skill_form.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

#include "api/api.h"
#include "api/tools_api.h"
#include "api/tools_texts.h"
#include "core/file_names.h"
#include "core/js_text.h"
#include "core/server_words.h"
#include "settings_kit/tools_common.h"
#include "ui/kit/badge.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace settings {

namespace {

QString pathOf(const Json& skill) {
  const Json* p = jsonFind(skill, "path");
  return p && !p->is_null() ? jsonTextForm(*p) : QString();
}

void clearBox(QVBoxLayout* box) {
  while (QLayoutItem* item = box->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    delete item;
  }
}

// An icon and a caption on one line.
QWidget* iconLine(const QString& icon, const QColor& iconColor, const QString& text, const QColor& color,
                  QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  auto* i = new LucideIcon(icon, 14, box);
  i->setColor(iconColor);
  row->addWidget(i, 0, Qt::AlignTop);
  row->addWidget(new KitLabel(text, AppText::caption(), color, 0, box), 1);
  return box;
}

// The card of the chosen skill.
QWidget* foundCard(const Json& skill, QWidget* parent) {
  const AppTokens& t = AppTokens::of(parent);
  auto* card = new QWidget(parent);
  card->setObjectName(QStringLiteral("skill-found"));
  card->setAutoFillBackground(true);
  QPalette pal = card->palette();
  pal.setColor(QPalette::Window, t.card);
  card->setPalette(pal);
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(12, 12, 12, 12);
  row->setSpacing(12);
  const QString name = jsonText(skill, "name");
  auto* icon = new LucideIcon(ToolsApi::skillIcon(name), 20, card);
  row->addWidget(icon, 0, Qt::AlignTop);
  auto* col = new QVBoxLayout;
  col->setSpacing(4);
  auto* head = new QHBoxLayout;
  head->addWidget(new KitLabel(name.isEmpty() ? QStringLiteral("Без имени") : name,
                               AppText::weight(AppText::body(), 500), t.text, 2, card), 1);
  if (!name.isEmpty()) {
    BadgeOptions o;
    o.icon = QStringLiteral("check");
    o.color = t.green;
    o.background = t.greenTint;
    head->addWidget(new AppBadge(QStringLiteral("Найден"), o, card));
  }
  col->addLayout(head);
  const QString description = jsTrim(jsonText(skill, "description"));
  if (!description.isEmpty()) col->addWidget(new KitLabel(description, AppText::body(), t.text2, 2, card));
  col->addWidget(iconLine(QStringLiteral("file-code"), t.text3, skillMeta(skill), t.text3, card));
  for (const QString& w : skillWarnings(skill))
    col->addWidget(iconLine(QStringLiteral("triangle-alert"), t.amber, w, t.text2, card));
  row->addLayout(col, 1);
  return card;
}

}  // namespace

QString skillMeta(const Json& skill) {
  QStringList parts{filesWord(jsonInteger(skill, "files").value_or(0))};
  if (const auto size = jsonInteger(skill, "size")) parts << sizeText(*size);
  if (jsonTrue(skill, "has_scripts")) parts << QStringLiteral("есть скрипты");
  return parts.join(QStringLiteral(" · "));
}

QStringList skillWarnings(const Json& skill) {
  QStringList out;
  bool scripts = false;
  if (jsonIsList(skill, "warnings"))
    for (const Json& w : skill["warnings"]) {
      const QString text = jsonTextForm(w);
      scripts = scripts || text.contains(serverwords::kScripts, Qt::CaseInsensitive);
      out << text;
    }
  if (jsonTrue(skill, "has_scripts") && !scripts)
    out << QStringLiteral("Есть скрипты: агент сможет их запускать, посмотрите их перед добавлением");
  return out;
}

SkillAddForm::SkillAddForm(std::shared_ptr<Api> api, std::function<void(Json)> done, PickFile pick, QWidget* parent)
    : QWidget(parent), _api(std::move(api)), _done(std::move(done)), _pick(std::move(pick)) {
  setObjectName(QStringLiteral("skill-add-form"));
  const AppTokens& t = AppTokens::of(this);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  _mode = new AppSegmented({{true, QStringLiteral("По ссылке"), {}}, {false, QStringLiteral("Файлом"), {}}}, true,
                           [this](const QVariant& v) { setLinkMode(v.toBool()); }, this);
  _mode->setObjectName(QStringLiteral("skill-mode"));
  col->addWidget(_mode, 0, Qt::AlignLeft);

  _linkBox = new QWidget(this);
  auto* lc = new QVBoxLayout(_linkBox);
  lc->setContentsMargins(0, 0, 0, 0);
  lc->setSpacing(0);
  lc->addWidget(new FieldLabel(QStringLiteral("Ссылка на GitLab или GitHub")));
  AppTextField::Options o;
  o.hint = QStringLiteral("https://gitlab.example.ru/группа/проект/-/tree/main/навык");
  o.helper = QStringLiteral("Папка с файлом SKILL.md или корень репозитория");
  o.mono = true;
  o.onChanged = [this](const QString&) {
    _reset();
    _sync();
  };
  _link = new AppTextField(std::move(o), _linkBox);
  _link->setObjectName(QStringLiteral("skill-link"));
  lc->addWidget(_link);
  TokenInput::Options token;
  token.api = _api;
  token.onMode = [this](bool vault) { setVault(vault); };
  token.onKey = [this](std::optional<QString> key) { setKey(std::move(key)); };
  token.onChange = [this] {
    _reset();
    _sync();
  };
  token.suggested = QStringLiteral("gitlab");
  _token = new TokenInput(std::move(token), _linkBox);
  lc->addWidget(_token);
  col->addWidget(_linkBox);

  _fileBox = new QWidget(this);
  auto* fc = new QVBoxLayout(_fileBox);
  fc->setContentsMargins(0, 0, 0, 0);
  fc->setSpacing(6);
  fc->addWidget(new FieldLabel(QStringLiteral("Файл навыка")));
  _fileButton = new AppButton(QStringLiteral("Выбрать файл…"), {}, AppButtonKind::secondary, AppButtonSize::lg, _fileBox);
  _fileButton->setObjectName(QStringLiteral("skill-file"));
  _fileButton->setIcon(QStringLiteral("upload"));
  _fileButton->setExpand(true);
  fc->addWidget(_fileButton);
  fc->addWidget(new KitLabel(QStringLiteral(".zip с папкой навыка или один SKILL.md, до 10 МБ"), AppText::caption(),
                             t.text3, 0, _fileBox));
  col->addWidget(_fileBox);

  _found = new QVBoxLayout;
  _found->setContentsMargins(0, 12, 0, 0);
  _found->setSpacing(8);
  col->addLayout(_found);
  _errorLine = new KitLabel({}, AppText::caption(), t.red, 0, this);
  _errorLine->setObjectName(QStringLiteral("skill-error"));
  col->addWidget(_errorLine);

  _progress = new QWidget(this);
  auto* pr = new QHBoxLayout(_progress);
  pr->setContentsMargins(0, 8, 0, 0);
  pr->setSpacing(8);
  pr->addWidget(new LucideIcon(QStringLiteral("loader"), 16, _progress));
  _progressText = new KitLabel({}, AppText::caption(), t.text3, 1, _progress);
  pr->addWidget(_progressText);
  auto* stop = new AccentLink(QStringLiteral("Отменить"), [this] { cancel(); }, _progress);
  stop->setObjectName(QStringLiteral("skill-cancel"));
  pr->addWidget(stop);
  pr->addStretch();
  col->addWidget(_progress);

  col->addSpacing(20);
  _main = new AppButton(QStringLiteral("Разобрать"), {}, AppButtonKind::primary, AppButtonSize::lg, this);
  _main->setObjectName(QStringLiteral("skill-main"));
  _main->setExpand(true);
  col->addWidget(_main);
  _sync();
}

SkillAddForm::~SkillAddForm() { ++_generation; }

QList<Json> SkillAddForm::items() const {
  QList<Json> out;
  if (jsonIsList(_preview, "skills"))
    for (const Json& s : _preview["skills"])
      if (s.is_object()) out << s;
  return out;
}

std::optional<Json> SkillAddForm::picked() const {
  if (!_path) return std::nullopt;
  for (const Json& s : items())
    if (pathOf(s) == *_path) return s;
  return std::nullopt;
}

bool SkillAddForm::_ready() const { return _linkMode ? !jsTrim(_link->text()).isEmpty() : _file.has_value(); }

std::optional<QString> SkillAddForm::_secret() const {
  if (_vault) return std::nullopt;
  const QString token = jsTrim(_token->text());
  return token.isEmpty() ? std::nullopt : std::optional(token);
}

void SkillAddForm::_reset() {
  _preview = Json();
  _path.reset();
  _error.reset();
  _linkError.reset();
  _tokenError.reset();
}

void SkillAddForm::setLinkMode(bool on) {
  if (_busy || on == _linkMode) {
    _mode->setValue(_linkMode);
    return;
  }
  _linkMode = on;
  _reset();
  _sync();
}

void SkillAddForm::setVault(bool on) {
  _vault = on;
  _reset();
  _sync();
}

void SkillAddForm::setKey(std::optional<QString> key) {
  _key = std::move(key);
  _reset();
  _sync();
}

void SkillAddForm::choose(const QString& path) {
  if (_busy) return;
  _path = path;
  _sync();
}

void SkillAddForm::chooseFile() {
  if (!_pick) return;
  try {
    std::optional<SkillFile> file = _pick(this);
    if (!file) return;
    _file = std::move(file);
    _reset();
  } catch (const std::exception&) {
    _error = toolsError(std::current_exception());
  }
  _sync();
}

void SkillAddForm::cancel() {
  ++_generation;
  _busy = false;
  // A cancelled add leaves the form: the server may still store the skill.
  if (_adding) {
    _adding = false;
    if (_done) _done(Json());
    return;
  }
  _sync();
}

void SkillAddForm::_fail(std::exception_ptr error) {
  const ToolsFailure f = toolsFailure(error, _linkMode ? QStringLiteral("Сервер не смог прочитать ссылку, попробуйте ещё раз")
                                                       : QStringLiteral("Сервер не смог прочитать файл, попробуйте ещё раз"));
  _busy = _adding = false;
  _error.reset();
  _linkError.reset();
  _tokenError.reset();
  if (_linkMode && (f.field == QLatin1String("url") || f.field == QLatin1String("path"))) _linkError = f.text;
  else if (f.field == QLatin1String("token") || f.field == QLatin1String("token_value")) _tokenError = f.text;
  else _error = f.text;
  _sync();
}

QCoro::Task<> SkillAddForm::parse() {
  QPointer<SkillAddForm> self(this);
  if (_busy || !_ready()) co_return;
  const QString link = jsTrim(_link->text());
  if (_linkMode && !link.toLower().startsWith(QLatin1String("https://"))) {
    _linkError = QStringLiteral("Нужен адрес папки: https://…");
    _sync();
    co_return;
  }
  const quint64 gen = ++_generation;
  _busy = true;
  _tokenError.reset();
  _linkError.reset();
  _error.reset();
  _sync();
  try {
    QCoro::Task<Json> call = _linkMode ? ToolsApi::skillPreviewLink(_api, link, _vault ? _key.value_or(QString()) : QString(),
                                                                   _secret().value_or(QString()))
                                       : ToolsApi::skillPreviewFile(_api, _file->bytes, _file->name);
    Json answer = co_await std::move(call);
    if (!self || gen != _generation) co_return;
    _preview = std::move(answer);
    _busy = false;
    const QList<Json> found = items();
    if (found.size() == 1) _path = pathOf(found.first());
    else _path.reset();
    if (found.isEmpty()) _error = QStringLiteral("В источнике не нашлось навыков: нужна папка с файлом SKILL.md");
    _sync();
  } catch (const std::exception&) {
    if (!self || gen != _generation) co_return;
    _fail(std::current_exception());
  }
}

QCoro::Task<> SkillAddForm::add() {
  QPointer<SkillAddForm> self(this);
  const std::optional<Json> skill = picked();
  if (_busy || !skill) co_return;
  const QString path = pathOf(*skill);
  const quint64 gen = ++_generation;
  _busy = _adding = true;
  _error.reset();
  _linkError.reset();
  _tokenError.reset();
  _sync();
  try {
    QCoro::Task<Json> call =
        _linkMode ? ToolsApi::skillAddLink(_api, jsTrim(_link->text()), path, _vault ? _key.value_or(QString()) : QString(),
                                 _secret().value_or(QString()))
                  : ToolsApi::skillAddFile(_api, _file->bytes, _file->name, path);
    Json answer = co_await std::move(call);
    if (!self || gen != _generation) co_return;
    if (_done) _done(std::move(answer));
  } catch (const std::exception&) {
    if (!self || gen != _generation) co_return;
    _fail(std::current_exception());
  }
}

void SkillAddForm::_sync() {
  _mode->setValue(_linkMode);
  _linkBox->setVisible(_linkMode);
  _fileBox->setVisible(!_linkMode);
  _link->setError(_linkError);
  _token->set(_vault, _key, _tokenError, tokenHint(jsTrim(_link->text())), QStringLiteral("gitlab"));
  _fileButton->setLabel(_file ? _file->name : QStringLiteral("Выбрать файл…"));
  _fileButton->setOnPressed(_busy ? std::function<void()>() : [this] { chooseFile(); });

  clearBox(_found);
  const QList<Json> found = items();
  const AppTokens& t = AppTokens::of(this);
  if (found.size() > 1) {
    _found->addWidget(new FieldLabel(QStringLiteral("Найдено навыков: ") + QString::number(found.size()) +
                                     QStringLiteral(" — выберите один")));
    QList<QWidget*> rows;
    for (const Json& s : found) {
      const QString path = pathOf(s);
      const QString name = jsonText(s, "name");
      const QString description = jsTrim(jsonText(s, "description"));
      AppRow::Options o;
      o.title = !name.isEmpty() ? name : !path.isEmpty() ? path : QStringLiteral("Без имени");
      if (!description.isEmpty()) o.subtitle = description;
      else if (!path.isEmpty()) o.subtitle = path;
      const bool chosen = _path && *_path == path;
      auto* lead = new LucideIcon(chosen ? QStringLiteral("circle-check") : QStringLiteral("circle"), 22);
      lead->setColor(chosen ? t.accent : t.text4);
      o.leading = lead;
      o.below = new KitLabel(skillMeta(s), AppText::caption(), t.text3, 2);
      if (!_busy) o.onTap = [this, path] { choose(path); };
      auto* row = new AppRow(std::move(o));
      row->setObjectName(QStringLiteral("skill-choice-") + path);
      rows << row;
    }
    _found->addWidget(new AppGroup(rows, QMargins(0, 0, 0, 0), false, 48, this));
  }
  if (const std::optional<Json> skill = picked()) {
    _found->addSpacing(16);
    _found->addWidget(foundCard(*skill, this));
  }
  _errorLine->setText(_error.value_or(QString()));
  _errorLine->setVisible(_error.has_value());
  _progress->setVisible(_busy);
  _progressText->setText(_linkMode ? QStringLiteral("Скачиваю репозиторий…") : QStringLiteral("Читаю файл…"));
  const bool adding = !found.isEmpty();
  _main->setLabel(adding ? QStringLiteral("Добавить") : QStringLiteral("Разобрать"));
  _main->setBusy(_busy);
  const std::optional<Json> skill = picked();
  const bool enabled = !_busy && (adding ? skill && !jsonText(*skill, "name").isEmpty() : _ready());
  _main->setOnPressed(!enabled ? std::function<void()>()
                      : adding ? std::function<void()>([this] { _tasks.start([this] { return add(); }); })
                               : std::function<void()>([this] { _tasks.start([this] { return parse(); }); }));
}

QCoro::Task<std::optional<Json>> addSkill(QWidget* context, std::shared_ptr<Api> api) {
  std::function<QWidget*(QWidget*, std::function<void(Json)>)> build =
      [api](QWidget* host, std::function<void(Json)> done) -> QWidget* {
    return new SkillAddForm(api, std::move(done), [](QWidget* parent) { return pickSkillFile(parent); }, host);
  };
  auto shown = showToolsForm<Json>(context, std::move(build), QStringLiteral("Добавить навык"));
  std::optional<Json> got = co_await std::move(shown);
  if (got && !got->is_object()) got.reset();
  co_return got;
}

}  // namespace settings

#include "media_studio/workspace_picker.h"

#include <QTimer>
#include <QVBoxLayout>

#include "core/js_text.h"
#include "media/media_composer.h"
#include "media_studio/media_icon.h"
#include "media_studio/media_sheet.h"
#include "model_picker/model_picker.h"
#include "model_picker/model_sheet.h"
#include "platform/async.h"
#include "state/studio_face.h"
#include "ui/kit/buttons.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/kit/sheet.h"
#include "ui/kit/wrap_layout.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace {

const QStringList kKinds = {QStringLiteral("text"), QStringLiteral("image"), QStringLiteral("video"),
                            QStringLiteral("audio")};

QString providerName(const QString& id) {
  static const std::vector<std::pair<const char*, const char*>> names = {
      {"claude", "Claude"},           {"claude2", "Claude · аккаунт 2"},
      {"chatgpt", "ChatGPT"},         {"zai", "GLM"},
      {"gemini", "Google Gemini"},    {"gemini2", "Google Gemini · аккаунт 2"},
      {"kimi", "Kimi"},               {"qwen", "Qwen"},
      {"grok", "Grok"},               {"featherless", "Featherless"},
      {"orcarouter", "OrcaRouter"},   {"openrouter", "OpenRouter"},
      {"daduda", "Brenvik"}};
  for (const auto& [k, name] : names)
    if (id == QLatin1String(k)) return QString::fromUtf8(name);
  return id;
}

QWidget* wrapOf(QWidget* parent, WrapLayout*& wrap) {
  auto* w = new QWidget(parent);
  wrap = new WrapLayout(w, 8, 8);
  wrap->setContentsMargins(16, 0, 16, 0);
  return w;
}

}  // namespace

std::vector<MediaMode> workspaceTasks(const MediaComposer& composer, const QString& kind) {
  const auto& catalog = composer.catalog();
  if (!catalog) return {};
  std::vector<MediaMode> tasks = catalog->tasks(kind);
  const QString saved = jsonMemberText(composer.profileOf(kind), "mode");
  if (!saved.isEmpty())
    if (const auto m = catalog->mode(saved); m && m->kind == kind) {
      const bool listed = std::any_of(tasks.begin(), tasks.end(), [&](const MediaMode& t) { return t.id == m->id; });
      if (!listed) tasks.push_back(*m);
    }
  return tasks;
}

// ---- The lyrics author ---------------------------------------------------------------

LyricsAuthorPicker::LyricsAuthorPicker(StudioFace studio, std::shared_ptr<MediaComposer> composer,
                                       std::function<void()> done, QWidget* parent)
    : QWidget(parent), _studio(std::move(studio)), _composer(std::move(composer)), _done(std::move(done)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  auto* intro = new KitLabel(QStringLiteral("Автор пишет только слова. Музыкальная модель выбирается на следующем "
                                            "шаге. Текстовая модель чата не меняется."),
                             AppText::caption(), AppTokens::of(this).text3, 0, this);
  intro->setContentsMargins(16, 0, 16, 0);
  column->addWidget(intro);
  _studio.onChanged(this, [this] { rebuild(); });
  connect(_composer.get(), &MediaComposer::changed, this, [this] { rebuild(); });
  rebuild();
}

void LyricsAuthorPicker::rebuild() {
  delete _rows;
  _rows = nullptr;
  if (!_studio) return;
  QList<QWidget*> rows;
  const QString author = jsonMemberText(_composer->profileOf(_composer->kind()), "text_model");
  const auto& t = AppTokens::of(this);
  const Json models = pickableModels(_studio.models());
  QPointer<LyricsAuthorPicker> self(this);
  if (models.is_array())
    for (const Json& m : models) {
      const QString id = jsonMemberText(m, "id");
      AppRow::Options o;
      const QString label = jsonMemberText(m, "label");
      o.title = label.isEmpty() ? id : label;
      o.maxLines = 3;
      std::optional<QString> about;
      if (const Json* d = jsonFind(m, "description"); d && d->is_string())
        about = jsonQString(*d);
      else if (const Json* n = jsonFind(m, "note"); n && n->is_string())
        about = jsonQString(*n);
      const QString said = about ? jsTrim(*about) : QString();
      o.subtitle = providerName(jsonMemberText(m, "provider")) + QStringLiteral(" · ") +
                   (said.isEmpty() ? QStringLiteral("слова, рифма и структура") : said);
      if (!author.isEmpty() && author == id) {
        auto* mark = new LucideIcon(QStringLiteral("check"), 18);
        mark->setColor(t.accent);
        o.trailing = mark;
      }
      o.onTap = [self, id] {
        if (self) self->_choose(id);
      };
      auto* row = new AppRow(o);
      row->setObjectName(QStringLiteral("lyrics-model-") + id);
      rows.append(row);
    }
  _rows = new AppGroup(rows, QMargins(16, 0, 16, 0), false, 14, this);
  static_cast<QVBoxLayout*>(layout())->addWidget(_rows);
}

void LyricsAuthorPicker::_choose(const QString& id) {
  if (!_studio) return;
  const auto& catalog = _composer->catalog();
  const auto song = catalog ? catalog->mode(QStringLiteral("audio.song")) : std::nullopt;
  if (!song) {
    _studio.say(QStringLiteral("Режим песни на сервере недоступен"), FailureKind::other);
    return;
  }
  const QString key = _composer->thread().value_or(QString());
  if (!_composer->pick(_studio.sending(), *song, key)) return;
  if (_composer->kind() != QLatin1String("audio")) return;
  _composer->setValues(Json{{"text_model", id.toStdString()}, {"stage", "lyrics"}});
  if (_done) _done();
}

// ---- The picker ------------------------------------------------------------------------

WorkspacePicker::WorkspacePicker(StudioFace studio, bool withEffort, std::shared_ptr<MediaComposer> composer,
                                 std::function<void()> close, QWidget* parent)
    : QWidget(parent),
      _studio(std::move(studio)),
      _withEffort(withEffort),
      _composer(std::move(composer)),
      _close_(std::move(close)),
      _kind(_composer->kind()) {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  connect(_composer.get(), &MediaComposer::changed, this, [this] { _schedule(); });
  rebuild();
}

void WorkspacePicker::_close() {
  if (_close_) _close_();
}

void WorkspacePicker::showKind(const QString& kind) {
  _kind = kind;
  _chosenTask.reset();
  _listOpen = false;
  _schedule();
}

void WorkspacePicker::_schedule() {
  if (_scheduled) return;
  _scheduled = true;
  QPointer<WorkspacePicker> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self && self->_scheduled) self->rebuild();
  });
}

void WorkspacePicker::rebuild() {
  _scheduled = false;
  auto* root = static_cast<QVBoxLayout*>(layout());
  // The model lists outlive a rebuild: their search and scroll stay.
  for (QWidget* kept : {static_cast<QWidget*>(_models), static_cast<QWidget*>(_body)})
    if (kept) {
      kept->hide();
      kept->setParent(this);
    }
  delete _content;
  _content = new QWidget(this);
  auto* column = new QVBoxLayout(_content);
  column->setContentsMargins(0, 0, 0, 16);
  column->setSpacing(10);
  root->addWidget(_content);

  WrapLayout* tabs = nullptr;
  QWidget* tabRow = wrapOf(_content, tabs);
  QPointer<WorkspacePicker> self(this);
  for (const QString& kind : kKinds) {
    auto* chip = new MediaChoiceChip(mediaKindLabel(kind), kind == _kind, [self, kind] {
      if (self) self->showKind(kind);
    });
    chip->setObjectName(QStringLiteral("workspace-tab-") + kind);
    tabs->addWidget(chip);
  }
  column->addWidget(tabRow);

  QWidget* keepModels = nullptr;
  QWidget* keepBody = nullptr;
  if (_kind == QLatin1String("text")) {
    _addText(column);
    keepModels = _models;
  } else {
    const auto tasks = workspaceTasks(*_composer, _kind);
    const QString saved = jsonMemberText(_composer->profileOf(_kind), "mode");
    const MediaMode* current = nullptr;
    for (const MediaMode& t : tasks)
      if (t.id == _chosenTask.value_or(saved)) current = &t;
    if (!current && !tasks.empty()) current = &tasks.front();
    if (!current) {
      const auto& t = AppTokens::of(this);
      auto* said = new KitLabel(_composer->catalogLoaded()
                                    ? QStringLiteral("Для этого раздела пока нет доступного каталога. Остальные "
                                                     "режимы работают.")
                                    : QStringLiteral("Загружаю модели…"),
                                AppText::body(), t.text3, 0, _content);
      said->setContentsMargins(16, 0, 16, 0);
      column->addWidget(said);
    } else {
      _addTask(column, *current, tasks);
      keepBody = _body && _bodyTask == current->id ? _body : nullptr;
    }
  }
  if (_models && _models != keepModels) {
    delete _models;
    _models = nullptr;
  }
  if (_body && _body != keepBody) {
    delete _body;
    _body = nullptr;
  }
  column->addStretch(1);
}

void WorkspacePicker::_addText(QVBoxLayout* column) {
  QPointer<WorkspacePicker> self(this);
  if (_composer->kind() != QLatin1String("text")) {
    auto* back = new AppButton(QStringLiteral("Вернуться к тексту"), [self] {
      if (!self) return;
      self->_composer->clear();
      self->_close();
    }, AppButtonKind::primary, AppButtonSize::md, _content);
    back->setObjectName(QStringLiteral("workspace-text"));
    auto* box = new QWidget(_content);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(16, 0, 16, 0);
    row->addWidget(back);
    row->addStretch(1);
    column->addWidget(box);
  }
  if (!_studio) return;
  if (!_models) {
    ModelPickerOptions o;
    o.withEffort = _withEffort;
    std::weak_ptr<MediaComposer> weak = _composer;
    o.beforeSelect = [weak] {
      auto c = weak.lock();
      if (!c) return false;
      c->clear();
      return !c->active();
    };
    o.onPicked = [self] {
      if (self && !self->_composer->active()) self->_close();
    };
    _models = new ModelPicker(_studio.models(), o, this);
    _models->setObjectName(QStringLiteral("workspace-text-models"));
  }
  _models->setParent(_content);
  column->addWidget(_models);
  _models->show();
}

void WorkspacePicker::_addTask(QVBoxLayout* column, const MediaMode& task, const std::vector<MediaMode>& tasks) {
  QPointer<WorkspacePicker> self(this);
  const auto& t = AppTokens::of(this);
  AppRow::Options o;
  o.title = task.title;
  o.subtitle = QStringLiteral("Сценарий · нажмите, чтобы сменить");
  auto* chevron = new LucideIcon(_listOpen ? QStringLiteral("chevron-up") : QStringLiteral("chevron-down"), 18);
  chevron->setColor(t.text3);
  o.trailing = chevron;
  o.onTap = [self] {
    if (!self) return;
    self->_listOpen = !self->_listOpen;
    self->_schedule();
  };
  auto* toggle = new AppRow(o);
  toggle->setObjectName(QStringLiteral("workspace-task-toggle"));
  column->addWidget(new AppGroup({toggle}, QMargins(16, 0, 16, 0), false, 14, _content));
  if (_listOpen) {
    WrapLayout* wrap = nullptr;
    QWidget* list = wrapOf(_content, wrap);
    for (const MediaMode& m : tasks) {
      const QString id = m.id;
      auto* chip = new MediaChoiceChip(m.title, m.id == task.id, [self, id] {
        if (!self) return;
        self->_chosenTask = id;
        self->_listOpen = false;
        self->_schedule();
      });
      chip->setObjectName(QStringLiteral("workspace-task-") + m.id);
      wrap->addWidget(chip);
    }
    column->addWidget(list);
  }
  const auto mode = _composer->mode();
  const QString key = _composer->thread().value_or(QString());
  std::weak_ptr<MediaComposer> weak = _composer;
  const StudioFace studio = _studio;
  if (!(_composer->kind() == _kind && mode && mode->id == task.id)) {
    auto* go = new AppButton(QStringLiteral("Продолжить: ") + task.title, [self, weak, studio, task, key] {
      auto c = weak.lock();
      if (!self || !c) return;
      c->pick(studio.sending(), task, key);
      self->_close();
    }, AppButtonKind::primary, AppButtonSize::md, _content);
    go->setObjectName(QStringLiteral("workspace-continue"));
    auto* box = new QWidget(_content);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(16, 0, 16, 0);
    row->addWidget(go);
    row->addStretch(1);
    column->addWidget(box);
  }
  const bool song = task.id == QLatin1String("audio.song");
  const bool render = jsonMemberText(_composer->profileOf(QStringLiteral("audio")), "stage") == QLatin1String("render");
  if (song) {
    WrapLayout* wrap = nullptr;
    QWidget* stages = wrapOf(_content, wrap);
    for (const auto& [label, stage, key2] : {std::tuple{"Автор слов", "lyrics", "workspace-song-lyrics"},
                                             std::tuple{"Музыкальная модель", "render", "workspace-song-render"}}) {
      const QString value = QString::fromUtf8(stage);
      auto* chip = new MediaChoiceChip(QString::fromUtf8(label), (value == QLatin1String("render")) == render,
                                       [weak, studio, task, key, value] {
                                         auto c = weak.lock();
                                         if (!c || !c->pick(studio.sending(), task, key)) return;
                                         c->setValue(QStringLiteral("stage"), value.toStdString());
                                       });
      chip->setObjectName(QLatin1String(key2));
      wrap->addWidget(chip);
    }
    column->addWidget(stages);
  }
  if (song && !render) {
    column->addWidget(new LyricsAuthorPicker(_studio, _composer, [self] {
      if (self) self->_close();
    }, _content));
    return;
  }
  if (!_body || _bodyTask != task.id) {
    delete _body;
    _body = new MediaSheetBody(_composer, task, [self, weak, studio, task, key](const QString& id) {
      auto c = weak.lock();
      if (!self || !c) return;
      if (c->pick(studio.sending(), task, key, std::nullopt, id)) c->setModel(id);
      self->_close();
    }, this);
    _body->setObjectName(QStringLiteral("workspace-models-") + task.id);
    _bodyTask = task.id;
  }
  _body->setParent(_content);
  column->addWidget(_body);
  _body->show();
}

QCoro::Task<> showWorkspacePicker(QWidget* context, StudioFace studio, std::shared_ptr<MediaComposer> composer,
                                  bool withEffort) {
  platform::outliving([&] { return composer->refresh(); });
  // A failed load is the model picker's to show.
  if (const ModelsFace models = studio.models(); !models.modelsLoading()) platform::outliving([&] { return models.loadModels(); });
  AppSheetOptions options;
  options.title = QStringLiteral("Режим и модель");
  options.closable = true;
  options.scroll = true;
  auto shown = showAppSheet<bool>(
      context,
      [studio, composer, withEffort](AppModalHost* host) -> QWidget* {
        QPointer<AppModalHost> h(host);
        return new WorkspacePicker(studio, withEffort, composer, [h] {
          if (h && !h->closing()) h->close(QVariant(true));
        });
      },
      options);
  co_await std::move(shown);
}

#include "project/project_page.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QScrollArea>
#include <QVBoxLayout>

#include "api/api.h"
#include "api/human_error.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "core/url_path.h"
#include "dialogs/notify_mode_menu.h"
#include "dialogs/project_dialog.h"
#include "dialogs/project_icon.h"
#include "dialogs/project_look_picker.h"
#include "platform/async.h"
#include "platform/outliving.h"
#include "platform/platform_utils.h"
#include "project/project_text.h"
#include "project/roadmap_view.h"
#include "state/federation.h"
#include "state/lists_face.h"
#include "state/project_tree.h"
#include "ui/kit/badge.h"
#include "ui/kit/buttons.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/kit/pressable.h"
#include "ui/kit/progress_bar.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

VELMORA_LOG_AREA("velmora.project")

namespace project {

namespace {

std::vector<Json> listOf(const Json& j) {
  std::vector<Json> out;
  if (j.is_array())
    for (const auto& v : j) out.push_back(v);
  return out;
}

QString titleOf(const Json& record) {
  const Json* t = jsonFind(record, "title");
  return !t || t->is_null() ? QString() : jsonTextForm(*t);
}

// A 8 px accent dot.
class Dot : public QWidget {
 public:
  Dot(int side, QWidget* parent) : QWidget(parent) { setFixedSize(side, side); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(AppTokens::of(this).accent);
    p.drawEllipse(rect());
  }
};

// A row of child widgets that is one button; a right click or long press asks for its menu.
class RowButton : public Pressable {
 public:
  RowButton(QWidget* parent, int minHeight) : Pressable(parent), _minHeight(minHeight) {
    setButton(true);
    setMinimumHeight(minHeight);
    _row = new QHBoxLayout(this);
    _row->setContentsMargins(12, 6, 12, 6);
    _row->setSpacing(8);
  }
  QHBoxLayout* row() const { return _row; }
  std::function<void(QPoint)> onMenu;
  QSize sizeHint() const override {
    QSize s = _row->sizeHint();
    return QSize(s.width(), std::max(s.height(), _minHeight));
  }
  QSize minimumSizeHint() const override { return QSize(0, sizeHint().height()); }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::RightButton) {
      if (onMenu) onMenu(e->globalPosition().toPoint());
      e->accept();
      return;
    }
    Pressable::mousePressEvent(e);
  }

 private:
  QHBoxLayout* _row;
  int _minHeight;
};

// Words that are their button's name: left out of the reader's tree.
class ReadByParent : public KitLabel {
 public:
  using KitLabel::KitLabel;
  KitSemantics semantics() const override {
    KitSemantics s = KitLabel::semantics();
    s.hidden = true;
    return s;
  }
};

// The new chat pill: the raised surface with a hairline border.
class PillButton : public RowButton {
 public:
  using RowButton::RowButton;

 protected:
  void paintContent(QPainter& p) override {
    const AppTokens& t = AppTokens::of(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(t.border, 1));
    p.setBrush(t.card);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
  }
};

QWidget* caption(const QString& text, QWidget* parent) {
  auto* l = new KitLabel(text, AppText::group(), AppTokens::of(parent).text3, 1, parent);
  return l;
}

// The keys a chat row reads; the rest of the record does not change the page.
Json shownChat(const Json& r) {
  Json out = Json::object();
  for (const char* key : {"id", "title", "pinned_at", "media_mode", "shared", "share_count"})
    if (const Json* v = jsonFind(r, key)) out[key] = *v;
  return out;
}

QString fedCaption(const Json& project) {
  const auto fed = FedChat::of(project);
  if (!fed || !fed->mirror()) return {};
  const QString owner = !jsTrim(fed->ownerName).isEmpty() ? jsTrim(fed->ownerName) : fed->ownerHandle;
  QString out = QStringLiteral("Проект с сервера «") + fed->serverName + QStringLiteral("»");
  if (!owner.isEmpty()) out += QStringLiteral(" · ") + owner;
  return out;
}

}  // namespace

constexpr int kChatBatch = 60;

std::optional<QString> briefPreview(const QString& brief) {
  if (jsTrim(brief).isEmpty()) return std::nullopt;
  // The row shows six lines at most: a long line is cut long before text layout would choke on it.
  QStringList lines = brief.left(6 * 500 + 6).split(QLatin1Char('\n')).mid(0, 6);
  for (QString& line : lines)
    if (line.size() > 500) line = line.left(500);
  return lines.join(QLatin1Char('\n'));
}

ProjectPage::ProjectPage(ProjectPageConfig config, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("project-page"));
  setAutoFillBackground(true);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  _top = new QWidget(this);
  col->addWidget(_top);
  _scroll = new QScrollArea(this);
  _scroll->setWidgetResizable(true);
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  col->addWidget(_scroll, 1);
  connect(_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
    if (value >= _scroll->verticalScrollBar()->maximum() - 600) _moreChatRows(kChatBatch);
  });
  setConfig(std::move(config));
}

ProjectPage::~ProjectPage() { disconnect(_listen); }

void ProjectPage::setConfig(ProjectPageConfig config) {
  const bool other = config.projectId != _c.projectId || !_briefLoad;
  _c = std::move(config);
  if (!_state.sameSession(_c.state)) {
    disconnect(_listen);
    _state = _c.state;
    _listen = _state.onChanged(this, [this] { _redraw(); });
  }
  if (other) {
    _brief.reset();
    _startBrief();
  }
  // The same page for a new config is not made again: its buttons read the config when pressed,
  // and a page made anew on each reload of the lists would take the focus from under a reader.
  _redraw();
}

void ProjectPage::_startBrief() {
  const quint64 gen = ++_briefGen;
  // A reload waits for a save still running, so it never reads the text from before it.
  std::shared_ptr<platform::Completion> after = _briefSave && !_briefSave->finished() ? _briefSave : nullptr;
  _briefLoad = _tasks.startCompletion([this, gen, after] { return _loadBrief(gen, _c.projectId, after); });
}

QCoro::Task<> ProjectPage::_loadBrief(quint64 gen, QString projectId, std::shared_ptr<platform::Completion> after) {
  QPointer<ProjectPage> self(this);
  if (after) {
    auto waiting = after->settle();
    co_await std::move(waiting);
    if (!self) co_return;
  }
  QString text;
  if (std::shared_ptr<Api> api = _state.api()) {
    try {
      auto ask = api->call(QStringLiteral("GET"), QStringLiteral("/v1/projects/") + pathSegment(projectId) +
                                                      QStringLiteral("/page"));
      const Json answer = co_await std::move(ask);
      if (answer.is_object()) {
        const Json* t = jsonFind(answer, "text");
        if (t && t->is_string()) text = QString::fromStdString(t->get<std::string>());
        else if (t && !t->is_null()) logDropped(lcArea(), "a brief whose text is not text");
      } else {
        logDropped(lcArea(), "a brief answer that is not an object");
      }
    } catch (const std::exception&) {
      logDropped(lcArea(), "the project brief");
    }
  }
  // Only the newest load of the project still shown counts.
  if (!self || gen != _briefGen || projectId != _c.projectId) co_return;
  _brief = text;
  _shownKey.clear();
  _redraw();
}

QCoro::Task<> ProjectPage::openBrief() {
  QPointer<ProjectPage> self(this);
  if (!_brief || !_state) co_return;
  const ListsFace state = _state;
  const QString id = _c.projectId, text = *_brief;
  auto onSaving = [self](std::shared_ptr<platform::Completion> c) {
    if (self) self->_briefSave = std::move(c);
  };
  AppSheetOptions options;
  options.title = QStringLiteral("Страница проекта");
  options.closable = true;
  auto shown = showAppSheet<bool>(this, [state, id, text, onSaving](AppModalHost*) -> QWidget* {
    return new BriefSheet(state, id, text, onSaving);
  }, options);
  co_await std::move(shown);
  if (!self) co_return;
  self->_startBrief();
}

void ProjectPage::focusFirst() {
  for (const char* name : {"project-new-chat", "project-instructions", "project-menu"}) {
    auto* w = findChild<QWidget*>(QLatin1String(name));
    if (w && w->isVisibleTo(this) && w->focusPolicy() != Qt::NoFocus) {
      w->setFocus(Qt::OtherFocusReason);
      return;
    }
  }
}

KitSemantics ProjectPage::semantics() const {
  KitSemantics s;
  s.role = QAccessible::Grouping;
  if (const Json* p = _state ? jsonRowWithId(_state.projects(), _c.projectId) : nullptr)
    s.name = QStringLiteral("Проект «") + titleOf(*p) + QStringLiteral("»");
  return s;
}

void ProjectPage::_redraw() {
  if (!_state) return;
  _build();
}

void ProjectPage::_build() {
  const ListsFace& s = _state;
  const Json* found = nullptr;
  if (s.projects().is_array())
    for (const auto& p : s.projects())
      if (jsonString(p, "id") == _c.projectId) {
        found = &p;
        break;
      }
  std::vector<Json> rows;
  Json model = _pageModel(found, rows);
  const QString key = QString::fromStdString(model.dump());
  if (key == _shownKey) return;
  _shownKey = key;

  // The page is made anew: the focus goes back to the part of the same name.
  QString focused;
  if (QWidget* f = QApplication::focusWidget(); f && isAncestorOf(f)) focused = f->objectName();

  const AppTokens& t = AppTokens::of(this);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, t.bg);
  setPalette(pal);

  // The top bar.
  _buildTopBar(found);

  auto* body = new QWidget;
  auto* outer = new QHBoxLayout(body);
  outer->setContentsMargins(16, 8, 16, 24);
  auto* column = new QWidget(body);
  column->setMaximumWidth(720);
  outer->addStretch(1);
  outer->addWidget(column, 100);
  outer->addStretch(1);
  auto* col = new QVBoxLayout(column);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(10);
  QPalette bodyPal = body->palette();
  bodyPal.setColor(QPalette::Window, t.bg);
  body->setPalette(bodyPal);
  body->setAutoFillBackground(true);

  if (!found) {
    col->addStretch(1);
    auto* none = new KitLabel(QStringLiteral("Проект не найден"), AppText::body(), t.text3, 0, column);
    none->setObjectName(QStringLiteral("project-not-found"));
    none->setAlignment(Qt::AlignHCenter);
    col->addWidget(none);
    col->addStretch(1);
    _scroll->setWidget(body);
    return;
  }
  const Json project = *found;
  QPointer<ProjectPage> self(this);
  const ListsFace state = _state;

  // Heading: icon, title, path, federation line.
  _buildHeading(col, column, project, model);
  const bool mirror = isMirrorChat(project);

  if (!mirror) col->addWidget(_newChatPill(column, project));

  // Instructions.
  col->addWidget(caption(QStringLiteral("Инструкции"), column));
  const QString instructions = jsTrim(project.contains("instructions") && !project["instructions"].is_null()
                                          ? jsonTextForm(project["instructions"])
                                          : QString());
  auto* instr = new AppRow(
      AppRow::Options{.title = instructions.isEmpty()
                                   ? QStringLiteral("Не заданы — модель работает по общим правилам")
                                   : instructions,
                      .value = QStringLiteral("Изменить"),
                      .onTap =
                          [self, state, project] {
                            if (self && state)
                              platform::outliving([&] { return projectDialog(self, state, project); });
                          },
                      .maxLines = 3});
  instr->setObjectName(QStringLiteral("project-instructions"));
  // Read as what it is, its text after.
  instr->setSemanticLabel(QStringLiteral("Инструкции"));
  instr->setAccessibleDescription(instructions.isEmpty() ? QStringLiteral("Не заданы — модель работает по общим правилам")
                                                         : instructions);
  col->addWidget(new AppGroup({instr}, QMargins(0, 0, 0, 0)));

  // The brief.
  col->addWidget(caption(QStringLiteral("Страница проекта"), column));
  QString briefTitle = QStringLiteral("Загружаю…");
  if (_brief) briefTitle = briefPreview(*_brief).value_or(QStringLiteral("Появится сама, когда в чатах накопятся разговоры и факты"));
  // Line separators keep the brief's own line breaks in the row.
  AppRow::Options briefRow{.title = QString(briefTitle).replace(QLatin1Char('\n'), QChar(0x2028)), .value = QStringLiteral("Открыть"), .maxLines = 6};
  if (_brief)
    briefRow.onTap = [self] {
      if (self) platform::outliving([&] { return self->openBrief(); });
    };
  auto* brief = new AppRow(briefRow);
  brief->setObjectName(QStringLiteral("project-brief"));
  brief->setProperty("rowTitle", briefTitle);
  brief->setSemanticLabel(QStringLiteral("Страница проекта"));
  brief->setAccessibleDescription(briefTitle);
  col->addWidget(new AppGroup({brief}, QMargins(0, 0, 0, 0)));

  // Roadmap, notifications, machine, access.
  _buildProjectRows(col, project, found, model);

  // Sub-projects.
  _buildSubprojects(col, column, model);

  // Chats.
  col->addWidget(caption(QStringLiteral("Чаты"), column));
  if (rows.empty()) {
    auto* none = new KitLabel(QStringLiteral("В проекте пока нет чатов"), AppText::body(), t.text3, 0, column);
    none->setAlignment(Qt::AlignHCenter);
    none->setObjectName(QStringLiteral("project-no-chats"));
    col->addWidget(none);
  }
  // Rows are made as the list scrolls towards them: a project may hold thousands of chats.
  auto* chatsBox = new QWidget(column);
  _chatCol = new QVBoxLayout(chatsBox);
  _chatCol->setContentsMargins(0, 0, 0, 0);
  _chatCol->setSpacing(0);
  col->addWidget(chatsBox);
  _chatItems = model["chats"];
  _chatsBuilt = 0;
  _moreChatRows(kChatBatch);
  if (s.threadPaging() && _c.footer) col->addWidget(_c.footer(QStringLiteral("project:") + _c.projectId, column));
  col->addStretch(1);
  const int scrolled = _scroll->verticalScrollBar() ? _scroll->verticalScrollBar()->value() : 0;
  _scroll->setWidget(body);
  if (_scroll->verticalScrollBar()) _scroll->verticalScrollBar()->setValue(scrolled);
  // The old part's deletion leaves the focus nowhere or on the scroll area.
  if (QWidget* now = QApplication::focusWidget(); !focused.isEmpty() && (!now || isAncestorOf(now)))
    if (auto* w = findChild<QWidget*>(focused); w && w != now) w->setFocus(Qt::OtherFocusReason);
}

// What the page shows, as one value: equal values need no redraw.
Json ProjectPage::_pageModel(const Json* found, std::vector<Json>& rows) const {
  const ListsFace& s = _state;
  const std::vector<Json> projects = listOf(s.projects());
  const std::vector<Json> chats = listOf(s.threads());
  auto running = [&s](const Json& r) { return s.isRunning(r); };
  const std::optional<QString> openId = s.openChatId();

  Json model = Json::object();
  model["found"] = found != nullptr;
  model["narrow"] = _c.narrow;
  model["back"] = bool(_c.onBack);
  model["side"] = bool(_c.onShowSidebar);
  model["menu"] = bool(_c.onProjectMenu);
  model["footer"] = s.threadPaging() && _c.footer;
  model["dot"] = s.hasAnyUnread();
  std::vector<Json> subs;
  if (found) {
    model["project"] = *found;
    model["brief"] = _brief ? Json(briefPreview(*_brief).value_or(QString()).toStdString()) : Json();
    model["briefShown"] = _brief.has_value();
    std::vector<Json> chain = project_tree::projectChain(projects, _c.projectId);
    Json path = Json::array();
    for (size_t i = 0; i + 1 < chain.size(); ++i) path.push_back(titleOf(chain[i]).toStdString());
    model["path"] = path;
    model["notify"] = s.projectNotifyMode(found).toStdString();
    if (auto machine = s.projectExecutor(_c.projectId))
      if (const Json* m = s.machine(*machine)) model["machine"] = jsonTextForm(m->value("name", Json(""))).toStdString();
    std::vector<Json> live;
    for (const Json& p : projects)
      if (!jsonTrue(p, "archived")) live.push_back(p);
    live = project_tree::sortProjectsByActivity(live, chats);
    Json subModel = Json::array();
    for (const Json& p : live) {
      if (jsonString(p, "parent_id") != _c.projectId) continue;
      const QString id = jsonString(p, "id").value_or(QString());
      if (id.isEmpty()) continue;
      bool run = s.projectRunning(p), unread = s.projectUnread(p);
      // Only descendants among the live candidates count; an archived one cuts its branch.
      const QSet<QString> below = project_tree::descendantsOf(live, id);
      for (const Json& d : live)
        if (below.contains(jsonString(d, "id").value_or(QString()))) {
          run = run || s.projectRunning(d);
          unread = unread || s.projectUnread(d);
        }
      subs.push_back(p);
      subModel.push_back({{"p", p}, {"run", run}, {"unread", unread}});
    }
    model["subs"] = subModel;
    const QString scope = QStringLiteral("project:") + _c.projectId;
    std::vector<Json> scoped;
    for (const Json& r : listOf(s.threadRows(scope)))
      if (!jsonTrue(r, "archived")) scoped.push_back(r);
    rows = project_tree::projectChatsToShow(scoped, true, running, openId).rows;
    Json chatModel = Json::array();
    for (const Json& r : rows)
      chatModel.push_back({{"c", shownChat(r)},
                           {"run", s.isRunning(r)},
                           {"unread", project_tree::isRowUnread(r, running, openId)},
                           {"age", agoLabel(r.contains("last_user_at") ? r["last_user_at"] : r.value("updated_at", Json()))
                                       .toStdString()}});
    model["chats"] = chatModel;
    model["paging"] = s.threadPaging();
  }
  return model;
}

void ProjectPage::_buildTopBar(const Json* found) {
  const ListsFace& s = _state;
  delete _top->layout();
  for (QWidget* w : _top->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete w;
  auto* bar = new QHBoxLayout(_top);
  bar->setContentsMargins(8, 6, 8, 6);
  if (_c.onShowSidebar) {
    QPointer<ProjectPage> self(this);
    auto* b = new AppIconButton(QStringLiteral("panel-left"), [self] {
                                  if (self && self->_c.onShowSidebar) self->_c.onShowSidebar();
                                },
                                QStringLiteral("Показать боковую панель (") + keyLabel(QStringLiteral("B")) +
                                    QStringLiteral(")"),
                                _top);
    b->setObjectName(QStringLiteral("sidebar-open"));
    bar->addWidget(b);
    if (found && s.hasAnyUnread()) {
      auto* dot = new Dot(9, b);
      dot->setObjectName(QStringLiteral("menu-unread-dot"));
      dot->setAttribute(Qt::WA_TransparentForMouseEvents);
      dot->move(b->sizeHint().width() - 12, 3);
    }
  }
  if (_c.onBack) {
    QPointer<ProjectPage> self(this);
    auto* b = new AppIconButton(QStringLiteral("arrow-left"), [self] {
                                  if (self && self->_c.onBack) self->_c.onBack();
                                }, QStringLiteral("Назад"), _top);
    b->setObjectName(QStringLiteral("project-back"));
    bar->addWidget(b);
  }
  bar->addStretch(1);
  if (found && _c.onProjectMenu) {
    QPointer<ProjectPage> self(this);
    auto* b = new AppIconButton(QStringLiteral("ellipsis"), {}, QStringLiteral("Действия с проектом"), _top);
    QPointer<AppIconButton> ref(b);
    b->setOnPressed([self, ref] {
      if (!self || !ref || !self->_state) return;
      const Json* p = jsonRowWithId(self->_state.projects(), self->_c.projectId);
      if (p) self->_c.onProjectMenu(self, *p, ref->mapToGlobal(ref->rect().bottomLeft()));
    });
    b->setObjectName(QStringLiteral("project-menu"));
    bar->addWidget(b);
  }
}

// The new chat field.
QWidget* ProjectPage::_newChatPill(QWidget* column, const Json& project) {
  const AppTokens& t = AppTokens::of(this);
  QPointer<ProjectPage> self(this);
  auto* field = new PillButton(column, 56);
  field->setObjectName(QStringLiteral("project-new-chat"));
  // Named by the words it shows; the label inside is not heard again on entering the page.
  field->setSemanticLabel(QStringLiteral("Новый чат в «") + titleOf(project) + QStringLiteral("»"));
  field->setRadius(28);
  field->row()->setContentsMargins(20, 0, 20, 0);
  auto* plus = new LucideIcon(QStringLiteral("plus"), 20, field);
  plus->setColor(t.text2);
  field->row()->addWidget(plus);
  field->row()->addWidget(new ReadByParent(QStringLiteral("Новый чат в «") + titleOf(project) + QStringLiteral("»…"),
                                           AppText::body(), t.text3, 1, field),
                          1, Qt::AlignVCenter);
  field->setOnTap([self] {
    if (self && self->_c.onNewChat) self->_c.onNewChat();
  });
  field->setStyleSheet(QString());
  return field;
}

void ProjectPage::_buildHeading(QVBoxLayout* col, QWidget* column, const Json& project, const Json& model) {
  const AppTokens& t = AppTokens::of(this);
  QPointer<ProjectPage> self(this);
  const ListsFace state = _state;
  auto* head = new QHBoxLayout;
  head->setSpacing(12);
  const bool shared = jsonTrue(project, "shared") || isMirrorChat(project);
  auto* icon = new ProjectIcon(project, _c.narrow ? 24 : 26, true);
  if (!shared) {
    auto* look = new Pressable(column);
    look->setObjectName(QStringLiteral("project-page-look"));
    look->setSemanticLabel(QStringLiteral("Иконка и цвет"));
    look->setButton(true);
    auto* l = new QHBoxLayout(look);
    l->setContentsMargins(0, 0, 0, 0);
    icon->setParent(look);
    l->addWidget(icon);
    look->setMinSize(icon->sizeHint());
    look->setOnTap([self, state, project] {
      if (!self || !state) return;
      auto onPick = [state, project](std::optional<QString> ic, QString color) {
        if (state) platform::outliving([&] { return state.setProjectLook(project, ic, color); });
      };
      platform::outliving([&] { return showProjectLookPicker(self, onPick, project); });
    });
    head->addWidget(look, 0, Qt::AlignTop);
  } else {
    icon->setParent(column);
    head->addWidget(icon, 0, Qt::AlignTop);
  }
  auto* names = new QVBoxLayout;
  names->setSpacing(2);
  auto* title = new KitLabel(titleOf(project), _c.narrow ? AppText::titleL() : AppText::display(), t.text, 2, column);
  title->setObjectName(QStringLiteral("project-title"));
  names->addWidget(title);
  QStringList path;
  for (const auto& p : model["path"]) path << QString::fromStdString(p.get<std::string>());
  if (!path.isEmpty()) {
    auto* l = new KitLabel(path.join(QStringLiteral(" › ")), AppText::caption(), t.text3, 1, column);
    l->setObjectName(QStringLiteral("project-path"));
    names->addWidget(l);
  }
  if (const QString fed = fedCaption(project); !fed.isEmpty()) {
    auto* l = new KitLabel(fed, AppText::caption(), t.text3, 2, column);
    l->setObjectName(QStringLiteral("project-fed-caption"));
    names->addWidget(l);
  }
  head->addLayout(names, 1);
  col->addLayout(head);
}

void ProjectPage::_buildProjectRows(QVBoxLayout* col, const Json& project, const Json* found, const Json& model) {
  const ListsFace& s = _state;
  QPointer<ProjectPage> self(this);
  const ListsFace state = _state;
  QList<QWidget*> more;
  auto* roadmap =
      new AppRow(AppRow::Options{.title = QStringLiteral("Дорожная карта"),
                                 .onTap =
                                     [self, state, project] {
                                       if (self && state)
                                         platform::outliving([&] { return openRoadmap(self, state, project); });
                                     },
                                 .chevron = true});
  roadmap->setObjectName(QStringLiteral("project-roadmap"));
  more << roadmap;
  const QString mode = s.projectNotifyMode(found);
  const QString modeValue = mode == QLatin1String("off")     ? QStringLiteral("Без уведомлений")
                            : mode == QLatin1String("sound") ? QStringLiteral("Со звуком")
                                                             : QStringLiteral("Без звука");
  const QString modeIcon = mode == QLatin1String("off")     ? QStringLiteral("bell-off")
                           : mode == QLatin1String("sound") ? QStringLiteral("bell-ring")
                                                            : QStringLiteral("bell");
  auto* notify = new AppRow(AppRow::Options{.title = QStringLiteral("Уведомления"),
                                            .subtitle = QStringLiteral("Протягивается на чаты проекта"),
                                            .icon = modeIcon,
                                            .value = modeValue,
                                            .chevron = true});
  notify->setObjectName(QStringLiteral("project-notifications"));
  notify->setAccessibleDescription(modeValue + QStringLiteral(". Протягивается на чаты проекта"));
  {
    QPointer<AppRow> ref(notify);
    const QString id = _c.projectId;
    notify->setOnTap([self, state, ref, mode, id] {
      if (!self || !state || !ref) return;
      auto run = [](ListsFace state, QPointer<AppRow> ref, QString mode,
                    QString id) -> QCoro::Task<> {
        auto menu = showNotifyModeMenu(ref, mode, QPointF(ref->mapToGlobal(ref->rect().bottomLeft())));
        const std::optional<QString> picked = co_await std::move(menu);
        if (!picked || *picked == mode || !state) co_return;
        auto set = state.setProjectNotifyMode(id, *picked);
        co_await std::move(set);
      };
      platform::outliving([&] { return run(state, ref, mode, id); });
    });
  }
  more << notify;
  if (model.contains("machine")) {
    auto* m = new AppRow(AppRow::Options{.title = QStringLiteral("Машина по умолчанию"),
                                         .value = QString::fromStdString(model["machine"].get<std::string>())});
    m->setObjectName(QStringLiteral("project-machine"));
    more << m;
  }
  if (jsonPresent(project, "default_access") && !project["default_access"].is_null()) {
    auto* a = new AppRow(AppRow::Options{.title = QStringLiteral("Доступ"),
                                         .value = jsonString(project, "default_access") == QLatin1String("full")
                                                      ? QStringLiteral("Полный")
                                                      : QStringLiteral("Ограниченный")});
    a->setObjectName(QStringLiteral("project-access"));
    more << a;
  }
  col->addWidget(new AppGroup(more, QMargins(0, 0, 0, 0)));
}

void ProjectPage::_buildSubprojects(QVBoxLayout* col, QWidget* column, const Json& model) {
  QPointer<ProjectPage> self(this);
  if (!model["subs"].empty()) {
    col->addWidget(caption(QStringLiteral("Подпроекты"), column));
    QList<QWidget*> list;
    for (const Json& sub : model["subs"]) {
      const Json& p = sub["p"];
      const QString id = jsonString(p, "id").value_or(QString());
      QWidget* mark = nullptr;
      if (sub["run"].get<bool>()) {
        mark = new CircleSpinner(14, 2);
        mark->setObjectName(QStringLiteral("subproject-running-") + id);
      } else if (sub["unread"].get<bool>()) {
        mark = new Dot(8, nullptr);
        mark->setObjectName(QStringLiteral("subproject-unread-") + id);
      }
      auto* row = new AppRow(AppRow::Options{.title = titleOf(p),
                                             .onTap = [self, id] {
                                               if (self && self->_c.onOpenProject) self->_c.onOpenProject(id);
                                             },
                                             .chevron = true,
                                             .trailing = mark,
                                             .leading = new ProjectIcon(p, 18)});
      row->setObjectName(QStringLiteral("subproject-") + id);
      row->setAccessibleDescription(sub["run"].get<bool>()      ? QStringLiteral("Подпроект, в работе")
                                    : sub["unread"].get<bool>() ? QStringLiteral("Подпроект, не прочитано")
                                                                : QStringLiteral("Подпроект"));
      list << row;
    }
    col->addWidget(new AppGroup(list, QMargins(0, 0, 0, 0)));
  }
}

QWidget* ProjectPage::_chatRow(const Json& item, QWidget* parent) {
  const AppTokens& t = AppTokens::of(parent);
  const TextStyle titleStyle = AppText::weight(_c.narrow ? AppText::body() : AppText::desktop().body, 480);
  QPointer<ProjectPage> self(this);
  const Json& chat = item["c"];
  const QString id = jsonString(chat, "id").value_or(QString());
  auto* row = new RowButton(parent, _c.narrow ? 52 : 40);
  row->setObjectName(QStringLiteral("project-chat-") + id);
  row->setSemanticLabel(titleOf(chat));
  // A reader hears the marks the row paints after its title.
  QStringList heard;
  if (jsonPresent(chat, "pinned_at") && !chat["pinned_at"].is_null()) {
    auto* pin = new LucideIcon(QStringLiteral("pin"), 13, row);
    pin->setColor(t.text3);
    row->row()->addWidget(pin);
  }
  if (auto media = jsonString(chat, "media_mode"); media && *media != QLatin1String("text")) {
    const QString icon = *media == QLatin1String("image")   ? QStringLiteral("image")
                         : *media == QLatin1String("video") ? QStringLiteral("film")
                         : *media == QLatin1String("audio") ? QStringLiteral("music")
                                                            : QStringLiteral("message-circle");
    const QString name = *media == QLatin1String("image")   ? QStringLiteral("Фото")
                         : *media == QLatin1String("video") ? QStringLiteral("Видео")
                         : *media == QLatin1String("audio") ? QStringLiteral("Музыка и звук")
                                                            : QStringLiteral("Текст");
    auto* m = new LucideIcon(icon, 14, row);
    m->setColor(t.text3);
    m->setToolTip(QStringLiteral("Режим: ") + name);
    m->setObjectName(QStringLiteral("project-chat-mode"));
    heard << m->toolTip();
    row->row()->addWidget(m);
  }
  row->row()->addWidget(new KitLabel(titleOf(chat), titleStyle, t.text, 1, row), 1);
  const Json* countValue = jsonFind(chat, "share_count");
  const qint64 count = countValue && countValue->is_number() ? qint64(std::floor(countValue->get<double>())) : 0;
  if (jsonTrue(chat, "shared") || count > 0) {
    auto* badge = new AppBadge(QStringLiteral("Общий"), BadgeOptions{.icon = QStringLiteral("users")}, row);
    badge->setObjectName(QStringLiteral("project-chat-shared"));
    badge->setToolTip(jsonTrue(chat, "shared") ? QStringLiteral("Общий чат")
                                               : QStringLiteral("Общий доступ (") + QString::number(count) +
                                                     QStringLiteral(")"));
    heard << badge->toolTip();
    row->row()->addWidget(badge);
  }
  if (item["run"].get<bool>()) {
    auto* spin = new CircleSpinner(14, 2, row);
    spin->setObjectName(QStringLiteral("project-chat-running"));
    row->row()->addWidget(spin);
    heard << QStringLiteral("В работе");
  } else if (item["unread"].get<bool>()) {
    auto* dot = new Dot(8, row);
    dot->setObjectName(QStringLiteral("project-chat-unread"));
    row->row()->addWidget(dot);
    heard << QStringLiteral("Не прочитано");
  }
  auto* age = new KitLabel(QString::fromStdString(item["age"].get<std::string>()),
                           _c.narrow ? AppText::caption() : AppText::desktop().caption, t.text3, 1, row);
  age->setObjectName(QStringLiteral("project-chat-age"));
  row->row()->addWidget(age);
  heard << age->text();
  heard.removeAll(QString());
  row->setAccessibleDescription(heard.join(QStringLiteral(", ")));
  row->setOnTap([self, id] {
    if (self && self->_c.onOpenChat) self->_c.onOpenChat(id);
  });
  Json chatCopy = chat;
  row->onMenu = [self, chatCopy](QPoint at) {
    if (self && self->_c.onChatMenu) self->_c.onChatMenu(self, chatCopy, at, false, false);
  };
  row->setOnLongPress([self, chatCopy] {
    if (self && self->_c.onChatMenu) self->_c.onChatMenu(self, chatCopy, QCursor::pos(), false, false);
  });
  return row;
}

void ProjectPage::_moreChatRows(int count) {
  if (!_chatCol || !_chatItems.is_array()) return;
  QWidget* parent = _chatCol->parentWidget();
  for (int n = 0; n < count && _chatsBuilt < int(_chatItems.size()); ++n, ++_chatsBuilt)
    _chatCol->addWidget(_chatRow(_chatItems[_chatsBuilt], parent));
}

// ---- The brief sheet --------------------------------------------------------------------------

BriefSheet::BriefSheet(ListsFace state, QString projectId, QString text,
                       std::function<void(std::shared_ptr<platform::Completion>)> saving,
                       QWidget* parent)
    : QWidget(parent),
      _state(state),
      _projectId(std::move(projectId)),
      _text(std::move(text)),
      _onSaving(std::move(saving)) {
  setObjectName(QStringLiteral("brief-sheet"));
  _col = new QVBoxLayout(this);
  _col->setContentsMargins(0, 0, 0, 0);
  _col->setSpacing(12);
  _redraw();
}

void BriefSheet::_redraw() {
  if (_field) _buffer = _field->text();
  _field = nullptr;
  while (QLayoutItem* item = _col->takeAt(0)) {
    if (item->layout())
      while (QLayoutItem* inner = item->layout()->takeAt(0)) {
        delete inner->widget();
        delete inner;
      }
    delete item->widget();
    delete item;
  }
  const AppTokens& t = AppTokens::of(this);
  if (_editing) {
    _field = new AppTextField(AppTextField::Options{.maxLines = 12, .autofocus = true, .minHeight = 220}, this);
    _field->setObjectName(QStringLiteral("brief-editor"));
    _field->setText(_buffer.value_or(_text));
    _col->addWidget(_field);
  } else if (!jsTrim(_text).isEmpty()) {
    auto* l = new KitLabel(_text, AppText::body(), t.text, 0, this);
    l->setObjectName(QStringLiteral("brief-text"));
    _col->addWidget(l);
  } else {
    auto* l = new KitLabel(
        QStringLiteral("Пока пусто. Страница появится сама, когда в чатах проекта накопятся разговоры и факты."),
        AppText::body(), t.text3, 0, this);
    l->setObjectName(QStringLiteral("brief-empty"));
    _col->addWidget(l);
  }
  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  QPointer<BriefSheet> self(this);
  if (_editing) {
    auto* cancel = new AppButton(QStringLiteral("Отмена"), [self] {
      if (!self) return;
      self->_editing = false;
      self->_redraw();
    }, AppButtonKind::text, AppButtonSize::lg, this);
    cancel->setObjectName(QStringLiteral("brief-cancel"));
    actions->addWidget(cancel);
    auto* save = new AppButton(QStringLiteral("Сохранить"), {}, AppButtonKind::primary, AppButtonSize::lg, this);
    save->setObjectName(QStringLiteral("brief-save"));
    if (!_saving)
      save->setOnPressed([self] {
        if (!self) return;
        auto c = platform::outlivingCompletion([&] { return self->_save(); });
        if (self && self->_onSaving) self->_onSaving(c);
      });
    actions->addWidget(save);
  } else {
    auto* edit = new AppButton(QStringLiteral("Править"), [self] {
      if (!self) return;
      self->_editing = true;
      self->_redraw();
    }, AppButtonKind::secondary, AppButtonSize::lg, this);
    edit->setObjectName(QStringLiteral("brief-edit"));
    actions->addWidget(edit);
  }
  _col->addLayout(actions);
}

QCoro::Task<> BriefSheet::_save() {
  QPointer<BriefSheet> self(this);
  const ListsFace state = _state;
  std::shared_ptr<Api> api = state.api();
  if (!api) co_return;
  const QString sent = _field ? _field->text() : _buffer.value_or(_text);
  _buffer = sent;
  _saving = true;
  _redraw();
  Json body = Json::object();
  body["text"] = sent.toStdString();
  try {
    auto put = api->call(QStringLiteral("PUT"), QStringLiteral("/v1/projects/") + pathSegment(_projectId) +
                                                    QStringLiteral("/page"),
                         body);
    const Json answer = co_await std::move(put);
    if (!answer.is_object()) throw std::runtime_error("the stored brief is not an object");
    if (!self) co_return;
    const Json* t = jsonFind(answer, "text");
    _text = t && t->is_string() ? QString::fromStdString(t->get<std::string>()) : sent;
    _editing = false;
    _saving = false;
    _redraw();
  } catch (const std::exception& e) {
    state.say(humanError(e), std::current_exception());
    if (!self) co_return;
    _saving = false;
    _redraw();
  }
}

}  // namespace project

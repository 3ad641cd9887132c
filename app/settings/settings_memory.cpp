#include "settings/settings_memory.h"

#include <QHBoxLayout>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <vector>

#include "api/api.h"
#include "api/human_error.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "core/url_path.h"
#include "platform/async.h"
#include "platform/outliving.h"
#include "project/roadmap_view.h"
#include "settings/section_helpers.h"
#include "state/account_face.h"
#include "state/page_cache.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/kit/progress_bar.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

VELMORA_LOG_AREA("velmora.prefs")

namespace settings {

namespace {

// Fetched less than this long ago: no new request at opening.
constexpr qint64 kFreshMs = 10'000;

bool fresh(Api* api, const QString& path) {
  const auto at = PageCache::at(api, path);
  return at && at->msecsTo(QDateTime::currentDateTimeUtc()) < kFreshMs;
}

QList<Json> listOf(const Json& j) {
  QList<Json> out;
  if (j.is_array())
    for (const Json& e : j) out.push_back(e);
  return out;
}

KitLabel* note(QWidget* w, const QString& text, QColor colour = {}) {
  const AppTokens& t = AppTokens::of(w);
  auto* l = new KitLabel(text, AppText::caption(), colour.isValid() ? colour : t.text3, 0);
  return l;
}

QWidget* heading(QWidget* w, const QString& text) {
  auto* l = new KitLabel(text, AppText::body(), AppTokens::of(w).text3, 0);
  l->setContentsMargins(4, 0, 4, 16);
  return l;
}

AppButton* link(const QString& label, std::function<void()> action) {
  const bool none = !action;
  auto* b = new AppButton(label, std::move(action));
  b->setKind(AppButtonKind::text);
  b->setSize(AppButtonSize::sm);
  if (none) b->setEnabled(false);
  return b;
}

QWidget* spacer(int h) {
  auto* s = new QWidget;
  s->setFixedHeight(h);
  return s;
}

// A row of the section: title, subtitle and trailing controls; no tap of its own.
AppRow* row(const QString& title, const QString& sub, QList<QWidget*> trailing) {
  return lib::keyedRow(QString(), title, sub, std::move(trailing));
}

QWidget* empty(QWidget* w, const QString& icon, const QString& title, const QString& caption,
               QWidget* action) {
  const AppTokens& t = AppTokens::of(w);
  auto* area = new QWidget;
  area->setObjectName(QStringLiteral("memory-empty"));
  auto* v = new QVBoxLayout(area);
  v->addStretch();
  auto* i = new LucideIcon(icon, 36);
  i->setColor(t.text4);
  v->addWidget(i, 0, Qt::AlignHCenter);
  v->addSpacing(10);
  auto* head = new KitLabel(title, AppText::body(), t.text, 0);
  head->setAlignment(Qt::AlignHCenter);
  v->addWidget(head, 0, Qt::AlignHCenter);
  v->addSpacing(6);
  auto* cap = new KitLabel(caption, AppText::caption(), t.text3, 0);
  cap->setAlignment(Qt::AlignHCenter);
  cap->setMaximumWidth(380);
  v->addWidget(cap, 0, Qt::AlignHCenter);
  v->addSpacing(6);
  v->addWidget(action, 0, Qt::AlignHCenter);
  v->addStretch();
  return area;
}

// The project's page: read, then edit and save the text as typed.
class ProjectPageTab : public QWidget {
 public:
  ProjectPageTab(SessionFace session, QString id, QWidget* parent = nullptr)
      : QWidget(parent), _session(std::move(session)), _id(std::move(id)) {
    setObjectName(QStringLiteral("memory-project-page"));
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    _redraw();
    _tasks.start([this] { return _open(); });
  }

 private:
  QString _path() const { return QStringLiteral("/v1/projects/") + pathSegment(_id) + QStringLiteral("/page"); }

  QCoro::Task<> _open() {
    QPointer<ProjectPageTab> self(this);
    std::shared_ptr<Api> api = _session.api();
    if (!api) co_return;
    Json page = Json{{"text", ""}};
    try {
      auto ask = api->call(QStringLiteral("GET"), _path());
      Json answer = co_await std::move(ask);
      if (answer.is_object()) page = std::move(answer);
      else logDropped(lcArea(), "a project page that is not an object");
    } catch (const std::exception&) {
      logDropped(lcArea(), "the project page");
    }
    if (!self) co_return;
    _page = page;
    _redraw();
  }

  QCoro::Task<> _save() {
    QPointer<ProjectPageTab> self(this);
    const SessionFace session = _session;
    std::shared_ptr<Api> api = session.api();
    if (!api) co_return;
    Json body = Json::object();
    body["text"] = _typed.toStdString();
    try {
      auto put = api->call(QStringLiteral("PUT"), _path(), body);
      Json answer = co_await std::move(put);
      if (!self) co_return;
      if (answer.is_object()) _page = std::move(answer);
      _editing = false;
      _redraw();
    } catch (const std::exception& e) {
      session.say(humanError(e), std::current_exception());
    }
  }

  void _redraw() {
    while (QLayoutItem* it = _layout->takeAt(0)) {
      if (it->widget()) it->widget()->deleteLater();
      delete it;
    }
    if (!_page) {
      _layout->addWidget(new LinearProgress);
      _layout->addStretch();
      return;
    }
    const QString text = jsonText(*_page, "text");
    if (_editing) {
      AppTextField::Options o;
      o.maxLines = 16;
      o.minHeight = 240;
      o.onChanged = [this](const QString& t) { _typed = t.left(4000); };
      auto* field = new AppTextField(o);
      field->setObjectName(QStringLiteral("memory-page-editor"));
      field->setText(_typed);
      _layout->addWidget(field, 1);
      auto* buttons = new QHBoxLayout;
      auto* save = new AppButton(QStringLiteral("Сохранить"), [this] { platform::outliving([this] { return _save(); }); });
      save->setSize(AppButtonSize::sm);
      buttons->addWidget(save);
      buttons->addWidget(link(QStringLiteral("Отмена"), [this] {
        _editing = false;
        QMetaObject::invokeMethod(this, [this] { _redraw(); }, Qt::QueuedConnection);
      }));
      buttons->addStretch();
      _layout->addLayout(buttons);
      return;
    }
    if (!text.isEmpty()) {
      auto* scroll = new QScrollArea;
      scroll->setWidgetResizable(true);
      scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      auto* l = new KitLabel(text, AppText::body(), AppTokens::of(this).text, 0);
      l->setObjectName(QStringLiteral("memory-page-text"));
      scroll->setWidget(l);
      _layout->addWidget(scroll, 1);
    } else {
      auto* n = note(this, QStringLiteral("Страница появится сама, когда в чатах проекта накопятся разговоры и факты: суть, "
                                          "цифры, решения и почему, открытые вопросы. Модель читает её первой в каждом чате проекта."));
      n->setMaximumWidth(380);
      _layout->addStretch();
      _layout->addWidget(n, 0, Qt::AlignHCenter);
      _layout->addStretch();
    }
    auto* foot = new QHBoxLayout;
    foot->addWidget(link(text.isEmpty() ? QStringLiteral("Написать самому") : QStringLiteral("Править"), [this, text] {
      _typed = text;
      _editing = true;
      QMetaObject::invokeMethod(this, [this] { _redraw(); }, Qt::QueuedConnection);
    }));
    foot->addStretch();
    if (const Json* at = jsonFind(*_page, "updated_at"); at && !at->is_null()) {
      QString prefix;
      if (jsonText(*_page, "author") == QLatin1String("user")) prefix = QStringLiteral("ваша версия · ");
      else if (jsonTrue(*_page, "edited")) prefix = QStringLiteral("дополнено Velmora по вашей версии · ");
      foot->addWidget(note(this, prefix + QStringLiteral("обновлено ") + memoryDate(*at)));
    }
    _layout->addLayout(foot);
  }

  SessionFace _session;
  QString _id;
  std::optional<Json> _page;
  bool _editing = false;
  QString _typed;
  QVBoxLayout* _layout;
  platform::TaskSet _tasks;  // its load; aborted with it
};

}  // namespace

// ---- LazyPages ------------------------------------------------------------

LazyPages::LazyPages(QList<Json> items, RowMaker row, QList<QWidget*> head, QList<QWidget*> tail,
                     Build build, QWidget* parent)
    : QWidget(parent), _items(std::move(items)), _row(std::move(row)) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  _scroll = new QScrollArea;
  _scroll->setWidgetResizable(true);
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outer->addWidget(_scroll);
  auto* content = new QWidget;
  auto* v = new QVBoxLayout(content);
  v->setContentsMargins(0, 0, 0, 16);
  v->setSpacing(0);
  for (QWidget* h : head) v->addWidget(h);
  const int pages = memoryPageCount(_items.size());
  for (int p = 0; p < pages; ++p) {
    auto* slot = new QWidget;
    auto* sv = new QVBoxLayout(slot);
    sv->setContentsMargins(0, 0, 0, p + 1 < pages ? 12 : 0);
    // Until it is built, a slot holds the room its rows will about take.
    const int rows = int(std::min<qsizetype>(kMemoryPageRows, _items.size() - p * kMemoryPageRows));
    slot->setMinimumHeight(rows * 52);
    v->addWidget(slot);
    _slots.push_back(slot);
    _built.push_back(false);
  }
  for (QWidget* t : tail) v->addWidget(t);
  v->addStretch();
  _scroll->setWidget(content);
  connect(_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { _fill(); });
  if (build == Build::whole)
    for (int p = 0; p < pages; ++p) _build(p);
}

int LazyPages::builtPages() const { return int(std::count(_built.begin(), _built.end(), true)); }

void LazyPages::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _fill();
}

void LazyPages::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  _fill();
}

void LazyPages::_fill() {
  const int top = _scroll->verticalScrollBar()->value();
  const int bottom = top + std::max(_scroll->viewport()->height(), 1);
  for (int p = 0; p < _slots.size(); ++p) {
    if (_built[p]) continue;
    QWidget* slot = _slots[p];
    const int y = slot->y();
    // Before the first layout every slot sits at 0: only the first page counts as seen.
    const bool laidOut = p == 0 || y > 0;
    if (!laidOut || y > bottom || y + slot->height() < top) continue;
    _build(p);
  }
}

void LazyPages::_build(int page) {
  QList<QWidget*> rows;
  const qsizetype first = qsizetype(page) * kMemoryPageRows;
  for (qsizetype i = first; i < std::min<qsizetype>(first + kMemoryPageRows, _items.size()); ++i)
    rows.push_back(_row(_items[i]));
  QWidget* slot = _slots[page];
  slot->setMinimumHeight(0);
  slot->layout()->addWidget(new AppGroup(rows, QMargins()));
  _built[page] = true;
}

// ---- MemoryPage -------------------------------------------------------------

MemoryPage::MemoryPage(AccountFace account, bool facts, QWidget* parent, LazyPages::Build lists)
    : QWidget(parent), _account(std::move(account)), _tab(facts ? 1 : 0), _lists(lists) {
  setObjectName(QStringLiteral("settings-memory"));
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  v->addWidget(heading(this, QStringLiteral("Velmora запоминает сам — из ваших разговоров. Здесь можно "
                                           "посмотреть, поправить или удалить.")));
  _tabs = new AppSegmented({}, _tab, [this](const QVariant& value) { chooseTab(value.toInt()); });
  v->addWidget(_tabs, 0, Qt::AlignLeft);
  v->addSpacing(12);
  _body = new QWidget;
  _bodyLayout = new QVBoxLayout(_body);
  _bodyLayout->setContentsMargins(0, 0, 0, 0);
  v->addWidget(_body, 1);

  // One shared "what" input for the portrait and the facts, and the facts' value input.
  _addBox = new QWidget(this);
  _addBox->hide();
  AppTextField::Options what;
  what.autofocus = true;
  what.onSubmitted = [this](const QString&) { submit(); };
  _what = new AppTextField(what, _addBox);
  _what->setObjectName(QStringLiteral("memory-what"));
  AppTextField::Options value;
  value.hint = QStringLiteral("Значение: 120 000 ₽");
  value.onSubmitted = [this](const QString&) { submit(); };
  _value = new AppTextField(value, _addBox);
  _value->setObjectName(QStringLiteral("memory-value"));
  auto* h = new QHBoxLayout(_addBox);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(8);
  h->addWidget(_what, 1);
  h->addWidget(_value, 1);
  auto* go = link(QStringLiteral("Добавить"), [this] { submit(); });
  go->setObjectName(QStringLiteral("memory-submit"));
  h->addWidget(go);

  const std::shared_ptr<Api> session = _account.api();
  Api* api = session.get();
  if (auto cached = PageCache::peek(api, QStringLiteral("/v1/memory")); cached && cached->is_array())
    _aboutList = listOf(*cached);
  const QString chronicle = chroniclePath(_pid());
  if (auto cached = PageCache::peek(api, chronicle); cached && cached->is_object())
    _chronicle = chronicleOf(*cached);
  _rebuild();
  if (!(fresh(api, QStringLiteral("/v1/memory")) && fresh(api, chronicle))) _work = _tasks.startCompletion([this] { return _load(); });
  else _work = platform::Completion::done();
}

MemoryPage::~MemoryPage() = default;

std::optional<QString> MemoryPage::_pid() const { return _account.projectId(); }

Json MemoryPage::_projectRecord() const {
  const auto pid = _pid();
  if (!pid) return nullptr;
  if (const Json* row = jsonRowWithId(_account.projects(), *pid)) return *row;
  return nullptr;
}

int MemoryPage::shownTab() const { return std::clamp(_tab, 0, _pid() ? 3 : 1); }

void MemoryPage::chooseTab(int tab) {
  _tab = tab;
  _adding = false;
  _rebuild();
}

void MemoryPage::openAdd() {
  _adding = true;
  _rebuild();
  _what->setFocus();
}

QCoro::Task<> MemoryPage::_load() {
  QPointer<MemoryPage> self(this);
  std::shared_ptr<Api> api = _account.api();
  if (!api) co_return;
  const QString chronicle = chroniclePath(_pid());
  auto portrait = [](QPointer<MemoryPage> self, std::shared_ptr<Api> api) -> QCoro::Task<> {
    try {
      auto get = PageCache::get(api.get(), QStringLiteral("/v1/memory"));
      const Json list = co_await std::move(get);
      if (!self) co_return;
      if (list.is_array()) self->_aboutList = listOf(list);
      else logDropped(lcArea(), "a portrait that is not a list");
    } catch (const std::exception&) {
      logDropped(lcArea(), "the portrait");
    }
    if (self && !self->_aboutList) self->_aboutList = QList<Json>{};
  };
  auto facts = [](QPointer<MemoryPage> self, std::shared_ptr<Api> api, QString path) -> QCoro::Task<> {
    try {
      auto get = PageCache::get(api.get(), path);
      const Json answer = co_await std::move(get);
      // An answer for a project no longer current is not applied.
      if (self && chroniclePath(self->_pid()) == path) self->_chronicle = chronicleOf(answer);
    } catch (const std::exception&) {
      logDropped(lcArea(), "the chronicle");
    }
  };
  std::vector<QCoro::Task<>> both;
  both.push_back(portrait(self, api));
  both.push_back(facts(self, api, chronicle));
  co_await platform::whenAll(std::move(both));
  if (self) self->_rebuild();
}

QCoro::Task<> MemoryPage::_edit(QString method, QString path, std::optional<Json> body, bool chronicle,
                                bool isAdd) {
  QPointer<MemoryPage> self(this);
  const AccountFace state = _account;
  std::shared_ptr<Api> api = state.api();
  if (!api) co_return;
  try {
    auto call = api->call(method, path, std::move(body));
    const Json answer = co_await std::move(call);
    if (!self) co_return;
    if (chronicle) {
      PageCache::put(api.get(), chroniclePath(_pid()), answer);
      _chronicle = chronicleOf(answer);
    } else {
      PageCache::put(api.get(), QStringLiteral("/v1/memory"), answer);
      _aboutList = listOf(answer);
    }
    // Only a stored entry clears what was typed.
    if (isAdd) {
      _what->setText({});
      _value->setText({});
      _adding = false;
    }
  } catch (const std::exception& e) {
    // The typed text and the open row stay; the failure is said, not hidden.
    state.say(humanError(e), std::current_exception());
    if (!self) co_return;
    if (!_aboutList) _aboutList = QList<Json>{};
  }
  _rebuild();
}

void MemoryPage::submit() {
  const QString what = jsTrim(_what->text());
  if (shownTab() == 0) {
    if (what.isEmpty()) return;
    _work = platform::outlivingCompletion([&] {
      return _edit(QStringLiteral("POST"), QStringLiteral("/v1/memory"), Json{{"text", what.toStdString()}}, false, true);
    });
    return;
  }
  const QString value = jsTrim(_value->text());
  if (what.isEmpty() || value.isEmpty()) return;
  Json body = Json::object();
  const auto pid = _pid();
  body["project_id"] = pid ? Json(pid->toStdString()) : Json(nullptr);
  body["key"] = what.toStdString();
  body["value"] = value.toStdString();
  _work = platform::outlivingCompletion([&] { return _edit(QStringLiteral("POST"), QStringLiteral("/v1/chronicle"), body, true, true); });
}

void MemoryPage::removePortrait(const Json& item) {
  _work = platform::outlivingCompletion([&] {
    return _edit(QStringLiteral("DELETE"), QStringLiteral("/v1/memory/") + pathSegment(jsonTextForm(item.value("id", Json()))),
                 std::nullopt, false, false);
  });
}

void MemoryPage::removeFact(const Json& fact) {
  Json body = Json::object();
  const auto pid = _pid();
  body["project_id"] = pid ? Json(pid->toStdString()) : Json(nullptr);
  body["key"] = fact.is_object() && fact.contains("key") ? fact["key"] : Json(nullptr);
  _work = platform::outlivingCompletion([&] { return _edit(QStringLiteral("POST"), QStringLiteral("/v1/chronicle/remove"), body, true, false); });
}

void MemoryPage::copyForAll(const Json& fact) {
  _work = platform::outlivingCompletion([&] { return _forAll(fact); });
}

QCoro::Task<> MemoryPage::_forAll(Json fact) {
  QPointer<MemoryPage> self(this);
  const AccountFace state = _account;
  const QString text = factForAllText(fact);
  for (const Json& item : _aboutList.value_or(QList<Json>{}))
    if (item.is_object() && item.contains("text") && jsonTextForm(item["text"]) == text) {
      state.say(QStringLiteral("Уже есть в «О вас»"));
      co_return;
    }
  std::shared_ptr<Api> api = state.api();
  if (!api) co_return;
  try {
    auto post = api->call(QStringLiteral("POST"), QStringLiteral("/v1/memory"), Json{{"text", text.toStdString()}});
    co_await std::move(post);
    state.say(QStringLiteral("Добавлено в «О вас»"));
  } catch (const std::exception& e) {
    state.say(humanError(e), std::current_exception());
  }
  if (!self) co_return;
  auto reload = _load();
  co_await std::move(reload);
}

QWidget* MemoryPage::_addRow(bool facts) {
  // The hint depends on the tab; the text moves over.
  const QString typed = _what->text();
  _what->setParent(nullptr);
  _what->deleteLater();
  AppTextField::Options what;
  what.hint = facts ? QStringLiteral("Что: аренда") : QStringLiteral("Например: отвечай коротко, без вступлений");
  what.autofocus = true;
  what.onSubmitted = [this](const QString&) { submit(); };
  _what = new AppTextField(what, _addBox);
  _what->setObjectName(QStringLiteral("memory-what"));
  _what->setText(typed);
  auto* h = static_cast<QHBoxLayout*>(_addBox->layout());
  h->insertWidget(0, _what, 1);
  _value->setVisible(facts);
  if (auto* go = _addBox->findChild<AppButton*>(QStringLiteral("memory-submit")))
    go->setLabel(facts ? QStringLiteral("Записать") : QStringLiteral("Добавить"));
  _addBox->show();
  return _addBox;
}

QWidget* MemoryPage::_portraitRow(const Json& item) {
  auto* trash = new AppIconButton(QStringLiteral("trash-2"), [this, item] { removePortrait(item); },
                                  QStringLiteral("Удалить"));
  trash->setObjectName(QStringLiteral("memory-delete"));
  const Json* t = jsonFind(item, "text");
  return row(t ? jsonTextForm(*t) : QStringLiteral("null"), portraitSubtitle(item), QList<QWidget*>{trash});
}

QWidget* MemoryPage::_factRow(const Json& fact, bool withProject) {
  const Json* keyAt = jsonFind(fact, "key");
  const QString key = keyAt && !keyAt->is_null() ? jsonTextForm(*keyAt) : QString();
  const QString earlier = factTimeline(_chronicle.earlierByKey.value(key), fact);
  QList<QWidget*> trailing;
  if (withProject) {
    auto* all = link(QStringLiteral("Для всех проектов"), [this, fact] { copyForAll(fact); });
    all->setToolTip(QStringLiteral("Добавить в «О вас» — будет известно во всех проектах"));
    all->setObjectName(QStringLiteral("memory-for-all"));
    trailing << all;
  }
  auto* trash = new AppIconButton(QStringLiteral("trash-2"), [this, fact] { removeFact(fact); },
                                  QStringLiteral("Удалить"));
  trash->setObjectName(QStringLiteral("memory-delete"));
  trailing << trash;
  return row(factTitle(fact), factSubtitle(fact, earlier), trailing);
}

QWidget* MemoryPage::_aboutYou() {
  auto* box = new QWidget;
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(0, 0, 0, 0);
  if (!_aboutList) v->addWidget(new LinearProgress);
  const QList<Json> items = _aboutList.value_or(QList<Json>{});
  auto* addLink = link(QStringLiteral("Добавить вручную"), [this] { openAdd(); });
  addLink->setIcon(QStringLiteral("plus"));
  addLink->setObjectName(QStringLiteral("memory-add"));
  if (!items.isEmpty() || _adding) {
    QList<QWidget*> head, tail;
    if (_adding) head << _addRow(false) << spacer(10);
    tail << spacer(8);
    if (!_adding) tail << addLink;
    else addLink->deleteLater();
    _list = new LazyPages(items, [this](const Json& i) { return _portraitRow(i); }, head, tail, _lists);
    v->addWidget(_list, 1);
  } else {
    v->addWidget(empty(this, QStringLiteral("user"), QStringLiteral("Пока ничего не запомнено"),
                       QStringLiteral("Когда вы расскажете о себе — чем занимаетесь, как вам удобнее, — Velmora "
                                      "отметит это здесь сам, с датой и чатом."),
                       addLink),
                 1);
  }
  return box;
}

QWidget* MemoryPage::_facts() {
  auto* box = new QWidget;
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(0, 0, 0, 0);
  if (!_aboutList) v->addWidget(new LinearProgress);
  const Json project = _projectRecord();
  const QString title = project.is_null() ? QString() : jsonTextForm(project.value("title", Json()));
  const QString noteText = project.is_null()
                               ? QStringLiteral("Факты чатов вне проектов. Новое значение не стирает старое.")
                               : QStringLiteral("Факты проекта «") + title + QStringLiteral("». Новое значение не стирает старое.");
  auto* addLink = link(QStringLiteral("Добавить вручную"), [this] { openAdd(); });
  addLink->setIcon(QStringLiteral("plus"));
  addLink->setObjectName(QStringLiteral("memory-add"));
  if (_chronicle.current.isEmpty() && !_adding) {
    QString caption = QStringLiteral("Когда в разговоре ");
    if (!project.is_null()) caption += QStringLiteral("о «") + title + QStringLiteral("» ");
    caption += QStringLiteral("прозвучат цифры или решения — «аренда 120 тысяч», «открываемся 1 марта» — они "
                              "появятся здесь сами, с датой и чатом.");
    v->addWidget(empty(this, QStringLiteral("book-open"), QStringLiteral("Пока ничего не записано"), caption, addLink), 1);
    return box;
  }
  QList<QWidget*> head, tail;
  if (_adding) head << _addRow(true) << spacer(10);
  tail << spacer(8);
  if (!_adding) tail << addLink;
  else addLink->deleteLater();
  tail << spacer(4) << note(this, noteText);
  const bool withProject = _pid().has_value();
  _list = new LazyPages(_chronicle.current, [this, withProject](const Json& f) { return _factRow(f, withProject); },
                        head, tail, _lists);
  v->addWidget(_list, 1);
  return box;
}

void MemoryPage::_rebuild() {
  // The shared inputs outlive the rebuilt body.
  _addBox->hide();
  _addBox->setParent(this);
  _list = nullptr;
  while (QLayoutItem* it = _bodyLayout->takeAt(0)) {
    if (QWidget* w = it->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete it;
  }
  const bool project = _pid().has_value();
  QList<AppSegment> segments;
  QString about = QStringLiteral("О вас");
  if (_aboutList && !_aboutList->isEmpty()) about += QStringLiteral(" · ") + QString::number(_aboutList->size());
  QString facts = QStringLiteral("Факты");
  if (!_chronicle.current.isEmpty()) facts += QStringLiteral(" · ") + QString::number(_chronicle.current.size());
  segments << AppSegment{0, about, {}} << AppSegment{1, facts, {}};
  if (project) segments << AppSegment{2, QStringLiteral("Страница"), {}} << AppSegment{3, QStringLiteral("План"), {}};
  const int shown = std::clamp(_tab, 0, project ? 3 : 1);
  auto* old = _tabs;
  _tabs = new AppSegmented(segments, shown, [this](const QVariant& value) { chooseTab(value.toInt()); });
  _tabs->setObjectName(QStringLiteral("memory-tabs"));
  if (auto* lay = layout()) delete lay->replaceWidget(old, _tabs);
  old->hide();
  old->deleteLater();
  QWidget* body = nullptr;
  switch (shown) {
    case 0: body = _aboutYou(); break;
    case 1: body = _facts(); break;
    case 2:
      body = new ProjectPageTab(_account, *_pid());
      break;
    default:
      body = new project::RoadmapView(_account, *_pid());
      break;
  }
  _bodyLayout->addWidget(body, 1);
  if (_adding) _what->setFocus();
}

}  // namespace settings

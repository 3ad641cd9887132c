#include "home/sidebar_list.h"
#include "ui/accessible_events_test_util.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QCursor>
#include <QDir>
#include <QDragMoveEvent>
#include <QMimeData>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>
#include <QVBoxLayout>
#include <QtGui/qguiapplication_platform.h>
#include <qpa/qplatformbackingstore.h>
#include <QBackingStore>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <xcb/xcb.h>

#include "api/api.h"
#include "platform/secrets.h"
#include "state/app_state.h"
#include "ui/peer_test_util.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/running_arc.h"
#include "ui/tokens/app_motion.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/ui_test_util.h"
#include "app_state_peer.h"

namespace {

using home::SideItem;
using home::SideKind;
using home::SideList;
using home::SideMark;
using home::SidebarList;

std::string s(const QString& t) { return t.toStdString(); }
std::string idOf(const Json& j) { return s(jsonText(j, "id")); }

// Records what the list asked for, in order.
struct Host : home::SidebarHost {
  std::vector<std::string> log;
  int footers = 0;
  void openThread(const Json& c) override { log.push_back("open " + idOf(c)); }
  void openAndScroll(const Json& c) override { log.push_back("scroll " + idOf(c)); }
  void threadMenu(const Json& c, QPoint, bool inArchive, bool top) override {
    log.push_back("threadMenu " + idOf(c) + (inArchive ? " archive" : "") + (top ? " top" : ""));
  }
  void projectTap(const SideItem& item, const Json& p) override { log.push_back("projectTap " + s(item.key) + " " + idOf(p)); }
  void projectEdit(const QString& id) override { log.push_back("edit " + s(id)); }
  void projectMenu(const Json& p, QPoint g) override {
    log.push_back("projectMenu " + idOf(p));
    lastGlobal = g;
  }
  void archivedProjectMenu(const Json& p, QPoint) override { log.push_back("archivedMenu " + idOf(p)); }
  void restoreProject(const Json& p) override { log.push_back("restore " + idOf(p)); }
  void sectionTap(const SideItem& item) override { log.push_back("section " + s(item.key)); }
  void sectionMenu(const SideItem& item, QPoint) override { log.push_back("sectionMenu " + s(item.key)); }
  void newProject() override { log.push_back("newProject"); }
  void quietTap(const SideItem& item) override { log.push_back("quiet " + s(item.key)); }
  void showAllProjects(bool all) override { log.push_back(all ? "showAll" : "showFew"); }
  void archiveRetry() override { log.push_back("retry"); }
  void openFound(const Json& hit) override { log.push_back("found " + idOf(hit)); }
  void dropChat(const Json& c, const std::optional<QString>& p) override {
    log.push_back("dropChat " + idOf(c) + " " + (p ? s(*p) : "none"));
  }
  void dropProject(const Json& p, const std::optional<QString>& parent) override {
    log.push_back("dropProject " + idOf(p) + " " + (parent ? s(*parent) : "none"));
  }
  QWidget* makeFooter(const QString&) override {
    ++footers;
    auto* w = new QWidget;
    w->setFixedHeight(30);
    return w;
  }
  void footerNear(const QString& scope) override { log.push_back("near " + s(scope)); }
  QPoint lastGlobal;
};

// Builds item lists by hand.
struct Maker {
  SideList list;
  explicit Maker(bool narrow = false) { list.metrics = home::SideMetrics::of(narrow); }
  SideItem& add(SideKind kind, const QString& key, Json rec = nullptr) {
    SideItem it;
    it.key = key;
    it.kind = kind;
    if (!rec.is_null()) {
      list.records.push_back(std::move(rec));
      it.record = int(list.records.size()) - 1;
    }
    list.items.push_back(std::move(it));
    return list.items.back();
  }
  SideItem& section(const QString& name, const QString& text) {
    SideItem& it = add(SideKind::section, "sb-sec-" + name);
    it.section = name;
    it.text = text;
    return it;
  }
  SideItem& chat(const QString& key, Json rec) { return add(SideKind::chat, key, std::move(rec)); }
  SideItem& project(const QString& id, Json rec, bool open, int level = 0) {
    SideItem& it = add(SideKind::project, "sb-proj-" + id, std::move(rec));
    it.target = id;
    it.open = open;
    it.level = level;
    it.indent = level * 14;
    return it;
  }
};

Json chat(const std::string& id, const std::string& title, Json extra = Json::object()) {
  Json c{{"id", id}, {"title", title}, {"updated_at", "2026-03-01T10:00:00Z"}};
  for (auto& [k, v] : extra.items()) c[k] = v;
  return c;
}
Json project(const std::string& id, const std::string& title, Json extra = Json::object()) {
  Json p{{"id", id}, {"title", title}};
  for (auto& [k, v] : extra.items()) p[k] = v;
  return p;
}

class SidebarListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppTheme::install(kavriTheme(Brightness::light));
    AppStatePeer::keepNothing(state);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    list = new SidebarList(state, host, &window);
    layout->addWidget(list);
    list->setClock([this] { return now; });
    window.resize(272, 600);
    window.show();
    QCoreApplication::processEvents();
  }
  void TearDown() override {
    delete list;
    uitest::settle();
    AppTheme::uninstall();
  }

  QWidget* vp() { return list->viewport(); }
  QPoint centreOf(const QString& key) { return list->rowRect(key).center(); }
  void move(QPoint pos) {
    QMouseEvent ev(QEvent::MouseMove, pos, vp()->mapToGlobal(pos), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(vp(), &ev);
  }
  QImage shot() { return vp()->grab().toImage(); }
  void save(const QString& name) {
    QDir().mkpath(uitest::artifactDir());
    window.grab().save(uitest::artifactDir() + "/sidebar_list_" + name + ".png");
  }
  void drag(const char* type, const QByteArray& bytes, QPoint pos, bool* accepted = nullptr) {
    mime.reset(new QMimeData);
    mime->setData(type, bytes);
    QDragEnterEvent enter(pos, Qt::MoveAction, mime.get(), Qt::LeftButton, {});
    QApplication::sendEvent(vp(), &enter);
    QDragMoveEvent over(pos, Qt::MoveAction, mime.get(), Qt::LeftButton, {});
    QApplication::sendEvent(vp(), &over);
    if (accepted) *accepted = over.isAccepted();
  }
  void moveDrag(QPoint pos) {
    QDragMoveEvent over(pos, Qt::MoveAction, mime.get(), Qt::LeftButton, {});
    QApplication::sendEvent(vp(), &over);
  }
  void dropAt(QPoint pos) {
    QDropEvent drop(QPointF(pos), Qt::MoveAction, mime.get(), Qt::LeftButton, {});
    QApplication::sendEvent(vp(), &drop);
  }

  AppState state{std::make_shared<Api>(QStringLiteral("https://127.0.0.1:9"), platform::Secrets::inMemory())};
  Host host;
  QWidget window;
  SidebarList* list = nullptr;
  qint64 now = 0;
  std::unique_ptr<QMimeData> mime;
};

// One of every row kind, as a wide sidebar shows them.
Maker everyKind(bool narrow) {
  Maker m(narrow);
  SideItem& pinned = m.section("pinned", "Закреплённые");
  pinned.count = 1;
  m.chat("sb-top-c1", chat("c1", "Закреплённый чат с длинным-длинным названием", {{"pinned_at", "2026-01-01"}})).top = true;
  m.section("projects", "Проекты").action = true;
  m.list.items.back().projectsDrop = true;
  m.project("p1", project("p1", "Ремонт", {{"share_count", 2}}), true).mark = SideMark::none;
  SideItem& inner = m.chat("sb-proj-p1-0", chat("c2", "Плитка в ванной", {{"running", true}}));
  inner.level = 1;
  inner.indent = 10;
  SideItem& more = m.add(SideKind::quiet, "more:p1");
  more.text = "Ещё 3";
  more.level = 1;
  more.indent = 10;
  SideItem& nc = m.add(SideKind::quiet, "project-new-chat-p1");
  nc.text = "Новый чат";
  nc.quiet = home::QuietAction::newChat;
  nc.level = 1;
  nc.indent = 10;
  m.project("p2", project("p2", "Отпуск"), false).mark = SideMark::unread;
  m.add(SideKind::projectsMore, "sb-projects-more").text = "Ещё 2";
  m.section("shared", "Общие со мной");
  m.chat("sb-shared-c3", chat("c3", "Общий план", {{"shared", true}, {"owner_name", "Анна"}}));
  SideItem& recent = m.section("recent", "Недавние");
  recent.unfileSlot = recent.banner = true;
  m.chat("sb-loose-c4", chat("c4", "Непрочитанный", {{"unread", true}, {"share_count", 3}})).unfileSlot = true;
  m.chat("sb-loose-c5", chat("c5", "Тихий чат", {{"notify_mode", "off"}, {"project_id", "p1"}})).unfileSlot = true;
  m.add(SideKind::label, "sb-found-hdr-Чаты").text = "Чаты";
  m.add(SideKind::found, "sb-found-0-m1",
        Json{{"id", "m1"}, {"thread_id", "c4"}, {"thread_title", "Найденный чат"},
             {"snippet", "…совпавший кусок текста сообщения, длинный, на две строки с переносом…"}});
  SideItem& arch = m.section("archive", "Архив · 2");
  arch.folded = false;
  m.add(SideKind::archivedProject, "sb-arch-proj-p9", project("p9", "Старый проект"));
  m.chat("sb-arch-chat-c9", chat("c9", "Архивный чат", {{"unread", true}})).inArchive = true;
  m.add(SideKind::archiveError, "sb-arch-err").text = "Архив недоступен · Повторить: нет связи";
  m.add(SideKind::archiveEmpty, "sb-arch-empty").text = "Пусто. Правый клик по чату → «В архив».";
  m.add(SideKind::oldServerNote, "sb-old-server-note").text =
      "Старый сервер показывает только первые 200 чатов. Остальные доступны через поиск.";
  return m;
}

TEST_F(SidebarListTest, TapsDoubleClicksAndRightClicksReachTheHostWithTheirItem) {
  Maker m = everyKind(false);
  list->setList(m.list);
  window.resize(272, 1400);
  uitest::settle();
  auto press = [&](const QString& key, std::optional<SidebarList::Part> part, Qt::MouseButton button) {
    host.log.clear();
    const QPoint at = part ? list->partRect(key, *part).center() : centreOf(key);
    move(at);
    QTest::mouseClick(vp(), button, {}, at);
    return host.log;
  };
  using P = SidebarList::Part;
  using Log = std::vector<std::string>;
  EXPECT_EQ(press("sb-top-c1", {}, Qt::LeftButton), Log{"open c1"});
  EXPECT_EQ(press("sb-top-c1", {}, Qt::RightButton), Log{"threadMenu c1 top"});
  EXPECT_EQ(press("sb-arch-chat-c9", {}, Qt::RightButton), Log{"threadMenu c9 archive"});
  EXPECT_EQ(press("sb-proj-p1", P::title, Qt::LeftButton), Log{"projectTap sb-proj-p1 p1"});
  EXPECT_EQ(press("sb-proj-p1", P::pencil, Qt::LeftButton), Log{"edit p1"});
  EXPECT_EQ(press("sb-proj-p1", P::menu, Qt::LeftButton), Log{"projectMenu p1"});
  // The menu opens under the action: its bottom-left corner.
  const QRect menu = list->partRect("sb-proj-p1", P::menu);
  EXPECT_EQ(host.lastGlobal, vp()->mapToGlobal(menu.bottomLeft() + QPoint(0, 1)));
  EXPECT_EQ(press("sb-proj-p2", {}, Qt::RightButton), Log{"projectMenu p2"});
  EXPECT_EQ(press("sb-sec-projects", P::title, Qt::LeftButton), Log{"section sb-sec-projects"});
  EXPECT_EQ(press("sb-sec-projects", P::action, Qt::LeftButton), Log{"newProject"});
  EXPECT_EQ(press("sb-sec-recent", {}, Qt::RightButton), Log{"sectionMenu sb-sec-recent"});
  EXPECT_EQ(press("more:p1", {}, Qt::LeftButton), Log{"quiet more:p1"});
  EXPECT_EQ(press("sb-projects-more", {}, Qt::LeftButton), Log{"showAll"});
  EXPECT_EQ(press("sb-arch-proj-p9", P::restore, Qt::LeftButton), Log{"restore p9"});
  EXPECT_EQ(press("sb-arch-proj-p9", P::title, Qt::LeftButton), Log{});
  EXPECT_EQ(press("sb-arch-proj-p9", {}, Qt::RightButton), Log{"archivedMenu p9"});
  EXPECT_EQ(press("sb-arch-err", P::title, Qt::LeftButton), Log{"retry"});
  EXPECT_EQ(press("sb-found-0-m1", {}, Qt::LeftButton), Log{"found m1"});
  EXPECT_EQ(press("sb-found-hdr-Чаты", {}, Qt::LeftButton), Log{});

  host.log.clear();
  QTest::mouseDClick(vp(), Qt::LeftButton, {}, centreOf("sb-loose-c4"));
  ASSERT_FALSE(host.log.empty());
  EXPECT_EQ(host.log.back(), "scroll c4");

  // Keyboard: Up and Down walk the tappable rows, Enter taps.
  press("sb-top-c1", {}, Qt::LeftButton);
  host.log.clear();
  QTest::keyClick(list, Qt::Key_Down);
  QTest::keyClick(list, Qt::Key_Return);
  QTest::keyClick(list, Qt::Key_Down);
  QTest::keyClick(list, Qt::Key_Up);
  QTest::keyClick(list, Qt::Key_Up);
  QTest::keyClick(list, Qt::Key_Return);
  EXPECT_EQ(host.log, (Log{"section sb-sec-projects", "open c1"}));

  // Right and Left move along a project row's edit and menu buttons; Enter presses the one
  // with the focus, and another row starts at the row itself.
  press("sb-proj-p1", P::title, Qt::LeftButton);
  host.log.clear();
  QTest::keyClick(list, Qt::Key_Right);
  EXPECT_EQ(list->focusPart(), P::pencil);
  QTest::keyClick(list, Qt::Key_Return);
  QTest::keyClick(list, Qt::Key_Right);
  QTest::keyClick(list, Qt::Key_Right);
  EXPECT_EQ(list->focusPart(), P::menu);
  QTest::keyClick(list, Qt::Key_Return);
  QTest::keyClick(list, Qt::Key_Left);
  QTest::keyClick(list, Qt::Key_Left);
  QTest::keyClick(list, Qt::Key_Return);
  EXPECT_EQ(host.log, (Log{"edit p1", "projectMenu p1", "projectTap sb-proj-p1 p1"}));
  QTest::keyClick(list, Qt::Key_Right);
  QTest::keyClick(list, Qt::Key_Down);
  EXPECT_EQ(list->focusPart(), P::row);
}

TEST_F(SidebarListTest, HoverPaintsTheBackgroundOnlyOnRowsWithATap) {
  Maker m;
  m.chat("a", chat("a", "Первый"));
  m.chat("b", chat("b", "Второй"));
  m.add(SideKind::label, "l1").text = "Подпись";
  m.add(SideKind::label, "l2").text = "Подпись";
  SideItem& sel = m.chat("c", chat("c", "Открытый"));
  sel.selected = true;
  list->setList(m.list);
  uitest::settle();
  auto pixel = [&](const QString& key) {
    const QRect r = list->rowRect(key);
    return shot().pixelColor(r.right() - 4, r.center().y());
  };
  const QColor plain = pixel("b");
  EXPECT_NE(pixel("c"), plain) << "a selected row shows its background without hover";
  move(centreOf("a"));
  uitest::settle();
  EXPECT_EQ(list->hoveredKey(), "a");
  EXPECT_NE(pixel("a"), plain);
  move(centreOf("l1"));
  uitest::settle();
  EXPECT_EQ(pixel("a"), plain) << "leaving a row drops its background";
  EXPECT_EQ(pixel("l1"), pixel("l2")) << "a row without a tap shows no hover";
}

// The region each paint of a widget covered, since the last clear.
struct PaintedRegion : QObject {
  explicit PaintedRegion(QWidget* w) { w->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) region += static_cast<QPaintEvent*>(e)->region();
    return false;
  }
  QRegion region;
};

TEST_F(SidebarListTest, ANewListRepaintsTheRowsThatLookDifferentAndOnlyThem) {
  const auto build = [](const QString& selected, const std::string& secondTitle, int count) {
    Maker m;
    for (int i = 0; i < count; ++i) {
      const std::string id = "c" + std::to_string(i);
      m.chat(QString::fromStdString(id), chat(id, i == 1 ? secondTitle : "Чат " + id)).selected =
          selected == QString::fromStdString(id);
    }
    return m.list;
  };
  list->setList(build("c0", "Второй", 5));
  uitest::settle();
  PaintedRegion painted(vp());
  // What the window shows of the list (its backing store, not a new paint).
  const auto onScreen = [&] {
    const QRect box(vp()->mapTo(&window, QPoint(0, 0)), vp()->size());
    return QGuiApplication::primaryScreen()->grabWindow(window.winId()).toImage().copy(box);
  };
  struct Case {
    const char* what;
    std::function<void()> change;
    QStringList repainted;
  };
  const std::vector<Case> cases = {
      {"the same list again", [&] { list->setList(build("c0", "Второй", 5)); }, {}},
      {"the selection moves", [&] { list->setList(build("c2", "Второй", 5)); }, {"c0", "c2"}},
      {"a chat renamed", [&] { list->setList(build("c2", "Переименованный", 5)); }, {"c1"}},
      {"the session opens a chat, the items stay",
       [&] {
         state.currentThread = chat("c3", "Чат c3");
         list->setList(build("c2", "Переименованный", 5));
       },
       {"c3"}},
      {"the last chat goes", [&] { list->setList(build("c2", "Переименованный", 4)); }, {"c4"}},
  };
  for (const Case& c : cases) {
    std::map<QString, QRect> rows;
    for (int i = 0; i < 5; ++i) rows[QString("c%1").arg(i)] = list->rowRect(QString("c%1").arg(i));
    painted.region = QRegion();
    c.change();
    uitest::settle();
    QStringList got;
    for (const auto& [key, rect] : rows)
      if (painted.region.intersects(rect)) got << key;
    EXPECT_EQ(got, c.repainted) << c.what;
    EXPECT_TRUE(onScreen() == shot()) << c.what << ": the window shows what a whole paint shows";
  }
}

TEST_F(SidebarListTest, ALongListPaintsTheRowsUnderTheViewAfterScrolling) {
  Maker m;
  for (int i = 0; i < 10000; ++i) m.chat(QString("k%1").arg(i), chat("c" + std::to_string(i), "Чат " + std::to_string(i)));
  list->setList(m.list);
  const int rowH = list->rowRect("k0").height();
  ASSERT_GT(rowH, 0);
  EXPECT_EQ(list->contentHeight(), 10000 * rowH);
  const int y = rowH * 5000 + rowH / 2;
  list->verticalScrollBar()->setValue(y);
  vp()->repaint();
  const QStringList& painted = list->paintedKeys();
  ASSERT_FALSE(painted.isEmpty());
  EXPECT_EQ(painted.first(), "k5000");
  EXPECT_EQ(painted.last(), QString("k%1").arg((y + vp()->height() - 1) / rowH));
  EXPECT_EQ(list->keyAt(QPoint(20, 0)), "k5000");
  EXPECT_EQ(list->keyAt(QPoint(20, vp()->height() - 1)), painted.last());

  // Items added above keep the view on the same item.
  Maker more;
  for (int i = 0; i < 3; ++i) more.chat(QString("new%1").arg(i), chat("n" + std::to_string(i), "Новый"));
  for (auto& it : m.list.items) {
    SideItem copy = it;
    copy.record += 3;
    more.list.items.push_back(copy);
  }
  for (std::size_t i = 0; i < m.list.records.size(); ++i) more.list.records.push_back(m.list.records[i]);
  list->setList(more.list);
  EXPECT_EQ(list->keyAt(QPoint(20, 0)), "k5000");
  EXPECT_EQ(list->verticalScrollBar()->value(), y + 3 * rowH);
}

TEST_F(SidebarListTest, ScrollingMovesTheHoverToTheRowUnderThePointerAndNearsTheFooter) {
  Maker m;
  for (int i = 0; i < 200; ++i) m.chat(QString("k%1").arg(i), chat("c" + std::to_string(i), "Чат " + std::to_string(i)));
  m.add(SideKind::footer, "sb-foot-unfiled").scope = "unfiled";
  list->setList(m.list);
  uitest::settle();
  const int rowH = list->rowRect("k0").height();
  const QPoint at = centreOf("k2");
  QCursor::setPos(vp()->mapToGlobal(at));
  move(at);
  ASSERT_EQ(list->hoveredKey(), "k2");
  host.log.clear();
  list->verticalScrollBar()->setValue(rowH * 10);
  EXPECT_EQ(list->hoveredKey(), "k12");
  // Far from the end nothing loads; near it the footer's scope is named.
  EXPECT_TRUE(host.log.empty());
  list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum() - vp()->height());
  EXPECT_EQ(host.log, std::vector<std::string>{"near unfiled"});
  // Scrolling back up asks for nothing.
  host.log.clear();
  list->verticalScrollBar()->setValue(list->verticalScrollBar()->value() - rowH);
  EXPECT_TRUE(host.log.empty());
}

TEST_F(SidebarListTest, ReorderedRowsWaitWhileThePointerIsOverTheList) {
  const auto build = [](std::vector<const char*> order, const char* read) {
    Maker m;
    for (const char* id : order) {
      Json extra = Json::object();
      if (std::string(id) != read) extra["unread"] = true;
      m.chat(id, chat(id, std::string("Чат ") + id, extra)).selected = std::string(id) == read;
    }
    return m.list;
  };
  list->setList(build({"a", "b", "c"}, ""));
  uitest::settle();
  const QRect bRow = list->rowRect("b");
  move(centreOf("b"));
  // Opening b moves it to the top; under the pointer it stays put, with its new state.
  list->setList(build({"b", "a", "c"}, "b"));
  EXPECT_EQ(list->rowRect("b"), bRow);
  EXPECT_EQ(list->keyAt(centreOf("b")), "b");
  EXPECT_TRUE(list->list().items[1].selected);
  // A list with other items is taken at once.
  list->setList(build({"b", "a"}, "b"));
  EXPECT_EQ(list->rowKey(0), "b");
  list->setList(build({"a", "b", "c"}, "b"));
  move(centreOf("c"));
  list->setList(build({"c", "b", "a"}, "c"));
  EXPECT_EQ(list->rowKey(0), "a");
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(vp(), &leave);
  EXPECT_EQ(list->rowKey(0), "c");
  EXPECT_EQ(list->rowKey(2), "a");
}

TEST_F(SidebarListTest, RowsFollowTheTextScaleAtOnce) {
  Maker m;
  m.chat("a", chat("a", "Первый"));
  m.section("recent", "Недавние");
  list->setList(m.list);
  uitest::settle();
  const int row = list->rowRect("a").height(), header = list->rowRect("sb-sec-recent").height();
  const QImage before = shot();
  AppTextScale::instance().setValue(1.4);
  EXPECT_GT(list->rowRect("a").height(), row);
  EXPECT_GT(list->rowRect("sb-sec-recent").height(), header);
  EXPECT_NE(shot(), before);
  AppTextScale::instance().setValue(1);
  EXPECT_EQ(list->rowRect("a").height(), row);
}

TEST_F(SidebarListTest, AFoldKeepsItsContentUntilItEndsAndThenNothingOfIt) {
  auto build = [](bool open) {
    Maker m;
    m.project("p1", project("p1", "Дом"), open);
    if (open)
      for (int i = 0; i < 3; ++i) {
        SideItem& c = m.chat(QString("sb-proj-p1-%1").arg(i), chat("c" + std::to_string(i), "Чат"));
        c.level = 1;
      }
    m.chat("sb-loose-x", chat("x", "Снаружи"));
    return m.list;
  };
  list->setList(build(true));
  const int full = list->contentHeight();
  const int rowH = list->rowRect("sb-loose-x").height();
  list->setList(build(false));
  ASSERT_EQ(list->rowCount(), 5) << "the closing block still paints";
  EXPECT_TRUE(list->rowIsGhost(1));
  EXPECT_EQ(list->contentHeight(), full);
  now = 100;
  list->advance();
  EXPECT_EQ(list->rowCount(), 5);
  EXPECT_LT(list->contentHeight(), full);
  EXPECT_GT(list->contentHeight(), 2 * rowH);
  EXPECT_NEAR(list->chevronTurn("sb-proj-p1"), 0.5, 0.01);
  vp()->repaint();
  EXPECT_TRUE(list->paintedKeys().contains("sb-proj-p1-0"));
  now = 200;
  list->advance();
  EXPECT_EQ(list->rowCount(), 2);
  EXPECT_FALSE(list->folding());
  EXPECT_EQ(list->contentHeight(), 2 * rowH);
  EXPECT_EQ(list->chevronTurn("sb-proj-p1"), 0);

  // Opening grows from nothing; a rebuild midway keeps the fold going.
  list->setList(build(true));
  EXPECT_EQ(list->contentHeight(), 2 * rowH);
  now = 300;
  list->advance();
  list->setList(build(true));
  EXPECT_TRUE(list->folding());
  EXPECT_GT(list->contentHeight(), 2 * rowH);
  now = 400;
  list->advance();
  EXPECT_EQ(list->contentHeight(), full);
  EXPECT_EQ(list->chevronTurn("sb-proj-p1"), 1);

  // Reduced motion folds at once.
  AppMotion::setDisableAnimations(&window, true);
  list->setList(build(false));
  EXPECT_EQ(list->rowCount(), 2);
  EXPECT_EQ(list->chevronTurn("sb-proj-p1"), 0);
  AppMotion::clearDisableAnimations(&window);
}

class SidebarListDrops : public SidebarListTest {
 protected:
  void SetUp() override {
    SidebarListTest::SetUp();
    AppStatePeer::setProjects(
        state, Json::array({project("p1", "Свой"), project("p2", "Под", {{"parent_id", "p1"}}),
                            project("p3", "Другой"), project("ps", "Чужой", {{"shared", true}})}));
    Maker m;
    SideItem& header = m.section("projects", "Проекты · 3");
    header.projectsDrop = true;
    header.folded = true;
    header.count = 3;
    m.project("p1", state.projects()[0], true);
    m.project("p2", state.projects()[1], false, 1);
    m.project("p3", state.projects()[2], false);
    m.project("ps", state.projects()[3], false);
    m.chat("sb-top-c0", chat("c0", "Закреплённый"));
    SideItem& recent = m.section("recent", "Недавние");
    recent.unfileSlot = recent.banner = true;
    m.chat("sb-loose-c1", chat("c1", "Один")).unfileSlot = true;
    m.chat("sb-loose-c2", chat("c2", "Два")).unfileSlot = true;
    m.add(SideKind::footer, "sb-foot-unfiled").unfileSlot = true;
    list->setList(m.list);
    uitest::settle();
  }
};

TEST_F(SidebarListDrops, TargetsTakeOnlyWhatTheyAccept) {
  const QByteArray unfiled = QByteArray::fromStdString(chat("c0", "Без проекта").dump());
  const QByteArray filed = QByteArray::fromStdString(chat("c5", "В проекте", {{"project_id", "p1"}}).dump());
  auto proj = [&](int i) { return QByteArray::fromStdString(state.projects()[i].dump()); };
  struct Case {
    const char* name;
    const char* type;
    QByteArray payload;
    QString target;
    QString lit;  // "unfile", a key, or empty: refused
    std::string sent;
  };
  const Case cases[] = {
      {"chat onto a project", home::kChatMime, unfiled, "sb-proj-p3", "sb-proj-p3", "dropChat c0 p3"},
      {"chat onto its own project", home::kChatMime, filed, "sb-proj-p1", "", ""},
      {"chat onto a shared project", home::kChatMime, unfiled, "sb-proj-ps", "", ""},
      {"filed chat onto the recent area", home::kChatMime, filed, "sb-loose-c2", "unfile", "dropChat c5 none"},
      {"unfiled chat onto the recent area", home::kChatMime, unfiled, "sb-sec-recent", "", ""},
      {"chat onto a pinned row", home::kChatMime, filed, "sb-top-c0", "", ""},
      {"chat onto the projects header", home::kChatMime, unfiled, "sb-sec-projects", "", ""},
      {"sub-project to the top level", home::kProjectMime, proj(1), "sb-sec-projects", "sb-sec-projects",
       "dropProject p2 none"},
      {"top-level project onto the header", home::kProjectMime, proj(0), "sb-sec-projects", "", ""},
      {"project into its own child", home::kProjectMime, proj(0), "sb-proj-p2", "", ""},
      {"project onto its parent", home::kProjectMime, proj(1), "sb-proj-p1", "", ""},
      {"project under another", home::kProjectMime, proj(2), "sb-proj-p1", "sb-proj-p1", "dropProject p3 p1"},
      {"project into a shared one", home::kProjectMime, proj(2), "sb-proj-ps", "", ""},
      {"project onto the recent area", home::kProjectMime, proj(2), "sb-loose-c1", "", ""},
      {"garbled chat", home::kChatMime, "{\"id\":", "sb-proj-p3", "", ""},
      {"a list for a chat", home::kChatMime, "[1,2]", "sb-proj-p3", "", ""},
      {"foreign type", "text/plain", unfiled, "sb-proj-p3", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.log.clear();
    const QPoint at = centreOf(c.target);
    bool accepted = false;
    drag(c.type, c.payload, at, &accepted);
    EXPECT_EQ(accepted, !c.lit.isEmpty());
    EXPECT_EQ(list->unfileLit(), c.lit == "unfile");
    EXPECT_EQ(list->dropKey(), c.lit == "unfile" ? QString() : c.lit);
    dropAt(at);
    EXPECT_EQ(host.log, c.sent.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.sent});
    EXPECT_FALSE(list->unfileLit());
    EXPECT_TRUE(list->dropKey().isEmpty());
  }
}

TEST_F(SidebarListDrops, EverySlotOfTheRecentAreaLightsTogetherWithoutFlicker) {
  const QByteArray filed = QByteArray::fromStdString(chat("c5", "В проекте", {{"project_id", "p1"}}).dump());
  auto pixel = [&](const QString& key) {
    const QRect r = list->rowRect(key);
    return shot().pixelColor(r.right() - 3, r.bottom() - 3);
  };
  const QColor plain = pixel("sb-loose-c2");
  drag(home::kChatMime, filed, centreOf("sb-loose-c1"));
  ASSERT_TRUE(list->unfileLit());
  int unlit = 0;
  auto* watch = list;
  QObject probe;
  // Slot to slot: the area never goes dark in between.
  for (const char* key : {"sb-loose-c2", "sb-sec-recent", "sb-foot-unfiled", "sb-loose-c1"}) {
    moveDrag(centreOf(key));
    if (!watch->unfileLit()) ++unlit;
  }
  EXPECT_EQ(unlit, 0);
  uitest::settle();
  EXPECT_NE(pixel("sb-loose-c2"), plain);
  EXPECT_NE(pixel("sb-loose-c1"), plain);
  EXPECT_EQ(pixel("sb-top-c0"), plain) << "rows outside the area stay dark";
  save("lit_recent");
  // The projects header changes its title only while a project hovers it.
  moveDrag(centreOf("sb-proj-p3"));
  EXPECT_FALSE(list->unfileLit());
  QDragLeaveEvent leave;
  QApplication::sendEvent(vp(), &leave);
  drag(home::kProjectMime, QByteArray::fromStdString(state.projects()[1].dump()), centreOf("sb-sec-projects"));
  auto* root = QAccessible::queryAccessibleInterface(list);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->child(0)->text(QAccessible::Name), "Проекты — на верхний уровень");
  QApplication::sendEvent(vp(), &leave);
  EXPECT_EQ(root->child(0)->text(QAccessible::Name), "Проекты · 3");
  drag(home::kChatMime, QByteArray::fromStdString(chat("c0", "Без").dump()), centreOf("sb-proj-p3"));
  uitest::settle();
  save("drag_over_project");
  QApplication::sendEvent(vp(), &leave);
}

TEST_F(SidebarListTest, OwnChatsAndProjectsDragTheirRecordDimmedWhileDragged) {
  Maker m;
  m.chat("own", chat("c1", "Свой чат"));
  m.chat("shared", chat("c2", "Общий", {{"shared", true}}));
  m.chat("arch", chat("c3", "Архивный")).inArchive = true;
  m.project("p1", project("p1", "Свой проект"), false);
  m.project("ps", project("ps", "Чужой", {{"shared", true}}), false);
  list->setList(m.list);
  std::unique_ptr<QMimeData> d(list->dragData("own"));
  ASSERT_TRUE(d);
  EXPECT_EQ(jsonText(jsonParse(d->data(home::kChatMime)), "id"), "c1");
  std::unique_ptr<QMimeData> pd(list->dragData("sb-proj-p1"));
  ASSERT_TRUE(pd);
  EXPECT_EQ(jsonText(jsonParse(pd->data(home::kProjectMime)), "id"), "p1");
  EXPECT_FALSE(pd->hasFormat(home::kChatMime));
  for (const char* key : {"shared", "arch", "sb-proj-ps"}) EXPECT_EQ(list->dragData(key), nullptr) << key;
  EXPECT_FALSE(list->dragImage("sb-proj-p1").isNull());

  uitest::settle();
  const QRect r = list->rowRect("own");
  move(r.center());
  uitest::settle();
  const QColor lit = shot().pixelColor(r.right() - 4, r.center().y());
  list->setDragging("own");
  uitest::settle();
  EXPECT_LT(shot().pixelColor(r.right() - 4, r.center().y()).alpha() , lit.alpha() + 1);
  EXPECT_NE(shot().pixelColor(r.right() - 4, r.center().y()), lit);
  list->setDragging({});
}

TEST_F(SidebarListTest, TooltipsTellCutTitlesPillsAndActions) {
  Maker m;
  m.chat("long", chat("c1", "Очень длинное название чата, которое не помещается в боковую панель"));
  m.chat("short", chat("c2", "Коротко", {{"share_count", 3}}));
  m.chat("media", chat("c3", "Кот", {{"media_mode", "image.create"}}));
  m.section("projects", "Проекты").action = true;
  m.project("p1", project("p1", "Дом"), false);
  list->setList(m.list);
  uitest::settle();
  using P = SidebarList::Part;
  struct Case {
    const char* key;
    P part;
    QString tip;
  } const cases[] = {
      {"long", P::title, "Очень длинное название чата, которое не помещается в боковую панель"},
      {"short", P::title, ""},
      {"short", P::pill, "Общий доступ (3)"},
      {"media", P::media, "Режим: Фото"},
      {"sb-proj-p1", P::pencil, "Редактировать"},
      {"sb-proj-p1", P::menu, "Меню проекта"},
      {"sb-sec-projects", P::action, "Новый проект"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const QPoint at = list->partRect(c.key, c.part).center();
    QHelpEvent help(QEvent::ToolTip, at, vp()->mapToGlobal(at));
    QApplication::sendEvent(vp(), &help);
    EXPECT_EQ(help.isAccepted(), !c.tip.isEmpty());
    if (help.isAccepted()) {
      EXPECT_EQ(QToolTip::text(), c.tip);
    }
    QToolTip::hideText();
    uitest::settle();
  }
  // The media badge stands 5 px before the title and names the mode to a screen reader.
  const QRect badge = list->partRect("media", P::media);
  EXPECT_EQ(badge.width(), 14);
  EXPECT_EQ(list->partRect("media", P::title).left(), badge.right() + 1 + 5);
  EXPECT_TRUE(list->partRect("short", P::media).isEmpty());
  EXPECT_EQ(list->accessibleDescriptionOf(2), "Режим: Фото");
  EXPECT_EQ(list->accessibleDescriptionOf(1), "");
}

TEST_F(SidebarListTest, RowsAreAccessibleNodesWithTheirNames) {
  Maker m;
  SideItem& sec = m.section("recent", "Недавние");
  sec.folded = false;
  m.project("p1", project("p1", "Ремонт"), true);
  m.chat("sb-loose-c1", chat("c1", "План\nна завтра"));
  m.add(SideKind::skeleton, "sb-skeleton");
  m.add(SideKind::found, "sb-found-0-m1",
        Json{{"id", "m1"}, {"thread_id", "c4"}, {"thread_title", "Поездка"}, {"snippet", "…билеты\nв Казань…"}});
  list->setList(m.list);
  QAccessibleInterface* root = QAccessible::queryAccessibleInterface(list);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->text(QAccessible::Name), "Чаты");
  ASSERT_EQ(root->childCount(), 5);
  // A message found reads its chat, then the words it was found by.
  EXPECT_EQ(root->child(4)->text(QAccessible::Name), "Поездка");
  EXPECT_EQ(root->child(4)->text(QAccessible::Description), "…билеты в Казань…");
  QAccessibleInterface* header = root->child(0);
  EXPECT_EQ(header->text(QAccessible::Name), "Недавние");
  EXPECT_EQ(header->role(), QAccessible::Button);
  EXPECT_TRUE(header->state().expanded);
  QAccessibleInterface* proj = root->child(1);
  EXPECT_EQ(proj->text(QAccessible::Name), "Ремонт");
  ASSERT_EQ(proj->childCount(), 2);
  EXPECT_EQ(proj->child(0)->text(QAccessible::Name), "Редактировать");
  EXPECT_EQ(proj->child(1)->text(QAccessible::Name), "Меню проекта");
  EXPECT_EQ(proj->child(1)->parent(), proj);
  EXPECT_EQ(root->child(2)->text(QAccessible::Name), "План на завтра");
  EXPECT_EQ(root->child(3)->text(QAccessible::Name), "Загружаем чаты");
  EXPECT_EQ(root->indexOfChild(root->child(2)), 2);

  // Pressing a node taps its row; a node of a vanished item turns invalid.
  proj->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(host.log, (std::vector<std::string>{"projectTap sb-proj-p1 p1"}));
  QAccessibleInterface* chatNode = root->child(2);
  m.list.items.erase(m.list.items.begin() + 2);
  list->setList(m.list);
  EXPECT_EQ(root->childCount(), 4);
  EXPECT_NE(root->child(2), chatNode);
}

// Enter on a project or a section opens or folds it where the focus stays: a reader hears the
// new state of that row, and of no other.
TEST_F(SidebarListTest, AReaderHearsTheFocusedRowOpenAndClose) {
  const auto make = [](bool projectOpen, bool sectionFolded) {
    Maker m;
    m.project("p1", project("p1", "Дом"), projectOpen);
    m.chat("sb-c1", chat("c1", "План"));
    m.section("recent", "Недавние").folded = sectionFolded;
    return m.list;
  };
  list->setList(make(false, false));
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  list->setFocus(Qt::TabFocusReason);
  if (list->focusKey().isEmpty()) QTest::keyClick(list, Qt::Key_Down);
  ASSERT_TRUE(list->hasFocus());
  ASSERT_EQ(list->focusKey(), "sb-proj-p1");
  uitest::AccessibleEvents events;
  const auto turned = [&] {
    const QStringList out = events.notified();
    events.clear();
    return out;
  };
  list->setList(make(true, false));
  EXPECT_EQ(turned(), QStringList{"Развёрнуто"});
  list->setList(make(true, true));
  EXPECT_EQ(turned(), QStringList{}) << "not the row the reader is on";
  list->setList(make(false, true));
  EXPECT_EQ(turned(), QStringList{"Свёрнуто"});
  EXPECT_TRUE(list->accessibleRow("sb-proj-p1")->state().collapsed);
}

TEST_F(SidebarListTest, LiveRowsAndTheArcExistOnlyWhileOnScreen) {
  Maker m;
  m.chat("run", chat("c0", "Отвечает", {{"running", true}}));
  for (int i = 1; i < 100; ++i) m.chat(QString("k%1").arg(i), chat("c" + std::to_string(i), "Чат"));
  m.add(SideKind::footer, "sb-foot-unfiled").scope = "unfiled";
  list->setList(m.list);
  uitest::settle();
  vp()->repaint();
  EXPECT_TRUE(list->arcTicking());
  EXPECT_EQ(host.footers, 0) << "a footer below the view is not made";
  EXPECT_EQ(list->liveWidget("sb-foot-unfiled"), nullptr);
  list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
  vp()->repaint();
  EXPECT_FALSE(list->arcTicking()) << "no arc on screen, no ticking";
  ASSERT_NE(list->liveWidget("sb-foot-unfiled"), nullptr);
  EXPECT_EQ(host.footers, 1);
  EXPECT_EQ(list->liveWidget("sb-foot-unfiled")->geometry(), list->rowRect("sb-foot-unfiled"));
  EXPECT_EQ(list->rowRect("sb-foot-unfiled").height(), 30);
  list->verticalScrollBar()->setValue(0);
  vp()->repaint();
  EXPECT_EQ(list->liveWidget("sb-foot-unfiled"), nullptr);
  EXPECT_TRUE(list->arcTicking());
  window.hide();
  EXPECT_FALSE(list->arcTicking());
}

TEST_F(SidebarListTest, AnArcFrameRepaintsOnlyTheArcs) {
  Maker m;
  m.chat("run0", chat("c0", "Отвечает", {{"running", true}})).selected = true;
  m.chat("idle1", chat("c1", "Тихий чат", {{"unread", true}}));
  m.chat("run2", chat("c2", "Тоже отвечает", {{"running", true}}));
  list->setList(m.list);
  uitest::settle();
  vp()->repaint();
  const std::vector<QRect> arcs = list->arcRects();
  ASSERT_EQ(arcs.size(), 2u);
  QRegion frame;
  for (const QRect& a : arcs) frame += a.adjusted(-1, -1, 1, 1);
  const QImage before = shot();

  // The same moment again: the frame paints only the arcs' rows, and as they were.
  vp()->repaint(frame);
  EXPECT_EQ(list->paintedKeys(), QStringList({"run0", "run2"}));
  EXPECT_EQ(shot(), before);

  // A step later only the arcs' boxes change, on the rows' own backgrounds.
  now += running_arc::kFrameMs * 3;
  vp()->repaint(frame);
  // The next one is put from the pictures kept of the arcs' turn: what the
  // window holds then is what a whole paint draws.
  now += running_arc::kFrameMs;
  vp()->repaint(frame);
  const QImage stored = window.backingStore()->handle()->toImage().copy(QRect(vp()->mapTo(&window, QPoint()), vp()->size()));
  const QImage after = shot();
  EXPECT_EQ(stored.convertToFormat(QImage::Format_RGB32), after.convertToFormat(QImage::Format_RGB32));
  EXPECT_NE(after, before);
  for (int y = 0; y < after.height(); ++y)
    for (int x = 0; x < after.width(); ++x)
      if (!frame.contains(QPoint(x, y)) && after.pixel(x, y) != before.pixel(x, y))
        FAIL() << "a pixel outside the arcs changed at " << x << "," << y;
  const QRect box = arcs[0];
  EXPECT_EQ(after.pixel(box.topLeft()), after.pixel(box.topLeft() - QPoint(4, 0)))
      << "the selected row's fill stays under its arc";
  ASSERT_EQ(list->arcRects().size(), 2u);
  vp()->repaint();
  EXPECT_EQ(shot(), after) << "a frame shows what a whole paint at that moment shows";
}

TEST_F(SidebarListTest, PicturesOfBothLayouts) {
  list->setList(everyKind(false).list);
  window.resize(272, 1100);
  uitest::settle();
  move(centreOf("sb-proj-p1"));
  uitest::settle();
  save("wide");
  QToolTip::hideText();
  list->setList(everyKind(true).list);
  window.resize(360, 1500);
  uitest::settle();
  save("narrow");
  Maker sk;
  sk.add(SideKind::skeleton, "sb-skeleton");
  list->setList(sk.list);
  uitest::settle();
  ASSERT_NE(list->liveWidget("sb-skeleton"), nullptr);
  EXPECT_GE(list->rowRect("sb-skeleton").height(), 6 * 44);
}

}  // namespace

// ---- on a real X display, where an arc's frame goes straight to the window ----

namespace {

using namespace std::chrono_literals;

constexpr char kArcPeerFlag[] = "VELMORA_SIDEBAR_ARC_PEER_CHILD";

// The pixels the X server shows in a box of the window.
QImage onScreen(QWidget& window, const QRect& box) {
  auto* c = qApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
  xcb_get_image_reply_t* reply =
      xcb_get_image_reply(c,
                          xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, xcb_window_t(window.winId()), int16_t(box.x()),
                                        int16_t(box.y()), uint16_t(box.width()), uint16_t(box.height()), ~0u),
                          nullptr);
  if (!reply) return {};
  const QImage shown = QImage(xcb_get_image_data(reply), box.width(), box.height(), QImage::Format_RGB32).copy();
  std::free(reply);
  return shown;
}

TEST_F(SidebarListTest, ArcPeerChild) {
  if (qEnvironmentVariableIsEmpty(kArcPeerFlag)) GTEST_SKIP() << "runs as the peer's child";
  const auto show = [&](bool selected) {
    Maker m;
    m.chat("run0", chat("c0", "Отвечает", {{"running", true}})).selected = selected;
    m.chat("idle1", chat("c1", "Тихий чат"));
    list->setList(m.list);
    uitest::settle();
    vp()->repaint();
    uitest::settle();
  };
  show(true);
  uitest::PeerCommands commands([&](const QString& line) -> QString {
    if (line == QLatin1String("deselect")) {
      show(false);
      return QStringLiteral("ok");
    }
    if (list->arcRects().size() != 1) return QStringLiteral("no arc");
    const QRect box = list->arcRects()[0].adjusted(-1, -1, 1, 1).translated(vp()->mapTo(&window, QPoint()));
    if (line != QLatin1String("step")) return QStringLiteral("unknown");
    // The next frame, once the arc's tick has shown it.
    const auto store = [&] {
      return window.backingStore()->handle()->toImage().copy(box).convertToFormat(QImage::Format_RGB32);
    };
    const QImage storedBefore = store();
    // Two frames: the first after a paint is drawn, the next put from the kept turn.
    for (int k = 0; k < 2; ++k) {
      const QImage before = onScreen(window, box);
      now += running_arc::kFrameMs * 5;
      if (!vtest::spinUntil([&] { return onScreen(window, box) != before; }, 10s)) return QStringLiteral("no frame");
    }
    const QImage shown = onScreen(window, box);
    const QImage stored = store();
    const QImage painted = window.grab().toImage().copy(box).convertToFormat(QImage::Format_RGB32);
    QStringList said;
    said << (shown == painted ? "as-painted" : "unlike-a-paint");
    said << (stored == storedBefore ? "store-kept" : "store-changed");
    return said.join(u' ');
  });
  commands.run();
}

class SidebarArcPeer : public uitest::XvfbPeer {};

// A frame put on the window shows what a whole paint at that moment draws, and
// Qt's backing store is not repainted for it.
TEST_F(SidebarArcPeer, AnArcsFrameOnTheScreenIsWhatAPaintDraws) {
  if (!have({"Xvfb"})) GTEST_SKIP() << "Xvfb is missing";
  ASSERT_TRUE(startXvfb());
  ASSERT_TRUE(startChild(QStringLiteral("SidebarListTest.ArcPeerChild"), QString::fromLatin1(kArcPeerFlag)));
  // A row painted anew (its fill gone) keeps none of the old pictures.
  for (int i = 0; i < 4; ++i) {
    if (i == 2) {
      ASSERT_EQ(ask(QStringLiteral("deselect")).value_or(QString()), "ok");
    }
    const QString said = ask(QStringLiteral("step")).value_or(QString());
    EXPECT_EQ(said.toStdString(), "as-painted store-kept") << i;
  }
}

}  // namespace

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include "fake_attachments.h"
#include "platform/async.h"
#include "composer/attachment_strip.h"
#include "chat/chat_screen_test_fixture.h"
#include "chat/composer_box.h"
#include "photo_editor/photo_editor.h"
#include "ui/accessible_events_test_util.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_accessible.h"
#include "ui/theme/app_theme.h"
#include "app_state_peer.h"
#include "chat_state_peer.h"

namespace {

using namespace std::chrono_literals;
using vtest::runTask;

QByteArray png(int w, int h, QColor colour = QColor(200, 90, 40)) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

QString labelOf(QWidget* w) {
  auto* a = w ? dynamic_cast<KitAccessible*>(w) : nullptr;
  return a ? a->semantics().name : QString();
}

class StripTest : public chattest::ChatScreenTest {
 protected:
  void SetUp() override {
    ChatScreenTest::SetUp();
    ASSERT_TRUE(folder.isValid());
    files = std::make_unique<vtest::FakeAttachments>(server, *auth);
  }
  void TearDown() override {
    files->releaseAll();
    ChatScreenTest::TearDown();
    files.reset();
  }

  AppState& opened() {
    AppState& s = started();
    AppStatePeer::uploadPauseHook(s) = [](std::chrono::milliseconds, std::function<void()> end) {
      end();
    };
    show(s);
    runTask(s.openThread(apptest::chatRow("c1")));
    vtest::spin(0ms);
    screen->build();
    return s;
  }
  ComposerBox* box() const { return screen->composerView()->box(); }
  AttachmentStrip* strip() const { return qobject_cast<AttachmentStrip*>(box()->attachments()); }
  void changed(AppState& s) {
    s.notifyListeners();
    screen->build();
    uitest::settle();
  }
  template <class T>
  QList<T*> chipsOf() const {
    QList<T*> out;
    for (ComposerPart* c : strip()->chips())
      if (auto* t = qobject_cast<T*>(c)) out << t;
    return out;
  }
  static UploadPtr running(const QString& name) { return std::make_shared<Upload>(name); }
  static UploadPtr failedUpload(AppState& s, const QString& name) {
    auto u = std::make_shared<Upload>(name);
    u->failed = true;
    u->countedFailed = true;
    u->key = AppStatePeer::composerKey(s);
    ++AppStatePeer::failedUploadCounts(s)[AppStatePeer::composerKey(s)];
    return u;
  }
  QString fileOf(const QString& name, const QByteArray& bytes) {
    const QString path = folder.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
  }

  QTemporaryDir folder;
  std::unique_ptr<vtest::FakeAttachments> files;
};

TEST_F(StripTest, SummaryFollowsTheCounts) {
  AppState& s = opened();
  struct Case {
    const char* name;
    int ready, running, failed;
    QString summary;
    bool bad, retryAll, clear;
  } cases[] = {
      {"one ready", 1, 0, 0, "", false, false, false},
      {"two ready", 2, 0, 0, "Приложено файлов: 2", false, false, true},
      {"one failed", 0, 0, 1, "Файлы: 0 готово, 1 с ошибкой", true, true, false},
      {"one ready, two running", 1, 2, 0, "Загрузка: 1 из 3", false, false, true},
      {"one ready, one failed", 1, 0, 1, "Файлы: 1 готово, 1 с ошибкой", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s.composerAttachments = Json::array();
    s.composerUploads.clear();
    AppStatePeer::failedUploadCounts(s).clear();
    for (int i = 0; i < c.ready; ++i)
      s.composerAttachments.push_back({{"id", "r" + std::to_string(i)}, {"name", "f.txt"}, {"kind", "file"}});
    for (int i = 0; i < c.running; ++i) s.composerUploads.push_back(running(QStringLiteral("up.txt")));
    for (int i = 0; i < c.failed; ++i) s.composerUploads.push_back(failedUpload(s, QStringLiteral("bad.txt")));
    changed(s);
    ASSERT_TRUE(strip()->isVisible());
    EXPECT_EQ(strip()->summary(), c.summary);
    EXPECT_EQ(strip()->summaryBad(), c.bad);
    EXPECT_EQ(strip()->retryAllButton()->isVisible(), c.retryAll);
    EXPECT_EQ(strip()->clearButton()->isVisible(), c.clear);
    EXPECT_EQ(strip()->chips().size(), c.ready + c.running + c.failed);
  }
}

TEST_F(StripTest, FileChipShowsProgressWaitingAndFailure) {
  AppState& s = opened();
  const UploadPtr u = running(QStringLiteral("отчёт.pdf"));
  s.composerUploads = {u};
  changed(s);
  auto* chip = chipsOf<UploadChip>().value(0);
  ASSERT_TRUE(chip);
  EXPECT_EQ(chip->objectName(), "edit-upload-" + QString::number(u->seq));
  EXPECT_FALSE(chip->pictureForm());
  EXPECT_EQ(chip->status(), "Загружается…");
  EXPECT_TRUE(chip->ring()->indeterminate());
  EXPECT_FALSE(chip->ring()->spinning()) << "animations are off";
  EXPECT_LE(chip->sizeHint().width(), 232);
  EXPECT_GE(chip->sizeHint().height(), 36);

  // Progress reports reach the mark without a notify.
  UploadChip* same = chip;
  u->progress = 0.426;
  s.uploadProgress.bump();
  EXPECT_EQ(chip->status(), "Загружается… 43%");
  EXPECT_FALSE(chip->ring()->indeterminate());
  EXPECT_DOUBLE_EQ(chip->ring()->shownValue(), 0.426);

  u->waitingSlot = true;
  u->progress.reset();
  changed(s);
  EXPECT_EQ(chipsOf<UploadChip>().value(0), same) << "kept, not made again";
  EXPECT_TRUE(chip->showsClock());
  EXPECT_EQ(chip->status(), "В очереди…");
  EXPECT_EQ(labelOf(chip->removeButton()), "Отменить отчёт.pdf");
  EXPECT_FALSE(chip->box()->active());

  u->waitingSlot = false;
  u->failed = true;
  changed(s);
  EXPECT_FALSE(chip->showsClock());
  EXPECT_EQ(chip->status(), "Не загружен — повторить");
  EXPECT_EQ(labelOf(chip->removeButton()), "Убрать отчёт.pdf");
  EXPECT_TRUE(chip->ring()->failed());
  EXPECT_EQ(chip->ring()->sizeHint(), QSize(24, 24));
  EXPECT_EQ(labelOf(chip->ring()), "Повторить");
  EXPECT_TRUE(chip->box()->active());
  EXPECT_EQ(labelOf(chip->box()), "Повторить отчёт.pdf");
  EXPECT_EQ(chip->toolTip(), "«отчёт.pdf» — нажмите, чтобы повторить загрузку");

  // The remove button cancels: the chip goes.
  uitest::click(chip->removeButton());
  screen->build();
  uitest::settle();
  EXPECT_TRUE(s.composerUploads.empty());
  EXPECT_TRUE(u->stopped);
}

TEST_F(StripTest, PictureChipsEditOnlyWhatTheEditorTakes) {
  AppState& s = opened();
  int editors = 0;
  auto release = std::make_shared<platform::Latch>();
  screen->photoEditor = [&editors, release](QWidget*, QString name, QByteArray) -> QCoro::Task<std::optional<EditedPhoto>> {
    ++editors;
    co_await release->wait();
    co_return EditedPhoto{name, png(6, 4, Qt::blue)};
  };
  const UploadPtr gif = running(QStringLiteral("anim.gif"));
  gif->bytes = png(8, 8);
  const UploadPtr photo = running(QStringLiteral("photo.png"));
  photo->bytes = png(300, 200);
  s.composerUploads = {gif, photo};
  changed(s);
  const QList<UploadChip*> chips = chipsOf<UploadChip>();
  ASSERT_EQ(chips.size(), 2);
  for (UploadChip* c : chips) {
    EXPECT_TRUE(c->pictureForm());
    ASSERT_TRUE(eventually([&] { return !c->square()->decoding(); }));
    EXPECT_FALSE(c->square()->image().isNull());
    EXPECT_LE(std::max(c->square()->image().width(), c->square()->image().height()), 240);
  }
  EXPECT_FALSE(chips[0]->editable());
  EXPECT_EQ(chips[0]->toolTip(), "anim.gif");
  uitest::click(chips[0]->square());
  EXPECT_EQ(editors, 0);

  ASSERT_TRUE(chips[1]->editable());
  EXPECT_EQ(chips[1]->toolTip(), "photo.png — нажмите, чтобы изменить");
  const qint64 seq = photo->seq;
  // Two quick taps: one editor.
  QTest::mouseClick(chips[1]->square(), Qt::LeftButton, {}, QPoint(28, 28));
  QTest::mouseClick(chips[1]->square(), Qt::LeftButton, {}, QPoint(28, 28));
  uitest::settle();
  platform::quietly(ChatStatePeer::_editPhoto(*screen, photo, photo->name, *photo->bytes));
  EXPECT_EQ(editors, 1);
  EXPECT_EQ(AppStatePeer::choosingCount(s), 1) << "the editor counts as a file in preparation";

  // The edited picture takes the upload's place under its number.
  release->set();
  ASSERT_TRUE(eventually([&] { return AppStatePeer::choosingCount(s) == 0 && photo->stopped; }));
  const auto replaced = [&] {
    for (const Json& r : s.composerAttachments)
      if (r.value("_rowSeq", qint64(-1)) == seq) return true;
    return false;
  };
  ASSERT_TRUE(eventually(replaced));
  ASSERT_FALSE(files->posted().empty());
  EXPECT_EQ(QImage::fromData(QByteArray::fromStdString(files->posted().back().bytes)).size(), QSize(6, 4));
}

TEST_F(StripTest, SentFormIsReadOnly) {
  AppState& s = opened();
  QWidget host;
  const UploadPtr file = failedUpload(s, QStringLiteral("a.txt"));
  const UploadPtr picture = running(QStringLiteral("p.png"));
  picture->bytes = png(10, 10);
  auto* going = qobject_cast<UploadChip*>(ChatStatePeer::_uploadChip(*screen, &host, file, true));
  auto* editing = qobject_cast<UploadChip*>(ChatStatePeer::_uploadChip(*screen, &host, file, false));
  auto* goingPicture = qobject_cast<UploadChip*>(ChatStatePeer::_uploadChip(*screen, &host, picture, true));
  ASSERT_TRUE(going && editing && goingPicture);
  EXPECT_EQ(going->objectName(), "going-upload-" + QString::number(file->seq));
  EXPECT_FALSE(going->removeButton());
  EXPECT_TRUE(editing->removeButton());
  // No remove button: 8 px on the right instead of 4, the gap and the button.
  EXPECT_EQ(going->sizeHint().width(), editing->sizeHint().width() - (4 + 2 + 28) + 8);
  EXPECT_TRUE(goingPicture->pictureForm());
  EXPECT_FALSE(goingPicture->editable());
  EXPECT_FALSE(goingPicture->removeButton());
  EXPECT_EQ(goingPicture->sizeHint(), QSize(56, 56));
}

TEST_F(StripTest, ReadyPicturesShowTheirKeptBytesAndBadBytesShowABox) {
  AppState& s = opened();
  AppStatePeer::_keepThumb(s, QStringLiteral("att-p"), png(500, 100));
  AppStatePeer::_keepThumb(s, QStringLiteral("att-bad"), QByteArray("not a picture"));
  s.composerAttachments = Json::array({{{"id", "att-p"}, {"name", "wide.png"}, {"kind", "image"}},
                                       {{"id", "att-bad"}, {"name", "broken.gif"}, {"kind", "image"}},
                                       {{"id", "att-f"}, {"name", "notes.txt"}, {"kind", "file"}}});
  changed(s);
  const QList<PendingChip*> chips = chipsOf<PendingChip>();
  ASSERT_EQ(chips.size(), 3);
  EXPECT_EQ(chips[0]->objectName(), "edit-att-p");
  EXPECT_TRUE(chips[0]->pictureForm());
  EXPECT_EQ(chips[0]->toolTip(), "wide.png — нажмите, чтобы изменить");
  ASSERT_TRUE(eventually([&] { return !chips[0]->square()->decoding() && !chips[1]->square()->decoding(); }));
  EXPECT_EQ(chips[0]->square()->image().size(), QSize(240, 48));
  EXPECT_TRUE(chips[1]->square()->decodeFailed());
  EXPECT_EQ(chips[1]->toolTip(), "broken.gif");
  EXPECT_FALSE(chips[1]->square()->active());
  EXPECT_FALSE(chips[2]->pictureForm());

  // The card's remove takes the record out.
  PendingChip* card = chips[2];
  const QSize size = card->size();
  QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(size.width() - 14, size.height() / 2));
  uitest::settle();
  ASSERT_EQ(s.composerAttachments.size(), 2u);
  EXPECT_EQ(jsonString(s.composerAttachments[1], "id"), QStringLiteral("att-bad"));
}

TEST_F(StripTest, NarrowWindowCapsTheChipArea) {
  AppState& s = opened();
  window.resize(480, 900);
  uitest::settle();
  for (int i = 0; i < 20; ++i) s.composerUploads.push_back(running(QStringLiteral("файл-%1.txt").arg(i)));
  changed(s);
  EXPECT_EQ(strip()->chipCap(), 116);
  ASSERT_TRUE(eventually([&] { return strip()->chipArea()->height() > 0; }));
  EXPECT_EQ(strip()->chipArea()->height(), 116);
  EXPECT_GT(strip()->chipArea()->verticalScrollBar()->maximum(), 0);

  window.resize(1200, 900);
  changed(s);
  EXPECT_EQ(strip()->chipCap(), int(box()->stripSize()));
}

TEST_F(StripTest, AttachedFilesRunThenTurnReady) {
  AppState& s = opened();
  const QString a = fileOf(QStringLiteral("a.txt"), "alpha"), b = fileOf(QStringLiteral("b.txt"), "beta");
  files->holdNext(vtest::FakeAttachments::kPost);
  files->holdNext(vtest::FakeAttachments::kPost);
  platform::quietly(s.attachPaths({a, b}));
  ASSERT_TRUE(eventually([&] {
    screen->build();
    return files->held(vtest::FakeAttachments::kPost) == 2;
  }));
  changed(s);
  ASSERT_EQ(chipsOf<UploadChip>().size(), 2);
  for (UploadChip* c : chipsOf<UploadChip>()) EXPECT_TRUE(c->ring()->isVisible());
  EXPECT_EQ(strip()->summary(), "Загрузка: 0 из 2");

  files->release(vtest::FakeAttachments::kPost);
  ASSERT_TRUE(eventually([&] {
    screen->build();
    return s.composerAttachments.size() == 2;
  }));
  changed(s);
  EXPECT_EQ(strip()->summary(), "Приложено файлов: 2");
  EXPECT_EQ(chipsOf<PendingChip>().size(), 2);
  EXPECT_TRUE(chipsOf<UploadChip>().isEmpty());
}

TEST_F(StripTest, FailedUploadTurnsRedAndRetryAllSendsItAgain) {
  AppState& s = opened();
  const QString a = fileOf(QStringLiteral("a.txt"), "alpha");
  files->failRoute(vtest::FakeAttachments::kPost, 400, "refused", 1);
  runTask(s.attachPaths({a}));
  changed(s);
  EXPECT_EQ(strip()->summary(), "Файлы: 0 готово, 1 с ошибкой");
  EXPECT_TRUE(strip()->summaryBad());
  auto* chip = chipsOf<UploadChip>().value(0);
  ASSERT_TRUE(chip);
  EXPECT_TRUE(chip->ring()->failed());

  uitest::click(strip()->retryAllButton());
  ASSERT_TRUE(eventually([&] { return s.composerAttachments.size() == 1; }));
  changed(s);
  EXPECT_EQ(strip()->summary(), "");
  EXPECT_EQ(chipsOf<PendingChip>().size(), 1);
  EXPECT_EQ(files->posted().size(), 1u);
}

TEST_F(StripTest, Screenshot) {
  AppState& s = opened();
  window.resize(760, 1100);
  AppStatePeer::_keepThumb(s, QStringLiteral("att-p"), png(120, 80, QColor(60, 130, 200)));
  s.composerAttachments = Json::array({{{"id", "att-p"}, {"name", "море.png"}, {"kind", "image"}},
                                       {{"id", "att-f"}, {"name", "план.docx"}, {"kind", "file"}}});
  const UploadPtr run = running(QStringLiteral("презентация.pdf"));
  run->progress = 0.43;
  const UploadPtr wait = running(QStringLiteral("таблица.xlsx"));
  wait->waitingSlot = true;
  const UploadPtr pic = running(QStringLiteral("снимок.png"));
  pic->bytes = png(90, 90, QColor(230, 160, 60));
  s.composerUploads = {run, wait, failedUpload(s, QStringLiteral("архив-с-очень-длинным-названием.zip")), pic};
  changed(s);
  for (UploadChip* c : chipsOf<UploadChip>())
    if (c->square()) {
      ASSERT_TRUE(eventually([&] { return !c->square()->decoding(); }));
    }
  for (PendingChip* c : chipsOf<PendingChip>())
    if (c->square()) {
      ASSERT_TRUE(eventually([&] { return !c->square()->decoding(); }));
    }
  changed(s);
  ASSERT_TRUE(QDir().mkpath(uitest::artifactDir()));
  EXPECT_TRUE(box()->grab().save(uitest::artifactDir() + "/attachment_strip.png"));
}

}  // namespace

// Every chip is a Tab stop that a reader names with the file it removes, and
// Backspace in an empty field takes the last chip away.
// The group's new name is not read off the focus: the count is told as a
// notification that shows, which a reader speaks where the focus stays.
TEST_F(StripTest, AReaderHearsTheCountWhenAFileComesOrGoes) {
  AppState& s = opened();
  uitest::AccessibleEvents events;
  const auto told = [&] { return events.notified(); };
  s.composerAttachments = Json::array({Json{{"id", "r1"}, {"name", "план.txt"}, {"kind", "file"}}});
  changed(s);
  s.composerAttachments.push_back(Json{{"id", "r2"}, {"name", "смета.xlsx"}, {"kind", "file"}});
  changed(s);
  changed(s);  // nothing new: nothing said
  s.composerAttachments = Json::array();
  changed(s);
  EXPECT_EQ(told(), QStringList({"Вложения: 1", "Вложения: 2", "Вложения: 0"})) << told().join(" | ").toStdString();
}

TEST_F(StripTest, ChipsAreRemovedFromTheKeyboard) {
  AppState& s = opened();
  s.composerAttachments = Json::array({Json{{"id", "r1"}, {"name", "план.txt"}, {"kind", "file"}},
                                       Json{{"id", "r2"}, {"name", "смета.xlsx"}, {"kind", "file"}}});
  s.composerUploads = {running(QStringLiteral("отчёт.pdf"))};
  changed(s);
  ComposerField* field = box()->field();
  field->setFocus(Qt::TabFocusReason);
  QStringList names;
  for (int i = 0; i < 10; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QWidget* now = QApplication::focusWidget();
    if (!now || !strip()->isAncestorOf(now)) break;
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(now);
    ASSERT_TRUE(node);
    names << node->text(QAccessible::Name);
  }
  for (const char* name : {"Убрать план.txt", "Убрать смета.xlsx", "Отменить отчёт.pdf"})
    EXPECT_TRUE(names.contains(QString::fromUtf8(name))) << name << " in " << names.join(" | ").toStdString();
  // The chips' group is named for what it holds, not for its first chip.
  auto groupOf = [](QWidget* w) -> QString {
    for (QAccessibleInterface* node = QAccessible::queryAccessibleInterface(w); node; node = node->parent())
      if (node->role() == QAccessible::Grouping) return node->text(QAccessible::Name);
    return {};
  };
  EXPECT_EQ(groupOf(chipsOf<PendingChip>().value(0)->removeButton()), "Вложения: 3");
  // Enter on a chip's button removes that file.
  QWidget* first = chipsOf<PendingChip>().value(0)->removeButton();
  ASSERT_TRUE(first);
  first->setFocus(Qt::TabFocusReason);
  QTest::keyClick(first, Qt::Key_Return);
  changed(s);
  ASSERT_EQ(s.composerAttachments.size(), 1u);
  EXPECT_EQ(jsonString(s.composerAttachments[0], "name"), "смета.xlsx");
  EXPECT_EQ(groupOf(chipsOf<PendingChip>().value(0)->removeButton()), "Вложения: 2");

  // Backspace: text first, then the last chip at a time.
  field->setValue(QStringLiteral("а"));
  field->setFocus(Qt::TabFocusReason);
  QTest::keyClick(field, Qt::Key_Backspace);
  EXPECT_EQ(field->toPlainText(), "");
  EXPECT_EQ(s.composerUploads.size(), 1u) << "the key took the letter only";
  QTest::keyClick(field, Qt::Key_Backspace);
  changed(s);
  EXPECT_TRUE(s.composerUploads.empty());
  EXPECT_EQ(s.composerAttachments.size(), 1u);
  QTest::keyClick(field, Qt::Key_Backspace);
  changed(s);
  EXPECT_TRUE(s.composerAttachments.empty());
  EXPECT_TRUE(field->hasFocus());
}

// The three studio bars read by a screen reader's library (pyatspi) over
// AT-SPI: every chip is found by its name, and pressing one steps its option.

#include <gtest/gtest.h>

#include <QApplication>
#include <QVBoxLayout>

#include "api/api.h"
#include "core/clock.h"
#include "fake_media.h"
#include "media/media_composer.h"
#include "media_studio/media_plate.h"
#include "media_studio/studio_bar_parts.h"
#include "platform/secrets.h"
#include "state/sending_face.h"
#include "ui/atspi_peer_util.h"
#include "ui/theme/app_theme.h"
#include "ui/ui_test_util.h"

namespace {

constexpr char kChildFlag[] = "VELMORA_STUDIO_BARS_ACCESSIBLE_CHILD";
constexpr char kTitle[] = "studio-bars-accessible-peer";

TEST(StudioBarsAccessiblePeerChild, Serve) {
  if (qEnvironmentVariableIsEmpty(kChildFlag)) GTEST_SKIP() << "runs as the peer's child";
  AppTheme::install(kavriTheme(Brightness::light));
  const auto api = std::make_shared<Api>(QStringLiteral("https://127.0.0.1:9"), platform::Secrets::inMemory());
  core::ManualClock clock;
  const Json catalogue = vtest::FakeMedia::demoCatalogue();
  auto modeOf = [&](const char* id) {
    for (const Json& m : catalogue["modes"])
      if (m["id"] == id) return MediaMode::fromJson(m);
    return MediaMode();
  };
  QWidget window;
  window.setWindowTitle(QString::fromLatin1(kTitle));
  auto* column = new QVBoxLayout(&window);
  std::vector<std::shared_ptr<MediaComposer>> composers;
  std::vector<MediaPlate*> plates;
  for (const char* task : {"image.create", "video.text", "audio.speech"}) {
    auto composer = std::make_shared<MediaComposer>(api, clock);
    composer->bind(QStringLiteral("c1"), QString(), Json::array(), false);
    composer->pick(SendingFace(), modeOf(task), QStringLiteral("c1"));
    auto* plate = new MediaPlate(&window);
    MediaPlateInputs in;
    in.composer = composer;
    in.hasText = true;
    plate->setInputs(in);
    column->addWidget(plate);
    composers.push_back(composer);
    plates.push_back(plate);
  }
  window.setGeometry(0, 0, 900, 600);
  window.show();
  QApplication::setActiveWindow(&window);
  uitest::settle();
  uitest::PeerCommands commands([&](const QString& line) -> QString {
    uitest::settle();
    if (line == QLatin1String("labels")) {
      QStringList labels;
      for (MediaPlate* p : plates)
        for (StudioMiniChip* c : p->bar()->findChildren<StudioMiniChip*>())
          if (c->isVisibleTo(p)) labels << studioChipName(c->chip());
      return labels.join(u'|');
    }
    if (line == QLatin1String("n")) return jsonTextForm(composers[0]->options().value("n", Json()));
    return QStringLiteral("unknown");
  });
  commands.run();
  for (MediaPlate* p : plates) delete p;
  for (auto& c : composers) c->dispose();
  uitest::settle();
  AppTheme::uninstall();
}

using StudioBarsAccessiblePeer = uitest::AtspiPeer;

TEST_F(StudioBarsAccessiblePeer, EveryChipIsFoundByItsNameAndPressing) {
  if (const auto why = missing()) GTEST_SKIP() << why->toStdString();
  ASSERT_TRUE(startDisplayAndBus(QStringLiteral("1024x768x24")));
  ASSERT_TRUE(startChild(QStringLiteral("StudioBarsAccessiblePeerChild.Serve"), QString::fromLatin1(kChildFlag)));
  const auto said = ask(QStringLiteral("labels"));
  ASSERT_TRUE(said);
  const QStringList labels = said->split(u'|', Qt::SkipEmptyParts);
  // A chip showing only its value is named by what it sets.
  EXPECT_TRUE(labels.contains(QStringLiteral("Вариантов: ×1")));
  EXPECT_TRUE(labels.contains(QStringLiteral("Голос")));
  EXPECT_TRUE(labels.contains(QStringLiteral("С нуля")));
  const Read r = read(QString::fromLatin1(kTitle), labels, QStringLiteral("Вариантов: ×1"));
  for (const QString& l : labels) EXPECT_TRUE(r.has(l)) << l.toStdString();
  EXPECT_TRUE(r.pressed);
  EXPECT_EQ(ask(QStringLiteral("n")), QStringLiteral("2"));
  say(QStringLiteral("quit"));
}

}  // namespace

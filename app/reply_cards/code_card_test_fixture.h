#pragma once

// What the GitHub and GitLab card tests share: a signed-in client against
// the fake code hosts, the reply registry and an opener that records links,
// a shown viewport to place cards on, and saving a card's picture.

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QStringList>
#include <QWidget>
#include <memory>

#include "api/api_test_fixture.h"
#include "codehost/code_host_kit.h"
#include "core/wiring.h"
#include "fake_codehost.h"
#include "reply/reply_registry.h"
#include "reply_cards/live_code_card.h"
#include "reply_cards/register.h"

class CodeCardTest : public ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    env.api = std::shared_ptr<Api>(makeApi().release());
    signIn(*env.api);
    host = std::make_unique<vtest::FakeCodeHost>(*auth);
    wiring = std::make_shared<core::Wiring>();
    reply_cards::registerKinds(wiring->fill<rich::ReplyRegistry>());
    wiring->fill<codehost::CodeHostLinks>().openOutside = [this](const QString& url) { opened << url; };
    env.wiring = wiring;
    viewport.resize(800, 600);
    viewport.show();
  }
  void TearDown() override {
    server.stop();
    env = {};
    ApiFixture::TearDown();
  }
  // The card at 720 wide on the light theme, in the test's working folder.
  static void save(reply_cards::LiveCodeCard& card, const char* name) {
    card.size(720);
    QImage image(720, int(card.lastSize().height()) + 8, QImage::Format_ARGB32);
    const AppTokens t = AppTokens::light();
    image.fill(t.bg);
    QPainter p(&image);
    feed::PaintEnv pe;
    pe.tokens = &t;
    card.paint(p, QPointF(0, 4), pe);
    p.end();
    image.save(QDir::current().absoluteFilePath(QString::fromLatin1(name)));
  }

  feed::RichBlockContext env;
  std::unique_ptr<vtest::FakeCodeHost> host;
  std::shared_ptr<core::Wiring> wiring;
  QStringList opened;
  QWidget viewport;
};

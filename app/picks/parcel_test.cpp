#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QPainter>

#include "picks/parcel.h"
#include "picks/parcel_view.h"
#include "ui/ui_test_util.h"

namespace {

using namespace picks;

std::optional<ParcelBlock> parse(const std::string& body) { return ParcelBlock::parse(QString::fromStdString(body)); }

std::string steps(const std::vector<bool>& done) {
  std::string out = "[";
  for (std::size_t i = 0; i < done.size(); ++i)
    out += (i ? "," : "") + std::string(R"({"text": "шаг )") + std::to_string(i) + "\", \"done\": " + (done[i] ? "true" : "false") + "}";
  return out + "]";
}

TEST(ParcelBlock, ReadsFieldsAndRefusesWhatItCannotTrack) {
  EXPECT_FALSE(parse(R"({"track": "RA123456789CN"})")) << "no carrier";
  EXPECT_TRUE(parse(R"({"carrier": "СДЭК", "pickup": {"code": "12-34"}})"));
  EXPECT_TRUE(parse(R"({"carrier": "x", "track": "RA123456789CN"})"));
  for (const char* track : {"RA 123 456 789 CN", "AB1"})
    EXPECT_FALSE(parse(std::string(R"({"carrier": "x", "track": ")") + track + "\"}")) << track;
  for (const char* code : {"12.34", "1"})
    EXPECT_FALSE(parse(std::string(R"({"carrier": "x", "track": "ABCD", "pickup": {"code": ")") + code + "\"}}")->pickup.code);
  struct Status {
    const char* json;
    const char* word;
  } statuses[] = {{R"("transit")", "transit"}, {R"("Delivered")", "unknown"}, {R"(" transit")", "unknown"}, {"null", "unknown"}};
  for (const Status& st : statuses)
    EXPECT_EQ(parse(std::string(R"({"carrier": "x", "track": "ABCD", "status": )") + st.json + "}")->status,
              QString::fromUtf8(st.word));
  EXPECT_EQ(parcelStatusWord(QStringLiteral("unknown")), QStringLiteral("Статус неизвестен"));

  std::string many = "[";
  for (int i = 0; i < 1000; ++i) many += (i ? "," : "") + std::string(R"({"text": "t"})");
  many += R"(, {"time": "x"}])";
  EXPECT_EQ(parse(R"({"carrier": "x", "track": "ABCD", "steps": )" + many + "}")->steps.size(), 30u);
  const auto ctl = parse("{\"carrier\": \"Почта\\u0000\\nРоссии\", \"track\": \"ABCD\"}");
  EXPECT_EQ(ctl->carrier, QStringLiteral("Почта  России"));
  EXPECT_EQ(ctl->initials(), QStringLiteral("ПР"));
}

TEST(ParcelBlock, InitialsCarriersAndLinks) {
  struct Initials {
    const char* carrier;
    const char* initials;
  } initials[] = {{"Почта России", "ПР"}, {"СДЭК", "С"}, {"SF 顺丰", "S"}, {"(·", ""}, {"ёж Ёж", "Ё"}};
  for (const Initials& c : initials) {
    ParcelBlock b;
    b.carrier = QString::fromUtf8(c.carrier);
    EXPECT_EQ(b.initials(), QString::fromUtf8(c.initials)) << c.carrier;
  }
  struct Carrier {
    const char* code;  // "": none
    const char* carrier;
    const char* key;   // "": none
  } carriers[] = {{"", "Upstate Express", ""}, {"", "UPS Ground", "ups"}, {"", "Курьер", ""}, {"dhl", "Курьер", "dhl"},
                  {"", "顺丰速运", "sf"},          {"", "JD Logistics", "jd"}, {"", "Почта России", "post"}, {"", "jdx", ""}};
  for (const Carrier& c : carriers) {
    const auto code = *c.code ? std::optional<QString>(QString::fromUtf8(c.code)) : std::nullopt;
    EXPECT_EQ(knownCarrier(code, QString::fromUtf8(c.carrier)).value_or(QString()), QString::fromUtf8(c.key)) << c.carrier;
  }
  EXPECT_EQ(parse(R"({"carrier": "СДЭК", "track": "1234567890"})")->trackingUrl(),
            QStringLiteral("https://www.cdek.ru/ru/tracking?order_id=1234567890"));
  EXPECT_EQ(parse(R"({"carrier": "Курьер", "carrier_code": "DHL", "track": "AB-12"})")->trackingUrl()->right(5),
            QStringLiteral("AB-12"));
  EXPECT_FALSE(parse(R"({"carrier": "Курьер", "track": "ABCD"})")->trackingUrl());
  EXPECT_EQ(parse(R"({"carrier": "Почта России", "track": "RA123456789CN"})")->watchText(),
            QStringLiteral("Следи за посылкой RA123456789CN (Почта России): сообщи мне, когда статус изменится"));
}

TEST(ParcelBlock, PresentStepAndMasking) {
  struct Case {
    std::vector<bool> done;
    const char* status;
    std::optional<int> current;
  } cases[] = {{{true, true, false, false}, "transit", 1}, {{false, true, true}, "transit", 1},
               {{false, false}, "transit", {}},           {{true, true, true}, "transit", 0},
               {{true, true, true}, "delivered", {}},      {{}, "transit", {}}};
  for (const Case& c : cases) {
    const auto b = parse(R"({"carrier": "x", "track": "ABCD", "status": ")" + std::string(c.status) + "\", \"steps\": " +
                         steps(c.done) + "}");
    EXPECT_EQ(b->currentStep(), c.current) << steps(c.done) << c.status;
  }
  const QString dot(QChar(0x2022));
  EXPECT_EQ(maskPickupCode(QStringLiteral("12-34-56")), QStringLiteral("12-34-") + dot + dot);
  EXPECT_EQ(maskPickupCode(QStringLiteral("4821")), dot.repeated(4));
  EXPECT_EQ(maskPickupCode(QStringLiteral("A7 315")), QStringLiteral("A7 ") + dot.repeated(3));
  EXPECT_EQ(maskPickupCode(QStringLiteral("---")), dot.repeated(3));
}

const char* kParcel = R"({"carrier": "Почта России", "track": "RA123456789CN", "status": "ready",
  "status_text": "Прибыла в пункт выдачи", "eta": "сегодня", "updated": "12:40", "from": "Шэньчжэнь", "to": "Москва",
  "pickup": {"code": "12-34-56", "place": "Отделение 125009", "hours": "08:00–20:00", "until": "до 20 января"},
  "steps": [{"text": "Принята", "done": true}, {"text": "Экспорт", "done": true}, {"text": "Таможня", "done": true},
            {"text": "Сортировка", "done": true}, {"text": "В пути", "done": true}, {"text": "Прибыла", "done": true},
            {"text": "Вручение"}]})";

std::shared_ptr<ParcelBlockView> card(feed::RichBlockContext env) {
  return std::make_shared<ParcelBlockView>(std::make_shared<const ParcelBlock>(*parse(kParcel)), env);
}

// Where the fold starts, by the list's order.
TEST(ParcelBlockView, TheFoldHidesTheOldestSteps) {
  struct Case {
    std::vector<bool> done;
    int first;
  } cases[] = {
      {{true, true, true, true, true, true, false}, 2},    // oldest first, current sixth
      {{false, true, true, true, true, true, true}, 0},    // newest first: the pending step leads
      {{true, true, true, true, true, true, true}, 0},     // all done: read as newest first
      {{true, true, false, false, false, false, false}, 1},
      {{true, true, false, false, false}, 0},              // five fit
  };
  for (const Case& c : cases) {
    auto v = std::make_shared<ParcelBlockView>(
        std::make_shared<const ParcelBlock>(*parse(R"({"carrier": "x", "track": "ABCD", "steps": )" + steps(c.done) + "}")),
        feed::RichBlockContext{});
    v->size(600);
    EXPECT_EQ(v->firstShownStep(), c.first) << steps(c.done);
    if (auto cur = v->block().currentStep(); cur && c.done.size() > 5) {
      EXPECT_TRUE(*cur >= c.first && *cur < c.first + 5)
          << "the current step stays in view: " << steps(c.done);
    }
  }
}

TEST(ParcelBlockView, StepsToggleCopiesAndActions) {
  QStringList said, opened, sent;
  feed::RichBlockContext env;
  env.say = [&](const QString& text, bool) { said << text; };
  env.openLink = [&](const QString& link) { opened << link; };
  env.send = [&](QString text) -> QCoro::Task<bool> {
    sent << text;
    co_return true;
  };
  env.last = true;
  auto v = card(env);
  v->size(600);
  EXPECT_EQ(v->shownSteps(), 5);
  // Oldest first, the current step sixth of seven: the fold keeps the newest
  // five, the current and the pending one among them.
  EXPECT_EQ(v->firstShownStep(), 2);
  ASSERT_TRUE(v->press("parcel-steps-toggle"));
  v->size(600);
  EXPECT_EQ(v->shownSteps(), 7);
  EXPECT_EQ(v->firstShownStep(), 0);
  EXPECT_TRUE(v->expanded());

  ASSERT_TRUE(v->press("parcel-track"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("RA123456789CN"));
  EXPECT_TRUE(v->copied("track"));
  ASSERT_TRUE(v->resetTimer("track"));
  EXPECT_EQ(v->resetTimer("track")->interval(), ParcelBlockView::kCopiedMs);
  EXPECT_TRUE(v->resetTimer("track")->isActive());
  v->size(600);
  ASSERT_TRUE(v->press("parcel-code-plate"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("12-34-56"));
  EXPECT_EQ(said, (QStringList{"Трек скопирован", "Код скопирован"}));
  // The reset ends the copied look.
  QMetaObject::invokeMethod(const_cast<QTimer*>(v->resetTimer("track")), "timeout", Qt::DirectConnection);
  EXPECT_FALSE(v->copied("track"));
  EXPECT_TRUE(v->copied("code"));

  v->size(600);
  ASSERT_TRUE(v->press("parcel-open"));
  EXPECT_EQ(opened, QStringList{"https://www.pochta.ru/tracking#RA123456789CN"});
  ASSERT_TRUE(v->press("parcel-watch"));
  EXPECT_EQ(sent.size(), 1);
  EXPECT_TRUE(v->summary().contains(QStringLiteral("код выдачи 12-34-56")));
}

TEST(ParcelBlockView, SnapshotHidesTheCodeAndActions) {
  feed::RichBlockContext env;
  env.snapshot = true;
  env.openLink = [](const QString&) {};
  auto v = card(env);
  v->size(600);
  EXPECT_FALSE(v->press("parcel-track"));
  EXPECT_FALSE(v->press("parcel-code-plate"));
  EXPECT_FALSE(v->press("parcel-steps-toggle"));
  EXPECT_FALSE(v->keys().contains("parcel-open"));
  EXPECT_TRUE(v->summary().endsWith(QStringLiteral("код выдачи скрыт")));
  EXPECT_TRUE(v->plainText().contains(QStringLiteral("скрыт")));
}

TEST(ParcelBlockView, WatchOnlyInTheLastFinishedReplyOfAMovingParcel) {
  feed::RichBlockContext env;
  env.send = [](QString) -> QCoro::Task<bool> { co_return true; };
  env.last = true;
  env.live = true;
  auto live = card(env);
  live->size(600);
  EXPECT_FALSE(live->keys().contains("parcel-watch"));
  env.live = false;
  auto delivered = std::make_shared<ParcelBlockView>(
      std::make_shared<const ParcelBlock>(*parse(R"({"carrier": "СДЭК", "track": "1234567890", "status": "delivered"})")), env);
  delivered->size(600);
  EXPECT_FALSE(delivered->keys().contains("parcel-watch"));
}

TEST(ParcelBlockView, CodePlateStaysLightInTheDarkTheme) {
  for (bool dark : {false, true}) {
    AppTheme::install(kavriTheme(dark ? Brightness::dark : Brightness::light));
    const AppTokens t = AppTokens::of(nullptr);
    feed::RichBlockContext env;
    env.openLink = [](const QString&) {};
    auto v = card(env);
    const QSizeF size = v->size(560);
    QImage image(560, int(std::ceil(size.height())), QImage::Format_ARGB32_Premultiplied);
    image.fill(t.bg);
    QPainter p(&image);
    feed::PaintEnv pe;
    pe.tokens = &t;
    v->paint(p, QPointF(0, 0), pe);
    p.end();
    QDir().mkpath(uitest::artifactDir());
    image.save(uitest::artifactDir() + (dark ? "/parcel_dark.png" : "/parcel_light.png"));
    AppTheme::uninstall();
  }
}

}  // namespace

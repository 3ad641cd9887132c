// Typing 200 characters into a reply's form while the feed holds 100 other
// stateful blocks (checklists, each built again on every notice of the block
// state store, which every keystroke's draft sends), against a bare text
// field; per keystroke with its repaint, in one run.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>

#include "api/api.h"
#include "api/rich_state_api.h"
#include "bench_report.h"
#include "forms/checklist_view.h"
#include "forms/form_view.h"
#include "markdown/md_build.h"
#include "platform/secrets.h"
#include "reply/markdown_cache.h"
#include "ui/kit/field.h"
#include "ui/tokens/app_tokens.h"

namespace {

constexpr int kChars = 200;
constexpr int kOthers = 100;

void typeOne(QWidget* input, QChar c) {
  QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
  QApplication::sendEvent(input, &press);
  QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
  QApplication::sendEvent(input, &release);
}

// The feed's part that matters here: the blocks one under another, painted
// and given their widgets on every change.
class Column : public QWidget {
 public:
  explicit Column(std::vector<feed::BlockPtr> blocks) : _blocks(std::move(blocks)) {
    for (auto& b : _blocks) b->changed = [this](bool) { _dirty = true; };
    resize(760, 900);
    relayout();
  }
  void relayout() {
    qreal y = 0;
    for (auto& b : _blocks) {
      const QSizeF s = b->size(720);
      const QRectF r(20, y - _scroll, s.width(), s.height());
      b->place(this, r.intersects(QRectF(rect())) ? std::optional<QRectF>(r) : std::nullopt);
      y += s.height();
    }
    _dirty = false;
  }
  void tick() {
    if (_dirty) relayout();
    repaint();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), AppTokens::light().bg);
    feed::PaintEnv env;
    env.tokens = &AppTokens::light();
    qreal y = 0;
    for (auto& b : _blocks) {
      const qreal h = b->lastSize().height();
      if (y + h >= 0 && y <= height()) b->paint(p, QPointF(20, y), env);
      y += h;
    }
  }

 private:
  std::vector<feed::BlockPtr> _blocks;
  qreal _scroll = 0;
  bool _dirty = false;
};

const char* kForm = R"({"title":"Анкета","fields":[{"id":"wishes","type":"text","label":"Пожелания","maxlen":500},
  {"id":"people","type":"number","label":"Сколько человек","step":1},{"id":"kids","type":"toggle","label":"С детьми"}]})";

void BM_TypeIntoFormAmongBlocks(benchmark::State& state) {
  auto api = std::make_shared<Api>(QStringLiteral("https://127.0.0.1:9"), platform::Secrets::inMemory());
  RichStateApi::of(api).debounce = std::chrono::hours(1);  // nothing written while typing
  feed::RichBlockContext env;
  env.api = api;
  env.threadId = QStringLiteral("c-bench");
  env.messageId = QStringLiteral("m-form");
  env.turnId = QStringLiteral("t-form");
  env.last = true;
  env.send = [](QString) -> QCoro::Task<bool> { co_return true; };
  std::vector<feed::BlockPtr> blocks;
  auto form = std::static_pointer_cast<forms::FormBlockView>(forms::buildFormBlock({}, env, QString::fromUtf8(kForm)));
  // Each rich block sits in its repaint boundary, as in the feed.
  blocks.push_back(std::make_shared<rich::RepaintBoundary>(form));
  for (int i = 0; i < kOthers; ++i) {
    feed::RichBlockContext other;
    other.api = api;  // listens to the store, stores nothing
    other.turnId = QStringLiteral("t-%1").arg(i);
    const QString body = QStringLiteral(R"({"title":"Список %1","items":["Паспорт","Билеты","Зарядка %1"],"done":[0]})").arg(i);
    blocks.push_back(std::make_shared<rich::RepaintBoundary>(forms::buildChecklistBlock({}, other, body)));
  }
  Column column(blocks);
  column.show();
  QWidget* input = form->field(QStringLiteral("wishes"))->input();
  input->setFocus();
  for (auto _ : state) {
    state.PauseTiming();
    form->field(QStringLiteral("wishes"))->setText(QString());
    column.tick();
    state.ResumeTiming();
    for (int i = 0; i < kChars; ++i) {
      typeOne(input, QChar(u'а' + i % 32));
      column.tick();
    }
    if (form->values().at(QStringLiteral("wishes")).get<std::string>().size() != 2 * kChars)
      state.SkipWithError("the form did not take the keys");
  }
  state.SetItemsProcessed(state.iterations() * kChars);
}
BENCHMARK(BM_TypeIntoFormAmongBlocks)->Unit(benchmark::kMillisecond);

void BM_TypeIntoBareField(benchmark::State& state) {
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  auto* field = new AppTextField(AppTextField::Options{}, &window);
  column->addWidget(field);
  window.resize(760, 900);
  window.show();
  QWidget* input = field->input();
  input->setFocus();
  for (auto _ : state) {
    state.PauseTiming();
    field->setText(QString());
    window.repaint();
    state.ResumeTiming();
    for (int i = 0; i < kChars; ++i) {
      typeOne(input, QChar(u'а' + i % 32));
      window.repaint();
    }
    if (field->text().size() != kChars) state.SkipWithError("the field did not take the keys");
  }
  state.SetItemsProcessed(state.iterations() * kChars);
}
BENCHMARK(BM_TypeIntoBareField)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // In turns, each side's fastest: the machine's noise only slows a turn.
  return runInTurnsAndReport(argc, argv, 7, [](const KeepingReporter& seen) {
    const double form = seen.fastest("BM_TypeIntoFormAmongBlocks").realTime;
    const double bare = seen.fastest("BM_TypeIntoBareField").realTime;
    std::printf("%d characters typed with a repaint each: into the form among %d stateful blocks %.2f ms, "
                "into a bare field %.2f ms\n",
                kChars, kOthers, form, bare);
    reportRatio("form-typing/bare-field", form, bare, Want::AtMost, 2.0);
  });
}

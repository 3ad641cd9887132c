// 2,000 typed characters at the end of a 20,000-character draft: into the
// composer of a chat screen showing 200 messages, and into a bare
// QPlainTextEdit with the same font, size, wrapping and text, each in its own
// 1200 x 800 window. Every key press is sent to the field and followed by the
// event processing a real keystroke gets (layout, update requests, paint).
// The time per keystroke of the composer against the bare field's.

#include <benchmark/benchmark.h>

#include "bench_report.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <cstdio>
#include <memory>

#include "api/api.h"
#include "platform/secrets.h"
#include "state/app_state.h"
#include "chat/chat_state.h"
#include "chat/composer_box.h"
#include "chat/chat_test_hooks.h"
#include "ui/theme/app_theme.h"
#include "app_state_peer.h"
#include "chat_state_peer.h"

namespace {

constexpr int kMessages = 200;
constexpr int kDraftChars = 20'000;
constexpr int kKeystrokes = 2'000;
constexpr double kTarget = 2;

// Paragraphs of ordinary prose, cut to exactly kDraftChars.
QString makeDraft() {
  const QString sentences[] = {
      QStringLiteral("Нужно переписать вступление, чтобы оно короче объясняло, зачем вообще этот отчёт."),
      QStringLiteral("Во втором разделе цифры за март расходятся с таблицей в приложении."),
      QStringLiteral("Let me know whether the totals in the summary should include the pilot stores."),
      QStringLiteral("Проверь, пожалуйста, формулировки в выводах: там слишком много оговорок."),
      QStringLiteral("Если останется время, добавь график по неделям и короткий комментарий к нему."),
  };
  QString draft;
  int n = 0;
  while (draft.size() < kDraftChars) {
    draft += sentences[n % 5];
    ++n;
    draft += n % 9 == 0 ? QStringLiteral("\n\n") : QStringLiteral(" ");
  }
  draft.truncate(kDraftChars);
  return draft;
}

// What is typed: a sentence's characters, over and over.
const QString& typed() {
  static const QString text = QStringLiteral("Ещё одна мысль, которую стоит дописать в конце. ");
  return text;
}

QKeyEvent keyFor(QChar c) {
  const int key = c == QLatin1Char(' ') ? int(Qt::Key_Space) : int(c.toUpper().unicode());
  return QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
}

void putCaretAtEnd(QPlainTextEdit* field) {
  QTextCursor cursor = field->textCursor();
  cursor.movePosition(QTextCursor::End);
  field->setTextCursor(cursor);
}

// One keystroke as the event loop would deliver it, then its posted work.
void press(QWidget* field, QChar c) {
  QKeyEvent event = keyFor(c);
  QApplication::sendEvent(field, &event);
  QCoreApplication::processEvents();
}

struct ChatScene {
  std::shared_ptr<Api> api = std::make_shared<Api>(QStringLiteral("https://127.0.0.1:9"), platform::Secrets::inMemory());
  AppState state{api};
  QWidget window;
  ChatState* screen = nullptr;
  QString draft = makeDraft();

  ChatScene() {
    AppStatePeer::keepNothing(state);
    state.currentThread = Json{{"id", "c1"}, {"title", "Длинный черновик"}};
    Json messages = Json::array();
    for (int i = 0; i < kMessages; ++i) {
      char at[40];
      std::snprintf(at, sizeof at, "2026-01-%02dT%02d:%02d:00Z", 1 + i / 60, (i / 10) % 24, i % 60);
      std::string id = "m";
      id += std::to_string(i);
      messages.push_back(Json{{"id", id},
                              {"role", i % 2 ? "assistant" : "user"},
                              {"text", "Сообщение номер " + std::to_string(i) + " с текстом на строку-другую"},
                              {"created_at", at}});
    }
    state.messages = std::move(messages);
    state.drafts.put(Drafts::keyFor(state.currentThreadId(), state.projectId()), draft);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    Chat view;
    view.state = &state;
    screen = new ChatState(std::move(view), chattest::testHooks(), &window);
    layout->addWidget(screen);
    window.resize(1200, 800);
    window.show();
    QCoreApplication::processEvents();
    screen->build();
    QCoreApplication::processEvents();
  }

  ComposerField* field() const { return ChatStatePeer::_input(*screen); }
};

ChatScene& chatScene() {
  static ChatScene* s = new ChatScene;
  return *s;
}

// A plain field configured like the composer's: what Qt itself costs per key.
struct BareScene {
  QWidget window;
  QPlainTextEdit* field = nullptr;

  explicit BareScene(const QPlainTextEdit& like, const QString& text) {
    field = new QPlainTextEdit(&window);
    field->setFrameShape(like.frameShape());
    field->setLineWrapMode(like.lineWrapMode());
    field->setWordWrapMode(like.wordWrapMode());
    field->setHorizontalScrollBarPolicy(like.horizontalScrollBarPolicy());
    field->setVerticalScrollBarPolicy(like.verticalScrollBarPolicy());
    field->document()->setDocumentMargin(like.document()->documentMargin());
    field->setFont(like.font());
    field->setGeometry(QRect(like.mapTo(like.window(), QPoint(0, 0)), like.size()));
    field->setPlainText(text);
    putCaretAtEnd(field);
    window.resize(1200, 800);
    window.show();
    QCoreApplication::processEvents();
  }
};

BareScene& bareScene() {
  static BareScene* s = [] {
    ChatScene& chat = chatScene();
    return new BareScene(*chat.field(), chat.draft);
  }();
  return *s;
}

// Types kKeystrokes characters per iteration; the draft is put back between.
void typeInto(benchmark::State& st, QWidget& window, QPlainTextEdit* field, const QString& draft) {
  QApplication::setActiveWindow(&window);
  field->setFocus(Qt::OtherFocusReason);
  auto reset = [&] {
    field->setPlainText(draft);
    putCaretAtEnd(field);
    QCoreApplication::processEvents();
  };
  reset();
  const QString& keys = typed();
  bool typedAll = true;
  for (auto _ : st) {
    for (int i = 0; i < kKeystrokes; ++i) press(field, keys[i % keys.size()]);
    st.PauseTiming();
    typedAll = typedAll && field->document()->characterCount() - 1 == draft.size() + kKeystrokes;
    reset();
    st.ResumeTiming();
  }
  st.SetItemsProcessed(st.iterations() * kKeystrokes);
  if (!typedAll) st.SkipWithError("the field did not take every keystroke");
}

void BM_ComposerKeystrokes(benchmark::State& st) {
  ChatScene& s = chatScene();
  if (!s.field() || s.field()->toPlainText() != s.draft) {
    st.SkipWithError("the composer does not hold the draft");
    return;
  }
  if (!s.screen->feedList() || s.screen->feedList()->entries.size() < std::size_t(kMessages)) {
    st.SkipWithError("the chat does not show its messages");
    return;
  }
  const int builds = s.screen->buildCount();
  typeInto(st, s.window, s.field(), s.draft);
  st.counters["builds"] = s.screen->buildCount() - builds;
}

void BM_BareFieldKeystrokes(benchmark::State& st) {
  BareScene& s = bareScene();
  typeInto(st, s.window, s.field, chatScene().draft);
}

BENCHMARK(BM_ComposerKeystrokes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareFieldKeystrokes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  AppTheme::install(kavriTheme(Brightness::light));
  return runAndReport(argc, argv, [](const KeepingReporter& reporter) {
    const auto composer = reporter.of("BM_ComposerKeystrokes");
    const auto bare = reporter.of("BM_BareFieldKeystrokes");
    // realTime is per iteration of kKeystrokes keys, in milliseconds.
    const double composerUs = composer.realTime * 1e3 / kKeystrokes;
    const double bareUs = bare.realTime * 1e3 / kKeystrokes;
    std::printf("per keystroke: composer %.1f us, bare field %.1f us\n", composerUs, bareUs);
    reportRatio("composer-keystroke/bare-field", composerUs, bareUs, Want::AtMost, kTarget);
  });
}

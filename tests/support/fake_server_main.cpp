// The local server: the fake server over TLS with its own authority, seeded
// with a believable account, for trying the app by hand (scripts/run starts
// it).
//
//   velmora-fake-server [--ca FILE] [--parent PID] [--log FILE] [--many-chats N] [--paged]
//                       [--pause-file FILE] [--agent-link [--agent-program FILE]]
//
// It writes the authority's certificate to FILE (default
// $TMPDIR/velmora-fake-ca.pem), prints its address and then "CA: FILE", and
// runs until SIGTERM, SIGINT or SIGHUP, or until the process PID (its
// parent) ends. With --log it appends a line per request to FILE: the
// local time, the method and the target. --many-chats N adds N chats to the
// account (at most 100000), --paged has the app read its chat lists page by
// page; the variables VELMORA_FAKE_MANY_CHATS=N and VELMORA_FAKE_PAGED=1 do
// the same (scripts/run hands its environment on).
//
// Paused, the server drops every request unanswered (it closes the
// connection), so the app sees its link down; it prints "paused" and
// "resumed". SIGUSR1 switches the pause on and off; with --pause-file it is
// also paused while FILE exists (looked at five times a second).
//
// Each line on standard input becomes a notice of the signed-in user's feed:
// a JSON object as it stands, any other text as a "test" notice with that
// text as its body. It prints "notice SEQ KIND" for each. The line
// "/status CODE" answers every notices call with that status from then on
// ("/status 200" ends it), to watch the app back off. "/call NUMBER" begins
// a phone call of the SIP account, "/call end" ends it. The line "/reply"
// starts a reply of about 10 s in the chat "c1" (made when missing, shared
// with one other member): a running turn whose stream writes the text piece
// by piece (its link drops once halfway), stored as the chat's answer when
// it ends; the chat's live stream tells an open c1 when it starts and ends.
//
// With --agent-link it also serves the device link of the agent program
// (its own port, its authority's certificate added to the --ca file) and
// prints "Device link: URL token TOKEN" after its address: an agent
// installed with that server and token enrols, and its hello ("agent
// hello: ...") and answers ("agent answer: ...") are printed and logged.
// Terminals run bash in a throwaway folder; "/terminal drop" drops their
// links (the app reconnects to the same shell). "/telegram start" presses
// Start in anna's waiting Telegram bot. This computer, once
// registered in the app, links on "/v1/devices/connect": its hello is
// printed; "/device" shows the link, "/device OP FOLDER [PATH] [JSON]" sends
// a request (for example /device search work . {"pattern":"TODO"}) and
// prints the answer, "/device revoke" closes the link with 4403.
// The line "/roadmap ID TEXT" changes that project's roadmap as another
// client would ("\\n" in TEXT breaks the line).
// The line "/media-edit CHAT JSON" changes that chat's media workspace as
// another device would, for example
// /media-edit c1 {"profiles":{"image":{"options":{"aspect":"3:2"}}}}.
// "/media-hold quote" (or submit) holds that chat's next media request before
// it is handled, "/media-release quote" lets it go, and "/media-state" prints
// the job posts per submission, the quotes and what is held, as JSON.
// The line "/approve" adds a waiting approval of the assistant (its chat
// "Помощник" is seeded with tasks, tables, pictures and service messages).
// The line "/agent {JSON}" sends the linked agent that request, for
// example /agent {"id":"r1","op":"list","folder":"work","path":"."}; the
// line "/agent-update" publishes the next build of --agent-program beside
// the link, signed by a key of the run ("Agent release key: ID:HEX" after
// the device link line, for VELMORA_DEV_RELEASE_KEY), and sends the agent
// its update request. "/agent-grants a,b,c [ask]" sends it signed grants
// and "/agent-wizard ACTION [a,b]" a wizard message; its status messages
// are printed as "agent status: {JSON}".
// VELMORA_FAKE_AGENT_TOKEN replaces the token it takes. A machine added by
// hand in the app links there too, with its one-time token, through the
// install script on "/v1/machine-agent/install.sh"; --agent-program names
// the agent program that script downloads. A linked agent's machine is
// online in the machine list under its name.
//
// Messages the app sends are taken as the real server takes them (new
// chats, the queue, files, voice, chat options, hidden and edited
// messages), and each posted or edited message, regeneration and retry gets
// a streamed answer that is stored in its chat when it ends (FakeReplies).
// A message holding "медленно" is answered over about 20 s, so it can be
// stopped or steered. VELMORA_FAKE_REPLY_PACE scales the pauses of every
// reply (1 as written, 0 none); "hold" keeps each reply at its start. The
// seeded chat "Большая переписка" holds 10,000 messages; one picture in it
// fails to download. In "Разметка в ответах" a message holding "длинный
// ответ" is answered with about 20,000 characters of markdown in pieces of
// 20 to 40. In "Ссылки в ответах" the reply's link gets a preview card with
// a picture. "Таблицы в ответах" holds tables that fit, scroll and turn
// into cards, and a long reply with contents. In "Источники в ответе" the
// reply's numbered links and its turn's fetched pages make a sources row.
// "Агент за работой" holds a finished agent turn whose work log lists its
// commands and file edits; a message holding «агент» gets a reply that walks
// through the agent's phases and a running command. The mirror chats of paired servers show AI with own models,
// people only, a suspended link and a host whose sponsor budget is spent.
// The media studio offers photo, video and sound modes with their models'
// capabilities, the user's media settings and subscriptions; its dialog
// messages and lyrics requests get a short stored reply, and prompts are
// improved. Each chat keeps a media workspace with its revision; two done
// picture jobs (one without previews) and a running video serve their files
// ranged.

#include <errno.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QDateTime>
#include <QProcess>
#include <QSocketNotifier>
#include <QTime>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "api/device_proof.h"
#include "fake_auth.h"
#include "fake_actions.h"
#include "fake_attachments.h"
#include "fake_federation.h"
#include "fake_files.h"
#include "fake_files_view.h"
#include "fake_billing.h"
#include "fake_routers.h"
#include "fake_phone.h"
#include "fake_limits.h"
#include "fake_link_preview.h"
#include "fake_media.h"
#include "fake_media_accounts.h"
#include "fake_media_lines.h"
#include "fake_seed_cards.h"
#include "fake_seed_sources.h"
#include "fake_steps.h"
#include "fake_seed_forms.h"
#include "fake_seed_tasks.h"
#include "fake_tasks.h"
#include "fake_tts.h"
#include "fake_agentask.h"
#include "fake_consilium.h"
#include "fake_browser_pages.h"
#include "fake_machines_admin.h"
#include "fake_releases.h"
#include "fake_machines_install.h"
#include "fake_agent_script.h"
#include "fake_maps.h"
#include "fake_seed_tables.h"
#include "fake_seed_charts.h"
#include "fake_widgets.h"
#include "fake_pins.h"
#include "fake_catalogue.h"
#include "fake_codehost.h"
#include "fake_seed_magic.h"
#include "fake_seed_figures.h"
#include "fake_seed_worklog.h"
#include "fake_messages.h"
#include "fake_bookmarks.h"
#include "fake_rich_table.h"
#include "fake_gsheet.h"
#include "fake_rich.h"
#include "fake_options.h"
#include "fake_tools.h"
#include "fake_integrations.h"
#include "fake_browser_routes.h"
#include "fake_admin.h"
#include "fake_admin_usage.h"
#include "fake_releases.h"
#include "fake_sending.h"
#include "fake_speech.h"
#include "fake_voice.h"
#include "fake_changes.h"
#include "fake_assistant.h"
#include "fake_assistant_journal.h"
#include "fake_assistant_memory.h"
#include "fake_assistant_trust.h"
#include "fake_home.h"
#include "fake_menus.h"
#include "fake_chat_actions.h"
#include "fake_projects.h"
#include "fake_replies.h"
#include "fake_chats.h"
#include "fake_bridge.h"
#include "fake_device_link.h"
#include "fake_models.h"
#include "fake_provider_login.h"
#include <set>
#include "fake_notices.h"
#include "fake_overview.h"
#include "fake_project_pages.h"
#include "fake_seed.h"
#include "fake_fed_sharing.h"
#include "fake_seed_markdown.h"
#include "fake_shares.h"
#include "fake_server.h"
#include "fake_turns.h"
#include "fake_vault.h"
#include "fake_clock_geo.h"
#include "fake_live_keys.h"
#include "fake_settings.h"
#include "fake_live.h"
#include "fake_terminal.h"

namespace {

int signalPipe[2] = {-1, -1};

// 'q' asks to quit, 'p' switches the pause.
void onSignal(int sig) {
  const char c = sig == SIGUSR1 ? 'p' : 'q';
  [[maybe_unused]] auto n = ::write(signalPipe[1], &c, 1);
}

int usage(const char* why) {
  std::fprintf(stderr,
               "velmora-fake-server: %s\n"
               "usage: velmora-fake-server [--ca FILE] [--parent PID] [--log FILE] [--many-chats N] [--paged]\n"
               "                           [--pause-file FILE] [--agent-link [--agent-program FILE]]\n",
               why);
  return 2;
}

// A count of 0 to 100000; none otherwise.
std::optional<int> chatCount(std::string_view text) {
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  const int n = std::stoi(std::string(text));
  if (n > 100000) return std::nullopt;
  return n;
}

std::string defaultCaPath() {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/velmora-fake-ca.pem";
}

// One line of standard input as a notice.
nlohmann::ordered_json noticeOf(const std::string& line) {
  auto value = nlohmann::ordered_json::parse(line, nullptr, false);
  if (!value.is_discarded() && value.is_object()) return value;
  return {{"kind", "test"}, {"title", "Проверка уведомлений"}, {"body", line}};
}

// Feeds the lines of standard input to the notices; stops reading at its end.
class StdinNotices {
 public:
  StdinNotices(vtest::FakeNotices& notices, vtest::FakeChats& chats, vtest::FakeTurns& turns,
               vtest::FakeShares& shares, vtest::FakeDeviceLink* link)
      : _notices(notices), _chats(chats), _turns(turns), _shares(shares), _link(link) {
    _reader = new QSocketNotifier(0, QSocketNotifier::Read);
    QObject::connect(_reader, &QSocketNotifier::activated, [this] { read(); });
  }
  ~StdinNotices() { delete _reader; }
  // Other commands of standard input; true when the line was one.
  std::function<bool(const std::string& line)> more;

 private:
  // One read per wake-up: the input is readable, so it does not block (and
  // standard input, perhaps a terminal shared with others, stays blocking).
  void read() {
    char buf[4096];
    const ssize_t n = ::read(0, buf, sizeof buf);
    if (n > 0) {
      _pending.append(buf, std::size_t(n));
    } else if (n == 0 || errno != EINTR) {
      _reader->setEnabled(false);  // end of input: the server goes on
      if (!_pending.empty()) _pending += '\n';
    }
    for (auto end = _pending.find('\n'); end != std::string::npos; end = _pending.find('\n')) {
      std::string line = _pending.substr(0, end);
      _pending.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.find_first_not_of(" \t") == std::string::npos) continue;
      if (line.rfind("/status ", 0) == 0) {
        const int code = std::atoi(line.c_str() + 8);
        if (code < 100 || code > 599) {
          std::printf("status: a code from 100 to 599, not '%s'\n", line.c_str() + 8);
        } else {
          _notices.status = code == 200 ? 0 : code;
          std::printf("notices answer %d\n", code);
        }
        std::fflush(stdout);
        continue;
      }
      if (line == "/reply") {
        startReply();
        continue;
      }
      if (more && more(line)) continue;
      if (line.rfind("/agent", 0) == 0) {
        sendAgent(line.substr(6));
        continue;
      }
      auto notice = noticeOf(line);
      const long long seq = _notices.push(notice);
      const auto kind = notice.find("kind");
      const std::string kindText = kind == notice.end() || kind->is_null() ? "done"
                                   : kind->is_string()                     ? kind->get<std::string>()
                                                                           : kind->dump();
      std::printf("notice %lld %s\n", seq, kindText.c_str());
      std::fflush(stdout);
    }
  }

  // A running turn in "c1" that streams for about 10 s; its answer is stored
  // just before the stream's end, so the reload after it finds the reply.
  void startReply() {
    const std::string n = std::to_string(++_replies), turn = "c1-live" + n;
    const std::string now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
    const std::string text =
        "Это ответ, который пишется у вас на глазах: по слову за раз, почти десять секунд, чтобы было "
        "видно, как живая строка растёт.\n\nВторой абзац начинается с новой строки и переживает обрывы "
        "связи.\n\nВ конце ответ сменяется сохранённым ответом из истории чата.";
    vtest::FakeJson user{{"id", "c1-q" + n}, {"thread_id", "c1"}, {"role", "user"}, {"text", "Напиши ответ " + n},
                         {"created_at", now}};
    vtest::FakeJson record{{"id", turn}, {"user_message_id", "c1-q" + n}, {"status", "running"},
                           {"model", "auto"}, {"started_at", now}, {"created_at", now}};
    _chat.messages.push_back(user);
    _chat.messages.back()["seq"] = _chat.messages.size();
    _chat.turns.push_back(record);
    _chat.updatedAt = now;
    _chats.putChat("c1", _chat);
    vtest::FakeJson rows = _chats.threads();
    if (_chats.thread("c1").is_null())
      rows.push_back({{"id", "c1"}, {"title", "Живой ответ"}, {"updated_at", now}, {"share_count", 1}});
    _chats.setThreads(rows);
    _chats.updateThread("c1", [&](vtest::FakeJson& row) {
      row["running"] = true;
      row["updated_at"] = now;
    });

    std::vector<vtest::SseEvent> events{vtest::FakeTurns::event("started", {{"model", "m-fast"}})};
    const QStringList words = QString::fromStdString(text).split(u' ');
    const auto pause = std::chrono::milliseconds(9500 / std::max<qsizetype>(words.size(), 1));
    for (qsizetype i = 0; i < words.size(); ++i)
      events.push_back(vtest::FakeTurns::event(
          "delta", {{"text", (i ? " " : "") + words[i].toStdString()}}, pause));
    events.push_back(vtest::FakeTurns::event("end", {{"status", "completed"}}, std::chrono::milliseconds(500)));
    // The link drops halfway; the next connection replays what was said at
    // once and goes on at the same pace.
    const std::size_t half = events.size() / 2;
    std::vector<vtest::SseEvent> again = events;
    for (std::size_t i = 0; i < half; ++i) again[i].delayBefore = {};
    _turns.setRecord(turn, record);
    _turns.script(turn, {vtest::FakeTurns::cut(events, half), vtest::FakeTurns::play(again)});

    QTimer::singleShot(9600, [this, turn, n, text] {
      vtest::FakeJson answer{{"id", "c1-a" + n}, {"thread_id", "c1"}, {"role", "assistant"}, {"text", text},
                             {"turn_id", turn}, {"seq", _chat.messages.size() + 1}};
      _chat.messages.push_back(answer);
      for (auto& t : _chat.turns)
        if (t["id"] == turn) t["status"] = "completed", t["assistant_message_id"] = "c1-a" + n;
      const std::string now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
      _chat.updatedAt = now;
      _chats.putChat("c1", _chat);
      _chats.updateThread("c1", [&](vtest::FakeJson& row) {
        row["running"] = false;
        row["updated_at"] = now;
      });
      tellLive("turn_done");
    });
    tellLive("turn_started", {{"turn_id", turn}});
    std::printf("reply %s in c1\n", turn.c_str());
    std::fflush(stdout);
  }

  // A request for the linked agent.
  void sendAgent(const std::string& text) {
    const auto request = nlohmann::ordered_json::parse(text, nullptr, false);
    if (!_link) {
      std::printf("agent: no device link (start with --agent-link)\n");
    } else if (request.is_discarded() || !request.is_object()) {
      std::printf("agent: a request is a JSON object, like {\"id\":\"r1\",\"op\":\"list\"}\n");
    } else if (!_link->send(request)) {
      std::printf("agent: no agent is linked\n");
    } else {
      std::printf("agent request sent\n");
    }
    std::fflush(stdout);
  }

  // Only an open c1 hears it: a later one would get old news.
  void tellLive(const std::string& name, const vtest::FakeJson& data = nullptr) {
    if (_shares.open("c1") > 0) _shares.send("c1", name, data);
  }

  vtest::FakeNotices& _notices;
  vtest::FakeChats& _chats;
  vtest::FakeTurns& _turns;
  vtest::FakeShares& _shares;
  vtest::FakeDeviceLink* _link;
  vtest::FakeChat _chat;
  int _replies = 0;
  QSocketNotifier* _reader = nullptr;
  std::string _pending;
};

}  // namespace

int main(int argc, char** argv) {
  std::string caPath = defaultCaPath();
  long parent = 0;
  std::string logPath;
  std::string pausePath;
  bool agentLink = false;
  std::string agentProgram;
  vtest::DemoOptions demo;
  if (const char* many = std::getenv("VELMORA_FAKE_MANY_CHATS"); many && *many) {
    const auto n = chatCount(many);
    if (!n) return usage("VELMORA_FAKE_MANY_CHATS needs a count from 0 to 100000");
    demo.manyChats = *n;
  }
  if (const char* paged = std::getenv("VELMORA_FAKE_PAGED"); paged && std::string_view(paged) == "1")
    demo.paged = true;
  double replyPace = 1;
  bool holdReplies = false;
  if (const char* pace = std::getenv("VELMORA_FAKE_REPLY_PACE"); pace && *pace) {
    char* end = nullptr;
    replyPace = std::strtod(pace, &end);
    if (std::string_view(pace) == "hold")
      holdReplies = true, replyPace = 1;
    else if (*end || !(replyPace >= 0 && replyPace <= 100))
      return usage("VELMORA_FAKE_REPLY_PACE needs a scale from 0 to 100, or hold");
  }
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    std::string_view value;
    std::string_view name = arg;
    if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    } else if ((arg == "--ca" || arg == "--parent" || arg == "--log" || arg == "--many-chats" ||
                arg == "--pause-file" || arg == "--agent-program") &&
               i + 1 < argc) {
      value = argv[++i];
    }
    if (name == "--ca" && !value.empty()) {
      caPath = value;
    } else if (name == "--log" && !value.empty()) {
      logPath = value;
    } else if (name == "--pause-file" && !value.empty()) {
      pausePath = value;
    } else if (name == "--many-chats") {
      const auto n = chatCount(value);
      if (!n) return usage("--many-chats needs a count from 0 to 100000");
      demo.manyChats = *n;
    } else if (name == "--paged" && value.empty()) {
      demo.paged = true;
    } else if (name == "--agent-link" && value.empty()) {
      agentLink = true;
    } else if (name == "--agent-program" && !value.empty()) {
      agentProgram = value;
    } else if (name == "--parent" && !value.empty()) {
      char* end = nullptr;
      const std::string text(value);
      parent = std::strtol(text.c_str(), &end, 10);
      if (*end || parent <= 1) return usage("--parent needs a process id");
    } else {
      return usage(("unknown argument " + std::string(arg)).c_str());
    }
  }

  // Signals only write to a pipe; the loop reads it and quits.
  if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) sigaction(sig, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);  // whoever read the address may stop listening
  if (parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) return 0;  // it ended before we asked
  }

  // Fonts for the PDFs it writes; no window is ever shown. Programs it starts get the caller's platform.
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  if (platform.isEmpty()) qunsetenv("QT_QPA_PLATFORM");
  else qputenv("QT_QPA_PLATFORM", platform);
  // WebSockets (terminals, this computer's device link) on the same port.
  vtest::FakeServer server(vtest::ServerOptions{.tls = vtest::TlsOptions{"127.0.0.1"}, .webSockets = true});
  // Paused by SIGUSR1 (switched), or while the pause file exists.
  bool pausedBySignal = false;
  const auto syncPause = [&server, &pausedBySignal, pausePath] {
    const bool want = pausedBySignal || (!pausePath.empty() && ::access(pausePath.c_str(), F_OK) == 0);
    if (want == server.paused()) return;
    server.setPaused(want);
    std::printf("%s\n", want ? "paused" : "resumed");
    std::fflush(stdout);
  };
  QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
  QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&pausedBySignal, &syncPause] {
    char buf[64];
    bool quit = false;
    for (ssize_t n; (n = ::read(signalPipe[0], buf, sizeof buf)) > 0;)
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] == 'p')
          pausedBySignal = !pausedBySignal;
        else
          quit = true;
      }
    syncPause();
    if (quit) QCoreApplication::quit();
  });
  QTimer pauseWatch;
  if (!pausePath.empty()) {
    QObject::connect(&pauseWatch, &QTimer::timeout, &app, syncPause);
    pauseWatch.start(200);
    syncPause();
  }
  std::unique_ptr<vtest::FakeDeviceLink> link;
  std::string agentToken = "kv_local_agent_token_0001";
  if (const char* t = std::getenv("VELMORA_FAKE_AGENT_TOKEN"); t && *t) agentToken = t;
  if (agentLink) {
    link = std::make_unique<vtest::FakeDeviceLink>(vtest::TlsOptions{"127.0.0.1"});
    link->allowToken(agentToken);
  }
  {
    std::ofstream ca(caPath, std::ios::trunc);
    ca << server.caPem();
    if (link) ca << link->caPem().toStdString();
    if (!ca.flush()) {
      std::fprintf(stderr, "velmora-fake-server: cannot write %s\n", caPath.c_str());
      return 1;
    }
  }
  std::shared_ptr<std::FILE> log;
  if (!logPath.empty()) {
    log.reset(std::fopen(logPath.c_str(), "a"), [](std::FILE* f) {
      if (f) std::fclose(f);
    });
    if (!log) {
      std::fprintf(stderr, "velmora-fake-server: cannot write %s\n", logPath.c_str());
      return 1;
    }
    server.onRequest([log](const vtest::RecordedRequest& req) {
      const auto now = QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")).toStdString();
      std::fprintf(log.get(), "%s %s %s%s%s\n", now.c_str(), req.method.c_str(), req.path.c_str(),
                   req.query.empty() ? "" : "?", req.query.c_str());
      std::fflush(log.get());
    });
    server.onUnrouted([log](const vtest::RecordedRequest& req) {
      std::fprintf(log.get(), "  no route for %s %s: 404\n", req.method.c_str(), req.path.c_str());
      std::fflush(log.get());
    });
  }
  vtest::FakeAuth auth(server,
                       vtest::ProofLabels{DeviceProof::kRequestLabel, DeviceProof::kMediaLabel});
  vtest::FakeChats chats(server, auth);
  vtest::FakeChanges changes(server, auth, chats);
  vtest::FakeChatActions chatActions(server, auth, chats);
  vtest::FakeProjects projects(auth, chats);
  vtest::FakeOverview overview(server, auth);
  vtest::FakeModels models(server, auth);
  models.setManage(vtest::FakeModels::demoManage());
  models.setService(vtest::FakeModels::demoService(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count()));
  vtest::FakeActions actions(server, auth);
  vtest::FakeHome home(auth, chats);
  home.serveAssistant({{"enabled", true}, {"name", "Помощник"}, {"avatar", vtest::demoAvatarKind()}});
  vtest::FakeMenus menus(auth, chats);
  vtest::seedDemo(auth, chats, demo);
  // A model hidden in the settings leaves the composer's picker.
  models.onVisible = [&chats, all = vtest::demoModels(), hidden = std::make_shared<std::set<std::string>>()](
                         const std::string& id, const vtest::FakeJson& visible) {
    if (visible.is_boolean() && !visible.get<bool>())
      hidden->insert(id);
    else
      hidden->erase(id);
    vtest::FakeJson shown = all;
    vtest::FakeJson list = vtest::FakeJson::array();
    for (const auto& m : all["models"])
      if (!m.is_object() || !hidden->count(m.value("id", ""))) list.push_back(m);
    shown["models"] = list;
    chats.setModels(shown);
  };
  vtest::FakeLinkPreview linkPreviews(auth);
  vtest::seedDemoLinkPreviews(chats, linkPreviews);
  vtest::FakeRichTable richTables(auth);
  vtest::FakeGoogleSheet googleSheets(server, auth);
  vtest::FakeRich rich(auth);
  rich.chatsFrom([&chats](const std::string& message) {
    for (const auto& row : chats.threads()) {
      const std::string id = row.is_object() ? row.value("id", "") : "";
      for (const auto& m : chats.messagesOf(id))
        if (m.is_object() && m.value("id", "") == message) return id;
    }
    return std::string();
  });
  rich.copiesFrom([&chats](const std::string& id) {
    const vtest::FakeJson row = chats.thread(id);
    return vtest::FakeJson{{"title", row.is_object() ? row.value("title", id) : id}, {"messages", chats.messagesOf(id)}};
  });
  vtest::FakePins pins(auth, rich);
  vtest::FakeMemory memory(auth);
  vtest::seedDemoMemory(memory, "p-work");
  vtest::FakeVaultList vaultList(auth);
  vtest::seedDemoVault(vaultList);
  vtest::FakeCodeHost codeHost(auth, /*vault=*/false);
  vtest::seedDemoCodeHost(codeHost);
  vtest::FakeLinks links(server, auth);
  vtest::seedDemoLinks(links);
  links.setVault(&vaultList);
  vtest::FakeAdminServer adminServer(auth);
  vtest::seedDemoAdminServer(adminServer);
  vtest::FakeVersions versions(auth, chats);
  vtest::seedDemoForms(chats, rich);
  // Speech through espeak-ng; VELMORA_FAKE_TTS_FAIL=429 or 503 refuses every request,
  // VELMORA_FAKE_TTS_FORMAT=mp3 answers MP3 when a request names no format.
  if (const char* format = std::getenv("VELMORA_FAKE_TTS_FORMAT"); format && std::string(format) == "mp3")
    vtest::fakeSpeechFormat() = "mp3";
  vtest::fakeSpeechMaker() = [](const std::string& text, const std::string& voice) {
    return vtest::espeakWav(text, voice);
  };
  if (const char* fail = std::getenv("VELMORA_FAKE_TTS_FAIL"); fail && *fail)
    rich.failRoute(vtest::FakeRich::kSpeech, std::atoi(fail), std::atoi(fail) == 429 ? "too_many_requests" : "tts_unavailable");
  vtest::seedDemoTables(chats);
  vtest::seedDemoCharts(chats);
  vtest::serveWidgetLibs(server);
  vtest::seedDemoWidgets(chats, rich);
  vtest::seedDemoFigures(chats, linkPreviews);
  vtest::seedDemoSources(chats);
  vtest::FakeSteps stepOutputs(auth);
  vtest::seedDemoSteps(chats, stepOutputs);
  vtest::FakeAgentAsk agentAsk(auth);
  // A connection saved while adding a machine lands in the vault the install reads.
  agentAsk.vaultStore = [&vaultList](const vtest::RecordedRequest& r, const std::string& user) {
    return vaultList.save(r, user);
  };
  vtest::seedAgentAsk(chats, actions, agentAsk);
  vtest::seedDemoWorkLog(chats);
  vtest::FakeTasks taskSummaries(auth);
  vtest::seedDemoTasks(chats, taskSummaries);
  vtest::FakeConsilium consilium(auth);
  vtest::seedDemoConsilium(chats, consilium);
  vtest::FakeBrowserPages browserPages;
  vtest::seedDemoBrowserPages(chats, browserPages);
  // The composer's neighbours: tool lists and switches, the media studio.
  // (tools)
  vtest::FakeTools tools(auth, chats);
  vtest::seedDemoTools(tools);
  // After the tools: its catalogue route replaces theirs.
  vtest::FakeIntegrations integrations(server, auth);
  vtest::seedDemoIntegrations(integrations);
  integrations.setKeyCheck(
      [&vaultList](const std::string& user, const std::string& name) { return vaultList.taken(user, name); });
  // (admin)
  vtest::FakeAdmin admin(auth);
  vtest::seedDemoAdmin(admin, chats);
  vtest::FakeAdminUsage adminUsage(auth);
  vtest::seedDemoAdminUsage(adminUsage, admin);
  // VELMORA_FAKE_ADMIN_USAGE_DELAY_MS=N: the usage statistics answer N ms late.
  if (const char* late = std::getenv("VELMORA_FAKE_ADMIN_USAGE_DELAY_MS"))
    if (const int ms = std::atoi(late); ms > 0 && ms <= 60000)
      for (const char* route : {vtest::FakeAdminUsage::kOverview, vtest::FakeAdminUsage::kUser})
        adminUsage.setDelay(route, std::chrono::milliseconds(ms));
  // (media)
  vtest::FakeMedia media(auth, chats);
  media.seedDemoJobs();
  media.seedDemoRepeats();
  vtest::FakeMediaAccounts mediaAccounts(auth, media);
  mediaAccounts.seedDemo();
  overview.setBody(vtest::FakeOverview::fromRows(chats.threads()));
  vtest::FakeNotices notices(server, auth);
  vtest::askSmsCodeOnOpen(server, chats, actions, agentAsk, notices);
  vtest::FakeTurns turns(auth);
  vtest::FakeShares shares(server, &auth);
  shares.keepAlive = std::chrono::seconds(15);
  vtest::FakeSending sending(server, auth, chats);
  vtest::FakeAttachments attachments(server, auth);
  // VELMORA_FAKE_UPLOAD_CRAWL=MS: each upload request is answered after MS
  // (at most 10000), so the composer's upload rings can be watched.
  if (const char* crawl = std::getenv("VELMORA_FAKE_UPLOAD_CRAWL"); crawl && *crawl)
    attachments.crawl(std::chrono::milliseconds(std::clamp(std::atol(crawl), 0L, 10000L)));
  vtest::FakeOptions options(server, auth, chats);
  tools.followSwitches([&options](const std::string& chat) { return options.toolsOf(chat); });
  // The assistant's tool sources: its own chat's switches answer with the chat's tools.
  tools.setAssistantChat([&home] { return home.assistantThread(); });
  options.answerWith([&tools](const std::string& chat) { return tools.chatToolsFor(chat); });
  vtest::FakeBrowserRoutes browserRoutes(auth);
  browserRoutes.seedDemo();
  // VELMORA_FAKE_NO_ASSISTANT=routes,tools: a server without recorded routes
  // or without chat tools (404).
  if (const char* none = std::getenv("VELMORA_FAKE_NO_ASSISTANT"); none && *none) {
    const std::string off = none;
    if (off.find("routes") != std::string::npos)
      for (const char* r : {vtest::FakeBrowserRoutes::kRoutes, vtest::FakeBrowserRoutes::kDelete})
        browserRoutes.failRoute(r, 404, "not_found");
    if (off.find("tools") != std::string::npos) tools.failRoute(vtest::FakeTools::kChatTools, 404, "not_found");
  }
  vtest::FakeFederation federation(server, auth);
  vtest::seedDemoFederation(federation, sending);
  vtest::seedDemoFedGuests(federation);
  vtest::FakeFedSharing fedSharing(server, auth, chats);
  vtest::seedDemoFedSharing(fedSharing);
  vtest::FakeLimits limits(auth);
  vtest::seedDemoAttachments(limits);
  vtest::FakeMaps maps(auth);
  vtest::seedDemoPlaces(chats, limits);
  // The places reply's gallery comes through the picture proxy.
  for (const char* seed : {"velmora1", "velmora2", "velmora3"})
    linkPreviews.setImage(std::string("https://picsum.photos/seed/") + seed + "/600/400", vtest::demoPreviewPng(600, 400),
                          vtest::DemoPlacesChat::id);
  vtest::seedDemoRoutes(chats);
  maps.seedSpot("home", "Дом", "Тверская улица, 7", 55.7579, 37.6119);
  for (const char* photo : vtest::kDemoTripPhotos)
    linkPreviews.setImage(photo, vtest::demoPreviewPng(600, 400), vtest::DemoStatusesChat::id);
  linkPreviews.setImage(vtest::kDemoSlidesTeamPhoto, vtest::demoPreviewPng(800, 600), vtest::DemoMediaCardsChat::id);
  for (const char* photo : vtest::kShanghaiHotelPhotos)
    linkPreviews.setImage(photo, vtest::demoPreviewPng(600, 400), vtest::DemoRoutesChat::id);
  overview.setBody(vtest::FakeOverview::fromRows(chats.threads()));
  vtest::seedDemoLimits(limits);
  vtest::FakeBilling billing(auth, limits);
  vtest::seedDemoBilling(billing, limits);
  vtest::FakeRouters routers(auth, limits);
  vtest::seedDemoRouters(routers);
  // VELMORA_FAKE_NO_ROUTERS=orcarouter,daduda: a server that does not offer
  // those routers (GET /v1/<id> answers 404).
  if (const char* none = std::getenv("VELMORA_FAKE_NO_ROUTERS"); none && *none) {
    const std::string off = std::string(",") + none + ",";
    for (const char* id : {"featherless", "orcarouter", "openrouter", "daduda"})
      if (off.find(std::string(",") + id + ",") != std::string::npos)
        limits.failRoute(vtest::FakeLimits::routerRoute(id), 404, "not_found");
  }
  vtest::FakePhone sipPhone(auth);
  vtest::seedDemoPhone(sipPhone, "anna");
  // The administrator's sign-in to provider accounts; a completed one makes the provider available.
  vtest::FakeProviderLogin providerLogin(server, auth);
  vtest::seedDemoProviderLogin(providerLogin);
  providerLogin.onDone = [&models](const std::string& provider) { models.setProviderState(provider, "available"); };
  routers.lowChanged = [&billing](const std::string& id, double low) {
    vtest::FakeJson answer = billing.answer();
    if (answer.contains("cards") && answer["cards"].is_array())
      for (vtest::FakeJson& card : answer["cards"])
        if (card.value("provider", std::string()) == id && card.contains("balance") && card["balance"].is_object())
          card["balance"]["low_usd"] = low;
    billing.setAnswer(std::move(answer));
  };
  // VELMORA_FAKE_NO_BILLING=1: a server without /v1/billing (its limits only).
  if (const char* none = std::getenv("VELMORA_FAKE_NO_BILLING"); none && *none == '1')
    limits.failRoute(vtest::FakeLimits::kBilling, 404, "not_found");
  vtest::seedDemoMagic(chats, limits, versions, pins);
  vtest::seedDemoMediaPodcast(chats, limits);
  limits.findAttachments([&attachments](const std::string& id) { return attachments.bytesOf(id); });
  sending.findAttachments([&attachments](const std::string& id) { return attachments.recordOf(id); });
  vtest::FakeMessages messages(auth, chats);
  vtest::FakeBookmarks bookmarks(auth, chats);
  vtest::seedDemoBookmarks(bookmarks);
  vtest::FakeSpeech speech(auth);
  vtest::seedDemoTranscripts(speech);
  vtest::FakeFileArea files(auth);
  files.sharedWork = true;
  // A cited attachment opens in the viewer as it downloads from its chip.
  vtest::viewAttachmentsOf(files, limits);
  // The shared folder of chats outside projects, and the work project's folder.
  files.put({"general", "", "work"}, "Список покупок.txt", "Молоко\nХлеб\nЯблоки\n");
  vtest::putDemoSlidePictures(files);
  // The file the revision of «Рецепты и медиа» names.
  files.put({"general", "", "work"}, "docs/letter.md",
            "Добрый день, Ирина Сергеевна!\n\nЯ переезжаю и освобожу квартиру в четверг, 13 марта, в 11:00. "
            "Когда вам удобно посмотреть квартиру?\n\nС уважением,\nАнна\n");
  files.put({"general", "", "work"}, "Поездки/Казань — маршрут.md",
            "# Казань\n\n- Кремль\n- Кул-Шариф\n- Баумана\n");
  files.put({"general", "", "work"}, "Поездки/билеты.pdf", std::string(48'000, 'p'));
  files.put({"p-work", "", "work"}, "Отчёты/отчёт-Q3.csv", "месяц;выручка\nиюль;120\nавгуст;150\n");
  files.put({"p-work", "", "work"}, "Шаблоны/письмо.docx", std::string(23'500, 'd'));
  vtest::FakeArtifacts artifacts(auth);
  vtest::seedDemoFiles(chats, files, artifacts, limits);
  vtest::FakeReleases releases(server, &auth);  // no newer build is offered
  vtest::FakeMachinesAdmin machinesAdmin(server, auth, chats);
  vtest::seedDemoMachinesAdmin(machinesAdmin);
  vtest::FakeMachineInstalls machineInstalls(auth, vaultList, machinesAdmin);
  vtest::seedDemoMachineInstalls(machineInstalls, vaultList);
  vtest::FakeVault vault(auth);                 // reveals with anna's password
  vault.put("v-wifi", "kvartira-5G-2024");
  // Sessions, agents, sign-in history, two-factor codes, passkeys and notice settings;
  // after the vault, whose passkey step-up routes it takes over.
  vtest::FakeSettings accountSettings(auth, chats);
  accountSettings.seedDemo();
  // «Проверить уведомление» gets its notice through the feed, as from a real server.
  accountSettings.onTestNotice([&notices] {
    notices.push({{"kind", "test"}, {"title", "Проверка уведомлений"}, {"body", "Уведомления приходят."}});
  });
  vtest::FakeClockGeo clockGeo(auth, [&accountSettings](const std::string& zone) { accountSettings.zoneFromGeo(zone); });
  vault.put("v-gh", "ghp_demoToken1234567890");
  vault.put("v-bot", "7000000000:AAdemo-telegram-bot-token");
  vault.put("v-mail", "pochta-Parol-2026");
  vtest::FakeReplies replies(chats, turns, sending);
  replies.onNewVersion([&versions](const std::string& chat, const vtest::FakeSending::Earlier& earlier,
                                   const std::string& id, const std::string& text) {
    versions.carry(chat, earlier.id, earlier.text, id, text);
  });
  // A command waiting for the user's «да» goes on once it is decided.
  replies.onWaiting([&actions](const vtest::FakeJson& action) { actions.add(action); });
  actions.onDecision([&replies](const std::string& id, bool allow) { replies.decided(id, allow); });
  replies.hold(holdReplies);
  replies.setPace(replyPace);
  vtest::FakeProjectPages projectPages(server, auth);
  vtest::seedDemoProjectPages(chats, projectPages, overview);
  vtest::seedDemoTilesTask(turns, actions);
  StdinNotices feed(notices, chats, turns, shares, link.get());
  vtest::FakeAssistant assistant(auth, actions);
  vtest::FakeAssistantJournal assistantJournal(auth);
  vtest::seedDemoAssistant(home, chats, assistant);
  vtest::FakeAssistantMemory assistantMemory(auth, assistant);
  assistantMemory.seedDemo();
  // VELMORA_FAKE_NO_ASSISTANT=notes,skills: a server without those features (404).
  if (const char* none = std::getenv("VELMORA_FAKE_NO_ASSISTANT"); none && *none) {
    const std::string off = none;
    using M = vtest::FakeAssistantMemory;
    if (off.find("notes") != std::string::npos)
      for (const char* r : {M::kNotes, M::kAddNote, M::kEditNote, M::kDeleteNote, M::kClearNotes, M::kLearn})
        assistantMemory.failRoute(r, 404, "not_found");
    if (off.find("skills") != std::string::npos)
      for (const char* r : {M::kSkills, M::kSkill, M::kBundled, M::kSetSkill, M::kSetBundled, M::kDeleteSkill,
                            M::kRollbackSkill})
        assistantMemory.failRoute(r, 404, "not_found");
  }
  vtest::FakeAssistantTrust assistantTrust(auth);
  assistantTrust.seedDemo();
  // VELMORA_FAKE_NO_ASSISTANT=contacts,hooks: nor these.
  if (const char* none = std::getenv("VELMORA_FAKE_NO_ASSISTANT"); none && *none)
    for (const char* feature : {"contacts", "hooks"})
      if (std::string(none).find(feature) != std::string::npos) assistantTrust.switchOff(feature);
  vtest::FakeTerminal terminals(auth);
  // The voice talk: live voice once switched on, turn by turn otherwise.
  vtest::FakeLive live(auth, turns, [&home] { return home.assistantSettings(); });
  // Own live-voice keys; the assistant record shows what they connect.
  vtest::FakeLiveKeys liveKeys(server, auth);
  // Mail and calendar read as connected only while their integrations are: one truth for both pages.
  home.setAssistantRecordLive([&liveKeys, &integrations] {
    nlohmann::ordered_json connected = liveKeys.connected();
    if (!connected.is_object()) connected = nlohmann::ordered_json::object();
    for (const char* id : {"gmail", "calendar"}) {
      const nlohmann::ordered_json r = integrations.record("anna", id);
      connected[id] = r.is_object() && r.value("status", "") == "connected";
    }
    return nlohmann::ordered_json{{"connected", connected}, {"live", {{"providers", liveKeys.providers()}}}};
  });
  // What the turn-by-turn talk says lands in the assistant's chat, as the server keeps it.
  live.onSaid = [&chats, &home](const std::string& said, const std::string& reply) {
    const std::optional<std::string> thread = home.assistantThread();
    if (!thread) return;
    chats.changeChat(*thread, [&](vtest::FakeChat& chat) {
      long long seq = 0;
      for (const auto& m : chat.messages)
        if (m.is_object() && m.contains("seq") && m["seq"].is_number_integer()) seq = std::max(seq, m["seq"].get<long long>());
      const std::string now = vtest::isoUtc(std::chrono::system_clock::now());
      const std::string id = *thread + "-v" + std::to_string(seq + 1);
      chat.messages.push_back({{"id", id}, {"thread_id", *thread}, {"seq", seq + 1}, {"role", "user"},
                               {"text", said}, {"created_at", now}});
      chat.messages.push_back({{"id", id + "r"}, {"thread_id", *thread}, {"seq", seq + 2}, {"role", "assistant"},
                               {"text", reply}, {"created_at", now}});
      chat.updatedAt = now;
    });
  };
  // The terminal's machines are the account's machines, as «Машины» lists them.
  terminals.machineTargets = [&machinesAdmin] { return vtest::machineTargetsOf(machinesAdmin.machines()); };
  // This computer as a device: the tokens the device routes give open its link.
  vtest::FakeBridge bridge(server);
  // A machine added by hand links through the agent's device link with its one-time token.
  vtest::FakeAgentScript agentScript(server);
  // The agent's releases are signed by a key of this run; its public half
  // is printed for the agent to trust.
  std::unique_ptr<vtest::OpensslReleaseKey> releaseKey;
  if (link) {
    vtest::wireAgentLink(*link, machinesAdmin, agentScript);
    // VELMORA_FAKE_TAKEOVER_URL: where the agent's browser opens for a takeover.
    const char* start = std::getenv("VELMORA_FAKE_TAKEOVER_URL");
    vtest::relayTakeover(*link, agentAsk, start && *start ? start : "https://example.com/");
    vtest::relayMcpChecks(*link, tools);
    if (!agentProgram.empty()) {
      std::ifstream in(agentProgram, std::ios::binary);
      agentScript.setProgram(std::string(std::istreambuf_iterator<char>(in), {}));
    }
    releaseKey = std::make_unique<vtest::OpensslReleaseKey>("t1");
  }
  // "/agent-update": the next build of --agent-program (its version text one
  // build on) published beside the link and sent to the linked agent.
  const auto agentUpdate = [&](const std::string& line, const std::function<void(const std::string&)>& say) {
    if (line != "/agent-update") return false;
    if (!link || agentProgram.empty()) {
      say("agent-update: start with --agent-link --agent-program FILE");
      return true;
    }
    QProcess p;
    p.start(QString::fromStdString(agentProgram), {QStringLiteral("version")});
    p.waitForFinished(15000);
    const std::string out = p.readAllStandardOutput().toStdString();
    const size_t sp = out.find(' ');
    const std::string current = sp == std::string::npos ? "" : out.substr(sp + 1, out.find(' ', sp + 1) - sp - 1);
    if (current.rfind("2.0.", 0) != 0) {
      say("agent-update: the program gives no build number (" + out + ")");
      return true;
    }
    const std::string next = "2.0." + std::to_string(std::stoll(current.substr(4)) + 1);
    if (next.size() != current.size()) {
      say("agent-update: " + next + " does not fit in place of " + current);
      return true;
    }
    std::ifstream in(agentProgram, std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    for (size_t at = bytes.find(current); at != std::string::npos; at = bytes.find(current, at + 1)) {
      bytes.replace(at, current.size(), next);
    }
    auto request = link->publishRelease(
        "velmora-agent-linux-amd64", std::move(bytes), next,
        [&](const std::string& text) { return releaseKey->signBytes(text).toStdString(); });
    request["id"] = "update-" + next;
    say(link->send(request) ? "agent-update: sent " + next : "agent-update: no agent is linked");
    return true;
  };
  // "/agent-grants a,b,c [ask]" sends the linked agent signed grants;
  // "/agent-wizard ACTION [a,b]" a wizard message (skip, stop, confirm, ask).
  const auto agentGrants = [&](const std::string& line, const std::function<void(const std::string&)>& say) {
    const bool grantsLine = line.rfind("/agent-grants ", 0) == 0;
    if (!grantsLine && line.rfind("/agent-wizard ", 0) != 0) return false;
    std::vector<std::string> words;
    std::istringstream in(line.substr(14));
    for (std::string w; in >> w;) words.push_back(w);
    const auto names = [](const std::string& list) {
      std::vector<std::string> out;
      std::istringstream parts(list);
      for (std::string n; std::getline(parts, n, ',');)
        if (!n.empty()) out.push_back(n);
      return out;
    };
    if (!link || words.empty()) {
      say("agent-grants: /agent-grants a,b,c [ask] or /agent-wizard ACTION [a,b], with --agent-link");
      return true;
    }
    bool sent = false;
    if (grantsLine) {
      sent = link->sendGrants(words[0] == "none" ? std::vector<std::string>{} : names(words[0]),
                              words.size() > 1 && words[1] == "ask");
    } else {
      sent = link->sendWizard(words[0], words.size() > 1 ? names(words[1]) : std::vector<std::string>{});
    }
    say(sent ? "agent-grants: sent" : "agent-grants: no agent is linked");
    return true;
  };
  machinesAdmin.onRegistered = [&bridge, &link](const std::string& id, const std::string& token) {
    bridge.allow(token, id);
    if (link) vtest::allowOnLink(*link, token, id);
  };
  bridge.onLink = [&machinesAdmin](const std::string& id, bool linked) {
    machinesAdmin.setStatus(id, linked ? "online" : "offline");
  };
  bridge.report = [log](const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    if (!log) return;
    const auto now = QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")).toStdString();
    std::fprintf(log.get(), "%s %s\n", now.c_str(), line.c_str());
    std::fflush(log.get());
  };
  feed.more = [&projectPages, &accountSettings, &assistant, &terminals, &bridge, &media,
               &agentUpdate, &agentGrants, &sipPhone, &links](const std::string& line) {
    const auto say = [](const std::string& said) {
      std::printf("%s\n", said.c_str());
      std::fflush(stdout);
    };
    if (line.rfind("/media-edit ", 0) == 0) {
      const std::string rest = line.substr(12);
      const auto space = rest.find(' ');
      const std::string chat = rest.substr(0, space);
      const vtest::FakeJson change = space == std::string::npos
                                         ? vtest::FakeJson()
                                         : vtest::FakeJson::parse(rest.substr(space + 1), nullptr, false);
      std::string why;
      if (chat.empty() || !media.editWorkspace(chat, change, &why))
        say("media-edit: /media-edit CHAT {\"profiles\": {\"image\": {\"draft\": \"...\"}}}; " + why);
      else
        say("media workspace of " + chat + " now at revision " +
            std::to_string(media.workspace(chat).value("revision", 0LL)));
      return true;
    }
    if (vtest::mediaLine(media, line, say)) return true;
    if (line == "/telegram start") {
      say(links.pressStart("anna") ? "telegram: anna pressed Start" : "telegram: no bot of anna waits for Start");
      return true;
    }
    if (line == "/terminal drop") {
      say("terminal links dropped: " + std::to_string(terminals.dropLinks()));
      return true;
    }
    if (agentUpdate(line, say)) return true;
    if (agentGrants(line, say)) return true;
    if (sipPhone.line(line, say)) return true;
    const bool phone = accountSettings.phoneLine(line, say);
    return phone || vtest::deviceLine(bridge, line, say) || vtest::assistantLine(assistant, line) ||
           vtest::roadmapLine(projectPages, line);
  };
  if (link) {
    link->report = [log](const std::string& line) {
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
      if (!log) return;
      const auto now = QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")).toStdString();
      std::fprintf(log.get(), "%s %s\n", now.c_str(), line.c_str());
      std::fflush(log.get());
    };
  }

  std::printf("%s\nCA: %s\n", server.baseUrl().c_str(), caPath.c_str());
  if (link) {
    std::printf("Device link: %s token %s\n", link->url().toString().toStdString().c_str(),
                agentToken.c_str());
    const QByteArray pub = QByteArray::fromBase64(releaseKey->publicKeyBase64().toLatin1());
    std::printf("Agent release key: %s:%s\n", releaseKey->keyId().c_str(), pub.toHex().constData());
  }
  std::fflush(stdout);
  const int status = QCoreApplication::exec();
  notices.close();  // held polls and live streams end before the server stops
  shares.close();
  server.stop();    // no handler runs once the routes' data goes
  server.onRequest(nullptr);
  return status;
}

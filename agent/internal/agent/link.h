#pragma once

// The sending side of one open session, which every handler answers through.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>

#include "internal/util/json.h"
#include "internal/util/result.h"

namespace agent {

using util::Json;

// A command of the "exec" operation that is still running (the exec operation fills
// `runs`): a cancel kills it, a dropped link turns it into a job.
class ExecRun {
 public:
  virtual ~ExecRun() = default;
  virtual void Cancel() = 0;
  virtual void Detach() = 0;
};

class Link {
 public:
  // Writes one text message on the socket (with the write time-out);
  // `written`, when set, runs once the message is out, before the call
  // returns, and not at all when the write fails.
  using WriteFn = std::function<util::Result<void>(std::string, std::function<void()> written)>;
  // Called once when a posted message has left (true) or never will.
  using Settled = std::function<void(bool written)>;
  // Queues one text message without waiting for it to be written;
  // `settled`, when set, runs exactly once.
  using PostFn = std::function<void(std::string, Settled settled)>;
  // Writes one text message as WriteFn does, without compression.
  using PlainFn = WriteFn;
  explicit Link(WriteFn write, PostFn post = nullptr, PlainFn plain = nullptr)
      : write_(std::move(write)), post_(std::move(post)), plain_(std::move(plain)) {}

  // False without writing once the link is closed; an object that cannot be
  // encoded is dropped with a warning; a failed write closes the link.
  bool send(const Json& v, std::function<void()> written = nullptr);
  // The same without waiting for the write (sent as `send` does when the
  // link has no way to queue): the session's reading thread answers so, so
  // that an answer stuck behind a server that stops reading never holds up
  // the requests that follow. `settled`, when set, runs exactly once: at
  // once with false when nothing is queued (a closed link, an object that
  // cannot be encoded), else as the connection's Post runs it.
  void post(const Json& v, Settled settled = nullptr);
  bool isClosed();
  // A message already encoded as JSON, written as `send` writes, without
  // compression when the link can: for large Base64 that would not shrink.
  bool sendEncoded(std::string text, std::function<void()> written = nullptr);

  std::mutex mu;                                         // guards the four below
  std::map<std::string, std::stop_source> tasks;         // request id to its cancel
  std::map<std::string, std::shared_ptr<ExecRun>> runs;  // request id to its running exec
  std::set<std::string> native;                          // ids of tasks that run programs
  bool closed = false;

 private:
  WriteFn write_;
  PostFn post_;
  PlainFn plain_;
};

}  // namespace agent

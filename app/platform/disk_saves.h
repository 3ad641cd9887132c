#pragma once

// Saves of one piece of state on the disk worker, counted by generation:
// every change counts, a burst of changes is one write of the newest state,
// and flush() ends once every change made before it is on the disk. A write
// that fails keeps its state for the next change or flush.
//
//   struct Disk : platform::DiskSaves<Disk, Json> {
//     bool write(const Json& state);  // on the disk worker; false on failure
//   };
//   { std::lock_guard lock(disk->m); Disk::change(disk, next); }
//   bool onDisk = co_await Disk::flush(disk);

#include <QCoroTask>
#include <QtGlobal>
#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/worker.h"

namespace platform {

template <class Owner, class State>
struct DiskSaves {
  std::mutex m;  // guards these fields (an owner may keep more under it)
  std::optional<State> unsaved;  // the newest state not on disk yet
  quint64 unsavedGen = 0;
  quint64 changedGen = 0;  // counts changes
  quint64 savedGen = 0;    // the newest change on disk
  bool queued = false;     // a save job is waiting to run

  // Under m: counts a change whose state is `state`.
  static void change(const std::shared_ptr<Owner>& disk, State state) {
    disk->unsaved = std::move(state);
    disk->unsavedGen = ++disk->changedGen;
    if (!disk->queued) queue(disk);
  }
  // Under m: `state` is what the changes counted so far add up to.
  static void restate(const std::shared_ptr<Owner>& disk, State state) {
    disk->unsaved = std::move(state);
    disk->unsavedGen = disk->changedGen;
    if (!disk->queued) queue(disk);
  }
  // Under m.
  static void queue(const std::shared_ptr<Owner>& disk) {
    disk->queued = true;
    Worker::disk().post([disk] { disk->saveNow(); });
  }

  // On the disk worker: writes the newest unsaved state, if any.
  void saveNow() {
    State state;
    quint64 gen = 0;
    {
      std::lock_guard lock(m);
      queued = false;
      if (!unsaved) return;
      state = std::move(*unsaved);
      gen = unsavedGen;
      unsaved.reset();
    }
    const bool ok = static_cast<Owner*>(this)->write(state);
    std::lock_guard lock(m);
    if (ok) {
      savedGen = std::max(savedGen, gen);
      return;
    }
    if (!unsaved) {
      unsaved = std::move(state);
      unsavedGen = gen;
    }
  }

  // Ends once every change before the call is on the disk; false when the
  // last write failed. A failed write waits for the next change; a flush
  // retries it now.
  static QCoro::Task<bool> flush(std::shared_ptr<Owner> disk) {
    quint64 target = 0;
    {
      std::lock_guard lock(disk->m);
      target = disk->changedGen;
      if (disk->unsaved && !disk->queued) queue(disk);
    }
    std::function<bool()> check = [disk, target] {
      std::lock_guard lock(disk->m);
      return disk->savedGen >= target;
    };
    co_return co_await Worker::disk().run<bool>(std::move(check));
  }
};

}  // namespace platform

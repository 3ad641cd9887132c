#pragma once

// What went wrong, for code to decide on; the words are for the user only.
//
//   _error = failureLine(FailureKind::loadFailed, humanError(error));

#include <QString>
#include <cstdint>

enum class FailureKind : std::uint8_t {
  other,       // said as it stands
  loadFailed,  // «Не загрузилось. …»
  saveFailed,  // «Не сохранилось. …»
  offline,     // no way to the server, or it stopped answering
  refused,     // the server understood and said no
  tooLarge,    // too big to send or keep
};

// The line of a failure: the detail led by the kind's words where it has
// some (load and save), else the detail itself. An offline failure without
// a detail says there is no connection.
QString failureLine(FailureKind kind, const QString& detail = {});

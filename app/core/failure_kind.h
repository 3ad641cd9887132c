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

// The mark of a one-line notice: good (the default), or bad of its failure's
// kind. A bad mark is made only from a kind, so a failure's notice keeps it:
//
//   say(QStringLiteral("Сохранено"));
//   say(QStringLiteral("Не переключено. ") + humanError(error), failureKind(error));
class NoticeMark {
 public:
  constexpr NoticeMark() = default;
  constexpr NoticeMark(FailureKind kind) : _bad(true), _kind(kind) {}  // a kind marks it bad
  NoticeMark(bool) = delete;

  // A good notice about a failure of `kind` (waiting messages kept offline).
  static constexpr NoticeMark good(FailureKind kind) {
    NoticeMark mark;
    mark._kind = kind;
    return mark;
  }

  constexpr bool bad() const { return _bad; }
  constexpr FailureKind kind() const { return _kind; }
  // Reads as bad or not where only the colour matters.
  constexpr operator bool() const { return _bad; }

 private:
  bool _bad = false;
  FailureKind _kind = FailureKind::other;
};

// The line of a failure: the detail led by the kind's words where it has
// some (load and save), else the detail itself. An offline failure without
// a detail says there is no connection.
QString failureLine(FailureKind kind, const QString& detail = {});

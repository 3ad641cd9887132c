#include "core/wiring.h"

#include <QByteArray>
#include <algorithm>

#include "core/failures.h"

namespace core {

QStringList Wiring::unfilled() const {
  QStringList out;
  for (const auto& [type, held] : _faces) out << held.empty(held.face.get());
  std::sort(out.begin(), out.end());
  return out;
}

QStringList Wiring::faces() const {
  QStringList out;
  for (const auto& [type, held] : _faces) out << QString::fromLatin1(held.name);
  std::sort(out.begin(), out.end());
  return out;
}

void Wiring::unwired(const char* face) {
  const QByteArray what = QByteArrayLiteral("the face is wired: ") + face;
  softCheckFailed(what.constData(), __FILE__, __LINE__);
}

}  // namespace core

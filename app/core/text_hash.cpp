#include "core/text_hash.h"

#include <QRandomGenerator>
#include <utility>

std::size_t TextKeyHash::operator()(QStringView text) const noexcept {
  static const auto key = [] {
    QRandomGenerator* random = QRandomGenerator::system();
    return std::pair<std::uint64_t, std::uint64_t>(random->generate64(), random->generate64());
  }();
  return std::size_t(
      text_hash::sipHash<1, 3>(text.data(), std::size_t(text.size()) * sizeof(QChar), key.first, key.second));
}

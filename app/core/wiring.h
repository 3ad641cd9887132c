#pragma once

// The features a lower layer calls upward, held in one object that the top
// layer fills once (shell/production_wiring.h) and hands down with the state
// and the reply environment. Each lower layer declares the face it needs in
// its own header, as a plain struct of slots that names no upper type:
//
//   struct LinkFace {
//     static constexpr const char* kName = "chat.links";
//     std::function<bool(const QString& link)> openOutside;
//     template <class V> void slots(V&& v) const { v("openOutside", openOutside); }
//   };
//   wiring.fill<LinkFace>().openOutside = &browser::openPreferred;   // the top
//   state.wiring().face<LinkFace>().openOutside(link);               // the layer
//
// A face nobody filled is a soft check where it is reached (a failure in
// tests) and answers as an empty face; `unfilled()` names every empty slot,
// which the production wiring's test requires to be none.

#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <typeindex>

namespace core {

// Whether a slot holds something: a callable or pointer that is set, a table with entries.
template <class T>
bool slotFilled(const T& slot) {
  if constexpr (requires { slot.empty(); })
    return !slot.empty();
  else
    return static_cast<bool>(slot);
}

class Wiring {
 public:
  // The face to fill (made empty on first use).
  template <class Face>
  Face& fill() {
    Held& held = _faces[std::type_index(typeid(Face))];
    if (!held.face) {
      held.face = std::make_shared<Face>();
      held.name = Face::kName;
      held.empty = [](const void* face) {
        QStringList out;
        static_cast<const Face*>(face)->slots([&out](const char* slot, const auto& value) {
          if (!slotFilled(value)) out << QString::fromLatin1(Face::kName) + u'.' + QString::fromLatin1(slot);
        });
        return out;
      };
    }
    return *static_cast<Face*>(held.face.get());
  }

  // The face a layer reaches; none filled: a soft check and an empty face.
  template <class Face>
  const Face& face() const {
    if (const Face* f = find<Face>()) return *f;
    unwired(Face::kName);
    static const Face empty;
    return empty;
  }

  template <class Face>
  const Face* find() const {
    const auto it = _faces.find(std::type_index(typeid(Face)));
    return it == _faces.end() ? nullptr : static_cast<const Face*>(it->second.face.get());
  }

  // "<face>.<slot>" of every empty slot of the faces filled, in name order.
  QStringList unfilled() const;
  // The names of the faces filled, in name order.
  QStringList faces() const;

 private:
  static void unwired(const char* face);

  struct Held {
    std::shared_ptr<void> face;
    const char* name = "";
    QStringList (*empty)(const void* face) = nullptr;
  };
  std::map<std::type_index, Held> _faces;
};

// The face of `wiring`, or a soft check and an empty face when there is no wiring.
template <class Face>
const Face& faceOf(const Wiring* wiring) {
  if (wiring) return wiring->face<Face>();
  static const Wiring none;
  return none.face<Face>();
}

// The face of `wiring` where a layer has a quiet default of its own for a
// feature not wired (its own tests draw without the app): none, or the face.
template <class Face>
const Face* findFace(const Wiring* wiring) {
  return wiring ? wiring->find<Face>() : nullptr;
}

}  // namespace core

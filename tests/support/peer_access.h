#pragma once

// Members of a test peer that forward to a class's private members:
//   VELMORA_PEER_CALL(_name)    Peer::_name(object, args...)
//   VELMORA_PEER_FIELD(_name)   Peer::_name(object) is the field itself
//   VELMORA_PEER_STATIC(Class, _name)   Peer::_name(args...)

#include <utility>

#define VELMORA_PEER_CALL(name)                \
  template <typename S, typename... A>         \
  static decltype(auto) name(S& s, A&&... a) { \
    return s.name(std::forward<A>(a)...);      \
  }
#define VELMORA_PEER_FIELD(name) \
  template <typename S>          \
  static auto& name(S& s) {      \
    return s.name;               \
  }
#define VELMORA_PEER_STATIC(Class, name)       \
  template <typename... A>                     \
  static decltype(auto) name(A&&... a) {       \
    return Class::name(std::forward<A>(a)...); \
  }

#pragma once

// Endpoints of the deployment the app talks to by default.

#include <QStringView>

namespace platform {

// The official server, as stored in every key that holds a server address.
inline constexpr QStringView kDefaultServerUrl = u"https://api.velmora.app";
inline constexpr QStringView kDefaultServerHost = u"api.velmora.app";
// An older name of the official server; addresses with it are rewritten to
// kDefaultServerUrl.
inline constexpr QStringView kLegacyServerHost = u"velmora.app";

// The two detours to the official server (IPv4, port 443). TLS through the
// gateway names the official host; the China relay ends TLS under its own
// address and marks its answers with "x-kavri-edge".
inline constexpr QStringView kGatewayAddress = u"203.0.113.10";
inline constexpr QStringView kChinaRouteAddress = u"198.51.100.20";
// The CDN's plain-text trace page on the official host ("loc=XX" names the
// visitor's country).
inline constexpr QStringView kTracePath = u"/cdn-cgi/trace";

}  // namespace platform

# Third-party packages, all from Debian's archive (scripts/install-deps).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(Boost 1.81 REQUIRED CONFIG)
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
# Ed25519 signing. Linked from its archive, so the app loads no extra shared object.
pkg_check_modules(SODIUM REQUIRED libsodium>=1.0.18)
find_library(SODIUM_ARCHIVE NAMES libsodium.a HINTS ${SODIUM_LIBRARY_DIRS} REQUIRED)
add_library(Sodium::Static STATIC IMPORTED)
set_target_properties(Sodium::Static PROPERTIES
  IMPORTED_LOCATION ${SODIUM_ARCHIVE}
  INTERFACE_INCLUDE_DIRECTORIES "${SODIUM_INCLUDE_DIRS}"
  INTERFACE_LINK_LIBRARIES Threads::Threads)

find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network WebSockets)
find_package(QCoro6 REQUIRED COMPONENTS Core)
set(CMAKE_AUTOMOC ON)
qcoro_enable_coroutines()

if(VELMORA_TESTS OR VELMORA_BENCH OR VELMORA_LOCAL_SERVER)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
if(VELMORA_TESTS OR VELMORA_BENCH)
  find_package(GTest REQUIRED)
  find_package(Qt6 REQUIRED COMPONENTS Test)
endif()
if(VELMORA_BENCH)
  find_package(benchmark REQUIRED)
endif()

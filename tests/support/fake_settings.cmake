# Account security and notice settings of the fake server (included from tests/support/CMakeLists.txt).
find_package(PkgConfig REQUIRED)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
target_sources(velmora_fake_server PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fake_settings.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_settings.h
)
target_link_libraries(velmora_fake_server PUBLIC PkgConfig::QRENCODE)

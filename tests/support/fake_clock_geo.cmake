# The clock's location (included from tests/support/CMakeLists.txt).
target_sources(velmora_fake_server PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fake_clock_geo.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_clock_geo.h
)

# Own keys of the live voice (included from tests/support/CMakeLists.txt).
target_sources(velmora_fake_server PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fake_live_keys.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_live_keys.h
)

# The server's side of the app's device link (included from tests/support/CMakeLists.txt).
target_sources(velmora_fake_server PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fake_bridge.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_bridge.h
)

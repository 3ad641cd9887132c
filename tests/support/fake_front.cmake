# The public port that takes WebSocket upgrades beside the routes (included from tests/support/CMakeLists.txt).
target_sources(velmora_fake_server PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fake_front.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_front.h
)

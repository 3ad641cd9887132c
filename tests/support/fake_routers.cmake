# The pay-per-token routers (included from tests/support/CMakeLists.txt).
target_sources(velmora_fake_server PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fake_routers.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_routers.h
)

# Map answers and the demo chat of places and products (included from tests/support/CMakeLists.txt).
target_sources(velmora_fake_server PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fake_maps.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_maps.h
)

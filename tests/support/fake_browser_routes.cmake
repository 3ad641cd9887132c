# The assistant's recorded browser routes (included from tests/support/CMakeLists.txt).
target_sources(velmora_fake_server PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fake_browser_routes.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_browser_routes.h
)

# Canned rewrites of the magic route (included from tests/support/CMakeLists.txt).
target_sources(velmora_fake_server PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fake_magic.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_magic.h
)

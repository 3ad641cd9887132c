# The demo chat of a reply's sources (included from tests/support/CMakeLists.txt).
target_sources(velmora_fake_server PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fake_seed_sources.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_seed_sources.h
)

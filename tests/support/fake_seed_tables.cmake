# The demo chat of reply tables and contents (included from tests/support/CMakeLists.txt).
target_sources(velmora_fake_server PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fake_seed_tables.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_seed_tables.h
)

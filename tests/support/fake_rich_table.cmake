# Workbooks of reply tables (included from tests/support/CMakeLists.txt).
target_sources(velmora_fake_server PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fake_rich_table.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_rich_table.h
)

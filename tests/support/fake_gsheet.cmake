# Google Sheets exports of reply tables (included from tests/support/CMakeLists.txt).
target_sources(velmora_fake_server PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fake_gsheet.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_gsheet.h
)

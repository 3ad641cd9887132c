# Sharing with people of this and paired servers (included from tests/support/CMakeLists.txt).
target_sources(velmora_fake_server PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fake_fed_sharing.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_fed_sharing.h
  ${CMAKE_CURRENT_LIST_DIR}/fake_chart_table.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_chart_table.h
)

# The tables of a reply, their text formats, the tables sheet and the grid (owner: tables).
target_sources(velmora_app_obj PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/tables.h ${CMAKE_CURRENT_LIST_DIR}/tables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data_grid.h ${CMAKE_CURRENT_LIST_DIR}/data_grid.cpp
)
if(VELMORA_TESTS)
  target_sources(app_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tables_test.cpp)
  # cmark-gfm, LibreOffice and openpyxl as peers: slow to start, so a binary of
  # their own that runs alone, with room for a busy machine.
  add_executable(tables_peer_tests ${CMAKE_CURRENT_LIST_DIR}/tables_peer_test.cpp)
  target_link_libraries(tables_peer_tests PRIVATE velmora_app_obj velmora_test_main)
  gtest_discover_tests(tables_peer_tests DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" LABELS "peer" RUN_SERIAL TRUE TIMEOUT 600)
endif()

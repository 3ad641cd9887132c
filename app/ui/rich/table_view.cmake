# Reply tables: the syntax, the builder and the measured grid or cards (owner: rich).
target_sources(velmora_app_obj PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/table_view.h ${CMAKE_CURRENT_LIST_DIR}/table_view.cpp
)
if(VELMORA_TESTS)
  target_sources(app_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/table_view_test.cpp)
endif()

# The sources of a reply: the pill under it and the sheet (owner: rich).
target_sources(velmora_app_obj PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/source_list.h ${CMAKE_CURRENT_LIST_DIR}/source_list.cpp
)
if(VELMORA_TESTS)
  target_sources(app_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/source_list_test.cpp)
endif()

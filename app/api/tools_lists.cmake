# Tests of the tool lists (included from app/api/CMakeLists.txt).
if(VELMORA_TESTS)
  target_sources(app_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tools_lists_test.cpp)
endif()

# Text selection inside markdown views (tests).
if(VELMORA_TESTS)
  target_sources(app_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/md_selection_test.cpp)
endif()

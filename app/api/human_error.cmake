# The user-facing error sentences (included from app/api/CMakeLists.txt).
target_sources(velmora_app_obj PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/human_error.cpp ${CMAKE_CURRENT_LIST_DIR}/human_error.h
)
if(VELMORA_TESTS)
  target_sources(app_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/human_error_test.cpp)
endif()

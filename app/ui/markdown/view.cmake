# The markdown view builder and the shared markdown view (owner: view).
target_sources(velmora_app_obj PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/md_build.h
  ${CMAKE_CURRENT_LIST_DIR}/md_view.h ${CMAKE_CURRENT_LIST_DIR}/md_view.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../rich/markdown_cache.h ${CMAKE_CURRENT_LIST_DIR}/../rich/markdown_cache.cpp
)
if(VELMORA_TESTS)
  target_sources(app_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/md_view_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../rich/markdown_cache_test.cpp
  )
endif()

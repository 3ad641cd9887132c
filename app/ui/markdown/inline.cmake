# The markdown parser's inline level and the fast reply dialect (owner: inline).
target_sources(velmora_app_obj PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/md_inline.h ${CMAKE_CURRENT_LIST_DIR}/md_inline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../rich/markdown_fast.h ${CMAKE_CURRENT_LIST_DIR}/../rich/markdown_fast.cpp
)
if(VELMORA_TESTS)
  target_sources(app_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/md_inline_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../rich/markdown_fast_test.cpp
  )
endif()

# The markdown parser's block structure and document, and the test renderer (owner: parser).
target_sources(velmora_app_obj PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/md_node.h ${CMAKE_CURRENT_LIST_DIR}/md_node.cpp
  ${CMAKE_CURRENT_LIST_DIR}/md_parse.h
  ${CMAKE_CURRENT_LIST_DIR}/md_block.h ${CMAKE_CURRENT_LIST_DIR}/md_block.cpp
  ${CMAKE_CURRENT_LIST_DIR}/md_document.cpp
)
if(VELMORA_TESTS)
  target_sources(app_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/md_html.h ${CMAKE_CURRENT_LIST_DIR}/md_html.cpp
    ${CMAKE_CURRENT_LIST_DIR}/md_block_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/md_conformance_test.cpp
  )
endif()

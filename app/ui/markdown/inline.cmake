# The markdown parser's inline level and the fast reply dialect (owner: inline).
# The HTML5 named character references, generated from npm character-entities.
set(MD_ENTITIES_INC ${CMAKE_CURRENT_BINARY_DIR}/generated/md_entities.inc)
find_program(VELMORA_NODE NAMES node nodejs REQUIRED)
add_custom_command(
  OUTPUT ${MD_ENTITIES_INC}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
  COMMAND ${VELMORA_NODE} ${TOOLS_DIR}/make_entities.mjs
          ${VELMORA_NODE_MODULES}/character-entities/index.js ${MD_ENTITIES_INC}
  DEPENDS ${TOOLS_DIR}/make_entities.mjs ${VELMORA_NODE_MODULES}/character-entities/index.js
  COMMENT "Generating the named character reference table"
  VERBATIM)
add_custom_target(velmora_md_entities DEPENDS ${MD_ENTITIES_INC})
set(VELMORA_MD_GENERATED_DIR ${CMAKE_CURRENT_BINARY_DIR}/generated CACHE INTERNAL "The generated markdown tables")
add_dependencies(velmora_app_obj velmora_md_entities)
target_include_directories(velmora_app_obj PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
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

# Number forms, text hashes, sources and citations, the reply registries (owner: rich).
target_sources(velmora_app_obj PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ru_numbers.h ${CMAKE_CURRENT_LIST_DIR}/ru_numbers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rich_hash.h ${CMAKE_CURRENT_LIST_DIR}/rich_hash.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sources.h ${CMAKE_CURRENT_LIST_DIR}/sources.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reply_slots.h ${CMAKE_CURRENT_LIST_DIR}/reply_slots.cpp
  ${CMAKE_CURRENT_LIST_DIR}/br_html.h ${CMAKE_CURRENT_LIST_DIR}/br_html.cpp
)
if(VELMORA_TESTS)
  target_sources(app_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/ru_numbers_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rich_hash_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sources_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/reply_slots_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/fake_seed_markdown_test.cpp
  )
endif()

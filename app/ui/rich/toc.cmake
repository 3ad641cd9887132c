# Headings of replies and their contents box (owner: toc).
target_sources(velmora_app_obj PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/toc.h ${CMAKE_CURRENT_LIST_DIR}/toc.cpp
)
if(VELMORA_TESTS)
  target_sources(app_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/toc_test.cpp
  )
endif()

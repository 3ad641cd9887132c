# What the waiting bubbles of the feed say and offer (owner: waiting).
target_sources(velmora_app_obj PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/waiting.h ${CMAKE_CURRENT_LIST_DIR}/waiting.cpp
)
if(VELMORA_TESTS)
  target_sources(app_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/waiting_test.cpp
  )
endif()

# The waiting bubbles at the bottom of the chat feed and pull to refresh (owner: pull).
target_sources(velmora_app_obj PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/chat_waiting.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chat_pull.h ${CMAKE_CURRENT_LIST_DIR}/chat_pull.cpp
)
if(VELMORA_TESTS)
  target_sources(app_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/chat_pull_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/chat_waiting_test.cpp
  )
endif()

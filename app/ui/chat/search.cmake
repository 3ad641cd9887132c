# In-chat search and the linkified user text (owner: search).
target_sources(velmora_app_obj PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/chat_search.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../feed/linkified_text.h ${CMAKE_CURRENT_LIST_DIR}/../feed/linkified_text.cpp
)
if(VELMORA_TESTS)
  target_sources(app_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/chat_search_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../feed/linkified_text_test.cpp
  )
endif()

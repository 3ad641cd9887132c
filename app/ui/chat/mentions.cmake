# Mentions of skills and MCP servers in the composer (owner: mentions).
target_sources(velmora_app_obj PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/mentions.h ${CMAKE_CURRENT_LIST_DIR}/mentions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chat_mentions.cpp
)
if(VELMORA_TESTS)
  target_sources(app_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/mentions_test.cpp
  )
endif()

# The feed's text selection, its bar and menus (owner: sel).
target_sources(velmora_app_obj PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/feed_selection.h ${CMAKE_CURRENT_LIST_DIR}/feed_selection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_selection.h ${CMAKE_CURRENT_LIST_DIR}/text_selection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../chat/chat_selection.cpp
)
if(VELMORA_TESTS)
  target_sources(app_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/feed_selection_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/text_selection_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/selection_peer_test.cpp
  )
endif()

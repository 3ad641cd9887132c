# Message tools, bookmarks, content reports, picture zoom and voice lists (owner: marks).
target_sources(velmora_app_obj PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/message_tools.h ${CMAKE_CURRENT_LIST_DIR}/message_tools.cpp
  ${CMAKE_CURRENT_LIST_DIR}/content_report.h ${CMAKE_CURRENT_LIST_DIR}/content_report.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bookmarks.h ${CMAKE_CURRENT_LIST_DIR}/bookmarks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lightbox_zoom.h ${CMAKE_CURRENT_LIST_DIR}/lightbox_zoom.cpp
  ${CMAKE_CURRENT_LIST_DIR}/voice_items.h ${CMAKE_CURRENT_LIST_DIR}/voice_items.cpp
)
if(VELMORA_TESTS)
  target_sources(app_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/message_tools_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bookmarks_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/lightbox_zoom_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../chat/chat_row_actions_test.cpp
  )
endif()

# The attachment strip and clipboard paste of the composer (owner: attachments).
target_sources(velmora_app_obj PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/chat_attachments.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chat_paste.cpp
  ${CMAKE_CURRENT_LIST_DIR}/attachment_strip.h ${CMAKE_CURRENT_LIST_DIR}/attachment_strip.cpp
  ${CMAKE_CURRENT_LIST_DIR}/photo_editor_stand_in.h ${CMAKE_CURRENT_LIST_DIR}/photo_editor_stand_in.cpp
  ${CMAKE_CURRENT_LIST_DIR}/compose_paste.h ${CMAKE_CURRENT_LIST_DIR}/compose_paste.cpp
  ${CMAKE_CURRENT_LIST_DIR}/compose_paste_io.h ${CMAKE_CURRENT_LIST_DIR}/compose_paste_io.cpp
)
if(VELMORA_TESTS)
  target_sources(app_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/attachment_strip_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/compose_paste_test.cpp
  )
endif()

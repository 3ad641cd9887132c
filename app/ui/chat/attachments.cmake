# The attachment strip and clipboard paste of the composer (owner: attachments).
target_sources(velmora_app_obj PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/chat_attachments.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chat_paste.cpp
)

# The media studio's catalogue and its stand-in composer (owner: media).
target_sources(velmora_app_obj PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/media_catalog.h ${CMAKE_CURRENT_LIST_DIR}/media_catalog.cpp
)
target_sources(velmora_app_obj PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../chat/chat_media_send.cpp
)

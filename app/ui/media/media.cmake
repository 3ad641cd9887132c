# The media studio's catalogue and its stand-in composer (owner: media).
target_sources(velmora_app_obj PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/media_catalog.h ${CMAKE_CURRENT_LIST_DIR}/media_catalog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/media_hooks.h
  ${CMAKE_CURRENT_LIST_DIR}/media_studio_stand_in.h ${CMAKE_CURRENT_LIST_DIR}/media_studio_stand_in.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../../api/media_api.h ${CMAKE_CURRENT_LIST_DIR}/../../api/media_api.cpp
)
target_sources(velmora_app_obj PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../chat/chat_media_send.cpp
)
if(VELMORA_TESTS)
  target_sources(app_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/media_catalog_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../chat/chat_media_send_test.cpp
  )
endif()

# Link scanning of user texts and replies (owner: links).
target_sources(velmora_app_obj PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/links.h ${CMAKE_CURRENT_LIST_DIR}/links.cpp
)
if(VELMORA_TESTS)
  target_sources(app_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/links_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/links_peer_test.cpp
  )
endif()

# Link preview cards under replies and Google app links (owner: preview).
target_sources(velmora_app_obj PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/link_preview.h ${CMAKE_CURRENT_LIST_DIR}/link_preview.cpp
  ${CMAKE_CURRENT_LIST_DIR}/google_workspace.h ${CMAKE_CURRENT_LIST_DIR}/google_workspace.cpp
)
if(VELMORA_TESTS)
  target_sources(app_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/link_preview_test.cpp
  )
endif()

# The attach menu, plus popover, facts and drop target (owner: plus).
target_sources(velmora_app_obj PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/chat_plus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plus_extras.h ${CMAKE_CURRENT_LIST_DIR}/plus_extras.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plus_sheet.h ${CMAKE_CURRENT_LIST_DIR}/plus_sheet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gallery_stand_in.h ${CMAKE_CURRENT_LIST_DIR}/gallery_stand_in.cpp
)
if(VELMORA_TESTS)
  target_sources(app_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/plus_extras_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/plus_sheet_test.cpp
  )
endif()

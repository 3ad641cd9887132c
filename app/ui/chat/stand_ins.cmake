# The busy-reply menu and the stand-ins of the composer's neighbours (owner: stand).
target_sources(velmora_app_obj PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/busy_menu.h ${CMAKE_CURRENT_LIST_DIR}/busy_menu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stand_ins.h ${CMAKE_CURRENT_LIST_DIR}/stand_ins.cpp
)
if(VELMORA_TESTS)
  target_sources(app_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/busy_menu_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stand_ins_test.cpp
  )
endif()

# The depth button, bars and card, the agent switch and the model chip (owner: depth).
target_sources(velmora_app_obj PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/depth_parts.h ${CMAKE_CURRENT_LIST_DIR}/depth_parts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/depth.h ${CMAKE_CURRENT_LIST_DIR}/depth.cpp
  ${CMAKE_CURRENT_LIST_DIR}/agent_switch.h ${CMAKE_CURRENT_LIST_DIR}/agent_switch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/model_chip.h ${CMAKE_CURRENT_LIST_DIR}/model_chip.cpp
)
if(VELMORA_TESTS)
  target_sources(app_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/depth_test.cpp
  )
endif()

# The composer of the chat screen: box, field, drafts, sending, chip row (owner: composer).
target_sources(velmora_app_obj PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/model_choice.h ${CMAKE_CURRENT_LIST_DIR}/model_choice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/composer_box.h ${CMAKE_CURRENT_LIST_DIR}/composer_box.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chat_composer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chat_chip_row.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chat_drafts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chat_send.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chat_float_date.h ${CMAKE_CURRENT_LIST_DIR}/chat_float_date.cpp
)
if(VELMORA_TESTS)
  target_sources(app_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/composer_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/chat_float_date_test.cpp
  )
endif()

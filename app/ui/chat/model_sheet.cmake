# Model-sheet routines and the chip-row fit of the composer (owner: fit).
target_sources(velmora_app_obj PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/model_sheet.h ${CMAKE_CURRENT_LIST_DIR}/model_sheet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/model_sheet_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/composer_fit.h ${CMAKE_CURRENT_LIST_DIR}/composer_fit.cpp
)
if(VELMORA_TESTS)
  target_sources(app_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/model_sheet_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/model_sheet_peer_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/composer_fit_test.cpp
  )
endif()

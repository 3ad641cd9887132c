# Replies drawn for a long picture: plates, pictures from memory, the capture (owner: snap).
target_sources(velmora_app_obj PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/snapshot_plate.h ${CMAKE_CURRENT_LIST_DIR}/snapshot_plate.cpp
)
if(VELMORA_TESTS)
  target_sources(app_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/snapshot_plate_test.cpp
  )
endif()

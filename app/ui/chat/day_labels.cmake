# The feed's day lines under a faked clock and zone (owner: day labels).
if(VELMORA_TESTS)
  target_sources(app_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/chat_day_label_test.cpp)
  # Prints the day line of each message time it is given; run under faketime.
  add_executable(day_label_probe ${CMAKE_CURRENT_LIST_DIR}/day_label_probe_main.cpp)
  target_link_libraries(day_label_probe PRIVATE velmora_app_obj)
  add_dependencies(app_tests day_label_probe)
endif()

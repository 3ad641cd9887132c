# Voice recording and dictation of the composer (owner: voice).
find_package(Qt6 REQUIRED COMPONENTS Multimedia GLOBAL)
target_sources(velmora_app_obj PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/voice_recorder.h ${CMAKE_CURRENT_LIST_DIR}/voice_recorder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chat_voice.h ${CMAKE_CURRENT_LIST_DIR}/chat_voice.cpp
)
# Only the recorder sees the Multimedia headers; every consumer links it.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/voice_recorder.cpp TARGET_DIRECTORY velmora_app_obj
  PROPERTIES INCLUDE_DIRECTORIES "$<FILTER:$<TARGET_PROPERTY:Qt6::Multimedia,INTERFACE_INCLUDE_DIRECTORIES>,INCLUDE,/QtMultimedia$>")
target_link_libraries(velmora_app_obj INTERFACE $<LINK_ONLY:Qt6::Multimedia>)
if(VELMORA_TESTS)
  target_sources(app_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/voice_recorder_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/chat_voice_test.cpp
  )
  # A private PulseAudio server and ffprobe as peers; the sound server's
  # address is read once per process, so a binary of its own.
  add_executable(voice_peer_tests ${CMAKE_CURRENT_LIST_DIR}/voice_peer_test.cpp)
  target_link_libraries(voice_peer_tests PRIVATE velmora_app_obj velmora_test_main)
  gtest_discover_tests(voice_peer_tests DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" LABELS "peer" TIMEOUT 300)
endif()

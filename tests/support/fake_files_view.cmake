# Artifacts and the demo's files chat (included from tests/support/CMakeLists.txt).
target_sources(velmora_fake_server PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fake_files_view.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_files_view.h
)
# The seed's media (made by media/make.sh, kept small).
qt_add_resources(velmora_fake_server fake_media_files PREFIX /fake-media BASE ${CMAKE_CURRENT_LIST_DIR}/media
  FILES ${CMAKE_CURRENT_LIST_DIR}/media/voice.mp3 ${CMAKE_CURRENT_LIST_DIR}/media/voice.ogg
        ${CMAKE_CURRENT_LIST_DIR}/media/voice.opus ${CMAKE_CURRENT_LIST_DIR}/media/tour.mp4)

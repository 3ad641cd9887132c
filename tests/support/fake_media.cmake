# The media studio: catalogue, dialogs, lyrics, prompt improvement, submitted jobs (included from tests/support/CMakeLists.txt).
target_sources(velmora_fake_server PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fake_media.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_media.h
  ${CMAKE_CURRENT_LIST_DIR}/fake_media_jobs.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_media_lines.h
  ${CMAKE_CURRENT_LIST_DIR}/fake_media_repeats.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fake_media_accounts.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_media_accounts.h
)

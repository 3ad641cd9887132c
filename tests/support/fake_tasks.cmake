# The task summary and task history routes (included from tests/support/CMakeLists.txt).
target_sources(velmora_fake_server PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fake_tasks.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_tasks.h
)
# The demo chat of tasks and their summaries.
target_sources(velmora_fake_server PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fake_seed_tasks.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_seed_tasks.h
)
# Speech through espeak-ng for POST /v1/tts.
target_sources(velmora_fake_server PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fake_tts.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_tts.h
)

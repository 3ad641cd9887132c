# Outputs and rollbacks of agent steps, and their demo chat (included from tests/support/CMakeLists.txt).
target_sources(velmora_fake_server PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fake_steps.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_steps.h
)

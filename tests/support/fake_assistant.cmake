# The assistant's tasks, approvals and requests (included from tests/support/CMakeLists.txt).
target_sources(velmora_fake_server PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fake_assistant.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_assistant.h
  ${CMAKE_CURRENT_LIST_DIR}/fake_assistant_seed.cpp
)

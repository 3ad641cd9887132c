# The assistant's notes, skills and learning passes (included from tests/support/CMakeLists.txt).
target_sources(velmora_fake_server PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fake_assistant_memory.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_assistant_memory.h
)

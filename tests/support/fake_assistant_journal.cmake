# The assistant's journal and self-check (included from tests/support/CMakeLists.txt).
target_sources(velmora_fake_server PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fake_assistant_journal.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_assistant_journal.h
)

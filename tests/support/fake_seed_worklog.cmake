# The demo chats of the work log and the auto line (included from tests/support/CMakeLists.txt).
target_sources(velmora_fake_server PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fake_seed_worklog.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_seed_worklog.h
)

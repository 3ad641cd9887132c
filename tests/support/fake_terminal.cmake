# Terminals: targets, sessions and the relay of bash under a pseudo terminal (included from tests/support/CMakeLists.txt).
target_sources(velmora_fake_server PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fake_terminal.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_terminal.h
)

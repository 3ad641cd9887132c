# Installs onto machines over SSH and the keys they use (included from
# tests/support/CMakeLists.txt).
target_sources(velmora_fake_server PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fake_machines_install.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_machines_install.h
)

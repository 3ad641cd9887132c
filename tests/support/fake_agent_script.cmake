# The agent's install script and program download (included from
# tests/support/CMakeLists.txt).
target_sources(velmora_fake_server PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fake_agent_script.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_agent_script.h
)

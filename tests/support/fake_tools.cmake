# Skills, MCP servers, integrations and chat tools (included from tests/support/CMakeLists.txt).
target_sources(velmora_fake_server PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fake_tools.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_tools.h
)

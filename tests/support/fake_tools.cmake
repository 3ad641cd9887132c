# Skills, MCP servers, integrations and chat tools (included from tests/support/CMakeLists.txt).

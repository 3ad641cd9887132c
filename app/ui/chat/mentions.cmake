# Mentions of skills and MCP servers in the composer (owner: mentions).
target_sources(velmora_app_obj PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/chat_mentions.cpp
)

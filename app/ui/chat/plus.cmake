# The attach menu, plus popover, facts and drop target (owner: plus).
target_sources(velmora_app_obj PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/chat_plus.cpp
)

# Voice recording and dictation of the composer (owner: voice).
target_sources(velmora_app_obj PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/chat_voice.cpp
)

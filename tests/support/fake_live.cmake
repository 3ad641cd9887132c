# The assistant's voice talk: live status, tickets, the scripted live socket,
# hear and say (included from tests/support/CMakeLists.txt).
target_sources(velmora_fake_server PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fake_live.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_live.h
)

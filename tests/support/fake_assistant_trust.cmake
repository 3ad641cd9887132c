# The assistant's trusted contacts and webhooks (included from tests/support/CMakeLists.txt).
target_sources(velmora_fake_server PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fake_assistant_trust.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_assistant_trust.h
)

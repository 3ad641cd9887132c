# The server's sign-in to provider accounts (included from tests/support/CMakeLists.txt).
target_sources(velmora_fake_server PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fake_provider_login.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_provider_login.h
)

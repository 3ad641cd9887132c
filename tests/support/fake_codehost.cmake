# GitHub, GitLab and the vault list as the server fronts them (included from tests/support/CMakeLists.txt).
target_sources(velmora_fake_server PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fake_codehost.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_codehost.h
)

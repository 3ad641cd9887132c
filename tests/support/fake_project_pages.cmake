# Project briefs, roadmaps, the server version and the release list (included from tests/support/CMakeLists.txt).
target_sources(velmora_fake_server PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fake_project_pages.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_project_pages.h
)

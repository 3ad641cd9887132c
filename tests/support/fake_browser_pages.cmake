# Web pages for the in-app browser and their demo chat (included from tests/support/CMakeLists.txt).
target_sources(velmora_fake_server PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fake_browser_pages.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_browser_pages.h
)

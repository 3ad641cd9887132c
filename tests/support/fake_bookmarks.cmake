# Bookmarks, branches and content reports of the fake server (owner: marks).
target_sources(velmora_fake_server PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fake_bookmarks.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_bookmarks.h
)

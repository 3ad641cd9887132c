# The rich-feature client: web pictures through the server's proxy (included from app/api/CMakeLists.txt).
target_sources(velmora_app_obj PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/rich_api.cpp ${CMAKE_CURRENT_LIST_DIR}/rich_api.h
)

# Link previews and the web-picture proxy (included from tests/support/CMakeLists.txt).
target_sources(velmora_fake_server PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fake_link_preview.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_link_preview.h
)
# The demo picture is drawn with QImage.
target_link_libraries(velmora_fake_server PUBLIC Qt6::Gui)

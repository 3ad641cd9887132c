# The media studio: catalogue, dialogs, lyrics, prompt improvement (included from tests/support/CMakeLists.txt).

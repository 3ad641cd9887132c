# Voice messages of the demo chat: espeak-ng speech encoded as AAC (.m4a) by
# ffmpeg at build time, with 8 kHz samples beside it for the bars (included
# from tests/support/CMakeLists.txt). Without the two programs the chat has
# no voice messages.
find_program(VELMORA_ESPEAK espeak-ng)
find_program(VELMORA_FFMPEG ffmpeg)
set(velmora_voice_dir ${CMAKE_CURRENT_BINARY_DIR}/fake_voice)
target_sources(velmora_fake_server PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fake_voice.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_voice.h)
target_compile_definitions(velmora_fake_server PRIVATE VELMORA_FAKE_VOICE_DIR="${velmora_voice_dir}")
if(VELMORA_ESPEAK AND VELMORA_FFMPEG)
  set(velmora_voice_texts
    "Привет! Посмотри, пожалуйста, план на выходные: в субботу едем на дачу, а в воскресенье в гости."
    "И ещё одно: не забудь купить хлеб, молоко и яблоки. Спасибо!"
    "Это сообщение не загрузится.")
  set(velmora_voice_outputs)
  set(i 0)
  foreach(text IN LISTS velmora_voice_texts)
    math(EXPR i "${i} + 1")
    set(note ${velmora_voice_dir}/note${i})
    add_custom_command(OUTPUT ${note}.m4a ${note}.pcm
      COMMAND ${CMAKE_COMMAND} -E make_directory ${velmora_voice_dir}
      COMMAND ${VELMORA_ESPEAK} -v ru -s 150 -w ${note}.wav "${text}"
      COMMAND ${VELMORA_FFMPEG} -loglevel error -y -i ${note}.wav -c:a aac -b:a 64k -ar 44100 -ac 1 ${note}.m4a
      COMMAND ${VELMORA_FFMPEG} -loglevel error -y -i ${note}.wav -f s16le -ac 1 -ar 8000 ${note}.pcm
      COMMAND ${CMAKE_COMMAND} -E remove ${note}.wav
      COMMENT "Speaking demo voice message ${i}"
      VERBATIM)
    list(APPEND velmora_voice_outputs ${note}.m4a ${note}.pcm)
  endforeach()
  add_custom_target(velmora_fake_voice DEPENDS ${velmora_voice_outputs})
  add_dependencies(velmora_fake_server velmora_fake_voice)
endif()

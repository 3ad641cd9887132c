#!/bin/sh
# Makes the seed's tiny media with ffmpeg: a 2 s tone as mp3, ogg (vorbis)
# and opus, and a 2 s 96x64 test pattern with a tone as mp4 (H.264 + AAC).
set -eu
cd "$(dirname "$0")"
ff() { ffmpeg -hide_banner -loglevel error -y -bitexact "$@"; }
ff -f lavfi -i "sine=frequency=440:duration=2:sample_rate=22050" -ac 1 -c:a libmp3lame -b:a 16k -map_metadata -1 voice.mp3
ff -f lavfi -i "sine=frequency=440:duration=2:sample_rate=22050" -ac 1 -c:a libvorbis -q:a 0 -map_metadata -1 voice.ogg
ff -f lavfi -i "sine=frequency=440:duration=2:sample_rate=48000" -ac 1 -c:a libopus -b:a 12k -map_metadata -1 voice.opus
ff -f lavfi -i "testsrc=size=96x64:rate=10:duration=2" -f lavfi -i "sine=frequency=660:duration=2:sample_rate=22050" \
  -c:v libx264 -preset veryslow -crf 40 -pix_fmt yuv420p -c:a aac -b:a 16k -ac 1 -shortest \
  -movflags +faststart -map_metadata -1 tour.mp4

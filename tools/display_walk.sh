#!/usr/bin/env bash
# tools/display_walk.sh DISPLAY [MINUTES]: walks the optimised app on a real
# X display as a user would, for MINUTES (30 unless given), and samples its
# memory from outside every 10 s.
#
# It starts Xvfb on DISPLAY (":77"), openbox, the seeded local server as
# scripts/run does, and build/check/bin/Velmora aimed at it; signs in as anna
# and then, round after round, with xdotool (keys where keys reach, clicks at
# the maximised 1400x900 window's places where they do not): every chat of
# the sidebar in turn, the rich-reply chats, a message sent and its streamed
# reply, the files chat with its video played and the PDF viewer paged, the
# side browser with a local page then closed, the media studio making a
# picture, the assistant asked, the settings opened and closed.
#
# Into build/walk (WALK_OUT): samples.txt (seconds, RSS MB, anonymous MiB
# from smaps_rollup, threads, the web engine's child processes' RSS MB),
# steps.txt (seconds, round, step), a screenshot of each step of the first
# two rounds under shots/, the app's and the server's logs. At the end it
# prints the curve by minute, the peak, the value at 5 minutes, the end and
# the value a minute after each round closed the side browser and the video.
# Not run by CI: it needs Xvfb, openbox, xdotool, wmctrl and ImageMagick.
set -euo pipefail
cd "$(dirname "$0")/.."

display=${1:?usage: tools/display_walk.sh DISPLAY [MINUTES]}
minutes=${2:-30}
[[ $minutes =~ ^[1-9][0-9]{0,3}$ ]] || { echo "display_walk: MINUTES is a count, not '$minutes'" >&2; exit 2; }
bin=${VELMORA_BIN:-$PWD/build/check/bin}
out=${WALK_OUT:-$PWD/build/walk}
for tool in Xvfb openbox xdotool wmctrl import; do
  command -v "$tool" >/dev/null || { echo "display_walk: $tool is missing" >&2; exit 2; }
done
[[ -x $bin/Velmora && -x $bin/velmora-fake-server ]] || {
  echo "display_walk: build Velmora and velmora-fake-server in $bin first" >&2
  exit 2
}

mkdir -p "$out/shots"
rm -f "$out"/shots/*.png "$out/samples.txt" "$out/steps.txt"
state=$(mktemp -d "${TMPDIR:-/tmp}/velmora-walk.XXXXXX")
pids=()
# shellcheck disable=SC2317  # run by the EXIT trap
cleanup() {
  local p
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    p=${pids[i]}
    kill -TERM "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  rm -rf "$state"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

export DISPLAY=$display
if xdpyinfo >/dev/null 2>&1; then
  echo "display_walk: $display is in use" >&2
  exit 2
fi
Xvfb "$display" -screen 0 1400x900x24 -nolisten tcp >"$out/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
xdpyinfo >/dev/null 2>&1 || { echo "display_walk: Xvfb did not start on $display" >&2; exit 1; }
openbox >"$out/openbox.log" 2>&1 &
pids+=($!)

coproc FAKE { exec "$bin/velmora-fake-server" --ca "$state/ca.pem" --log "$state/requests.log" --parent $$; }
pids+=("$FAKE_PID")
url=""
read -r -t 60 url <&"${FAKE[0]}" || true
[[ $url == https://* ]] || { echo "display_walk: the local server did not start" >&2; exit 1; }
exec {from_fake}<&"${FAKE[0]}"
cat <&"$from_fake" >"$out/server.log" &
pids+=($!)

env VELMORA_SERVER="$url" VELMORA_TRUST_CA="$state/ca.pem" XDG_DATA_HOME="$state/data" \
  XDG_CACHE_HOME="$state/cache" VELMORA_AGENT_HOME="$state/agent-home" VELMORA_DEV_CA="$state/ca.pem" \
  "$bin/Velmora" >"$out/app.log" 2>&1 &
app=$!
pids+=("$app")

start=$(date +%s)
now() { echo $(($(date +%s) - start)); }

# From outside the app: its resident set, anonymous memory and threads, and
# the resident set of its children (the web engine's processes).
sample() {
  local rss anon threads kids=0 c
  rss=$(awk '/^VmRSS/{print $2}' "/proc/$app/status" 2>/dev/null) || return 0
  threads=$(awk '/^Threads/{print $2}' "/proc/$app/status" 2>/dev/null)
  anon=$(awk '/^Anonymous/{print $2}' "/proc/$app/smaps_rollup" 2>/dev/null)
  for c in $(pgrep -P "$app" 2>/dev/null); do
    kids=$((kids + $(awk '/^VmRSS/{print $2}' "/proc/$c/status" 2>/dev/null || echo 0)))
  done
  [[ -n $rss ]] && echo "$(now) $((rss / 1024)) $((anon / 1024)) $threads $((kids / 1024))" >>"$out/samples.txt"
}
(while kill -0 "$app" 2>/dev/null; do sample; sleep 10; done) &
pids+=($!)

round=0
shot() {
  if ((round <= 2)); then import -window root "$out/shots/r$round-$1.png" 2>/dev/null || true; fi
}
step() { echo "$(now) $round $1" >>"$out/steps.txt"; }
key() { xdotool key --clearmodifiers "$@"; }
# Cyrillic goes through remapped keycodes: typed slowly, or letters get lost.
type_text() { xdotool type --clearmodifiers --delay 70 "$1"; }
click() { xdotool mousemove "$1" "$2" click 1; }
alive() { kill -0 "$app" 2>/dev/null || { echo "display_walk: the app is gone (round $round)" >&2; exit 1; }; }

# A chat by its name through the sidebar's search: the first match opens.
open_chat() {
  key ctrl+k
  key ctrl+a
  # The first remapped letter after a pause can be lost under load: a
  # throwaway one takes that place and goes with the selection.
  type_text "ё"
  key BackSpace
  sleep 0.3
  type_text "$1"
  sleep 1
  key Return
  sleep "${2:-3}"
}

sign_in() {
  local w=""
  for _ in $(seq 100); do
    w=$(xdotool search --name '^Velmora$' 2>/dev/null | head -1) && [[ -n $w ]] && break
    sleep 0.2
  done
  [[ -n $w ]] || { echo "display_walk: no window" >&2; exit 1; }
  sleep 2
  wmctrl -r Velmora -b add,maximized_vert,maximized_horz
  sleep 1
  xdotool windowactivate --sync "$w" 2>/dev/null || true
  shot sign-in
  type_text anna
  key Tab
  type_text secret
  key Return
  sleep 3
  shot code
  type_text 123456
  key Return
  sleep 3
  shot consent
  key Return  # «Разрешить передачу данных» holds the focus
  sleep 5
  shot home
  step signed-in
}

walk_chats() {
  key ctrl+k
  key Escape  # the whole sidebar, not a search's results
  sleep 1
  for _ in $(seq 40); do
    key ctrl+Tab
    sleep 2
    key Escape  # a dialog a chat asks on its first visit (the agent's SMS code)
  done
  shot chats
  step chats
}

rich_chats() {
  local name
  for name in "Разметка в ответах" "Таблицы в ответах" "Блоки в ответах" "Графики в ответах" "Код и карточки"; do
    open_chat "$name" 4
    key Page_Up
    sleep 1
  done
  shot rich
  step rich-chats
}

send_message() {
  open_chat "Цели команды" 3
  type_text "Покажи блоки, круг $round"
  key Return
  sleep 25
  shot reply
  step streamed-reply
}

video_and_pdf() {
  open_chat "Файлы проекта" 6
  # The chat opens where it was left (at its top after the PDF): its
  # jump-to-newest button, where it stands when the chat is scrolled up.
  click 1351 722
  sleep 2
  click 1140 279  # «Смотреть» of the last turn's video
  sleep 8
  shot video
  key ctrl+Home
  sleep 2
  click 429 526  # «Годовой отчёт»: the PDF opens beside the chat
  sleep 3
  click 1158 357
  for _ in 1 2 3 4; do
    key Next
    sleep 0.5
  done
  sleep 1
  shot pdf
  click 1369 43  # the viewer's close
  sleep 1
  open_chat "План поездки" 3
  step video-closed
}

side_browser() {
  open_chat "Ссылки рядом" 4
  click 396 89  # «Тихая страница», a page of the local server
  sleep 8
  shot browser
  click 1371 46  # the panel's close
  sleep 1
  open_chat "План поездки" 3
  step browser-closed
}

studio() {
  open_chat "План поездки" 3
  click 356 853  # «+»
  sleep 1
  click 474 289  # «Фото и изображения» unfolds
  sleep 1
  click 493 256  # «Создать изображение»
  sleep 1
  shot studio
  type_text "Кот в шляпе, круг $round"
  key Return
  sleep 15
  shot picture
  key Escape  # the studio closes, the text stays
  sleep 1
  step studio
}

assistant() {
  key ctrl+k
  key Escape
  sleep 1
  click 133 90  # the assistant's card at the sidebar's top
  sleep 3
  type_text "Что у меня сегодня, круг $round?"
  key Return
  sleep 10
  shot assistant
  step assistant
}

settings() {
  key ctrl+comma
  sleep 3
  shot settings
  key Escape
  sleep 2
  step settings
}

sign_in
until (($(now) >= minutes * 60)); do
  round=$((round + 1))
  for part in walk_chats rich_chats send_message video_and_pdf side_browser studio assistant settings; do
    alive
    "$part"
    (($(now) >= minutes * 60)) && break
  done
done
sample
step end

# The figures: by minute, the peak, at 5 minutes, the end, and a minute after
# each round closed the side browser (the video was closed just before it).
awk -v steps="$out/steps.txt" '
  BEGIN { while ((getline line < steps) > 0) { split(line, f, " "); if (f[3] == "browser-closed") closed[++nc] = f[1] } }
  { t[NR] = $1; rss[NR] = $2; anon[NR] = $3; th[NR] = $4; kids[NR] = $5
    if ($2 > peak) { peak = $2; peakAt = $1 } }
  function at(s,   i, best) { best = 1; for (i = 1; i <= NR; i++) if (t[i] <= s) best = i; return best }
  END {
    print "minute  rss_MB  anon_MiB  threads  children_MB"
    for (m = 0; m * 60 <= t[NR]; m++) { i = at(m * 60); printf "%6d  %6d  %8d  %7d  %11d\n", m, rss[i], anon[i], th[i], kids[i] }
    printf "peak %d MB at %.1f min\n", peak, peakAt / 60
    i = at(300); printf "at 5 min %d MB (anon %d MiB)\n", rss[i], anon[i]
    printf "end %d MB (anon %d MiB, %d threads) at %.1f min\n", rss[NR], anon[NR], th[NR], t[NR] / 60
    for (k = 1; k <= nc; k++) if (closed[k] + 60 <= t[NR]) { i = at(closed[k] + 60); printf "round %d: a minute after the side browser and the video closed %d MB (anon %d MiB)\n", k, rss[i], anon[i] }
  }' "$out/samples.txt" | tee "$out/figures.txt"

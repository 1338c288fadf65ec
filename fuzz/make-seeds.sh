#!/usr/bin/env bash
# Writes small real files made by independent tools into a fuzz target's corpus folder:
#   fuzz/make-seeds.sh <target> <corpus folder>
# Targets without generated seeds are left as they are.
set -euo pipefail
target="$1"
out="$2"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# audio_import reads the first byte as the extension: 0 wav, 1 aiff, 2 flac, 3 ogg, 4 mp3.
seed_audio () {
  local selector="$1" source="$2" name="$3"
  { printf "\\x0$selector"; cat "$source"; } > "$out/$name"
}

case "$target" in
  audio_import)
    # A short decaying hit; two of them so the import has something to slice.
    hit=(synth 0.06 pluck 110 synth 0.06 whitenoise mix fade 0 0.06 0.05)
    sox -n -r 22050 -c 1 -b 16 "$work/mono16.wav" "${hit[@]}" repeat 1
    sox -n -r 8000 -c 2 -b 24 "$work/stereo24.wav" "${hit[@]}"
    sox -n -r 16000 -c 1 -e floating-point -b 32 "$work/float.wav" "${hit[@]}"
    sox -n -r 11025 -c 1 -b 8 "$work/eight.wav" "${hit[@]}"
    sox -n -r 22050 -c 1 -b 16 "$work/mono.aiff" "${hit[@]}"
    sox -n -r 22050 -c 2 -b 16 "$work/stereo.flac" "${hit[@]}"
    sox -n -r 22050 -c 1 "$work/mono.ogg" "${hit[@]}"
    sox -n -r 22050 -c 1 -b 16 "$work/for-mp3.wav" "${hit[@]}" repeat 1
    lame --quiet -b 32 -m m "$work/for-mp3.wav" "$work/mono.mp3"
    seed_audio 0 "$work/mono16.wav" gen-mono16.wav
    seed_audio 0 "$work/stereo24.wav" gen-stereo24.wav
    seed_audio 0 "$work/float.wav" gen-float.wav
    seed_audio 0 "$work/eight.wav" gen-eight.wav
    seed_audio 1 "$work/mono.aiff" gen-mono.aiff
    seed_audio 2 "$work/stereo.flac" gen-stereo.flac
    seed_audio 3 "$work/mono.ogg" gen-mono.ogg
    seed_audio 4 "$work/mono.mp3" gen-mono.mp3
    ;;
  midi_learning)
    /usr/bin/python3 - "$out" <<'PY'
import sys, mido
out = sys.argv[1]

def drums(ticks, bars, fill=False, channel=9):
    track = mido.MidiTrack()
    events = []
    for bar in range(bars):
        for step in range(16):
            t = (bar * 16 + step) * ticks // 4
            if step % 4 == 0: events.append((t, 36, 110))
            if step in (4, 12): events.append((t, 38, 100))
            if step % 2 == 0: events.append((t + ticks // 32, 42, 70))
            if fill and bar == bars - 1 and step >= 12: events.append((t, 47 - step % 3, 90))
    timed = []
    for t, note, vel in events:
        timed.append((t, 1, 'note_on', note, vel))
        timed.append((t + ticks // 8, 0, 'note_off', note, 0))
    last = 0
    for t, _, kind, note, vel in sorted(timed):
        track.append(mido.Message(kind, channel=channel, note=note, velocity=vel, time=t - last))
        last = t
    return track

a = mido.MidiFile(type=0, ticks_per_beat=96)
a.tracks.append(drums(96, 1))
a.save(out + '/gen-one-bar.mid')

b = mido.MidiFile(type=1, ticks_per_beat=480)
tempo = mido.MidiTrack()
tempo.append(mido.MetaMessage('set_tempo', tempo=500000, time=0))
tempo.append(mido.MetaMessage('time_signature', numerator=4, denominator=4, time=0))
b.tracks.append(tempo)
b.tracks.append(drums(480, 4, fill=True))
b.save(out + '/gen-four-bars-fill.mid')

c = mido.MidiFile(type=0, ticks_per_beat=24)
c.tracks.append(drums(24, 2, channel=0))
c.save(out + '/gen-not-drum-channel.mid')
PY
    ;;
esac

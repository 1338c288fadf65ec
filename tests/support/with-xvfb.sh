#!/usr/bin/env bash
# Runs a command on a private virtual X server. Xvfb picks the free display
# number itself (-displayfd), so parallel test runs never race for one, as
# `xvfb-run -a` can.
set -u
coproc XV { exec Xvfb -displayfd 1 -screen 0 1600x1200x24 -nolisten tcp 2>/dev/null; }
if ! read -t 60 -r display <&"${XV[0]}"; then
  echo "with-xvfb: Xvfb did not start" >&2
  exit 1
fi
xv_pid=$XV_PID
export DISPLAY=":$display"
"$@"
status=$?
kill "$xv_pid" 2>/dev/null
wait "$xv_pid" 2>/dev/null
exit "$status"

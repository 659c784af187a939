#!/bin/sh
# Stands in for the picture executable in the worker tests. What it does
# depends on the plug-in's name in the description file; every run is
# logged in $HOME/face-runs.log, and the number of runs going on at its
# start in $HOME/face-overlap.log.
description="$1"
output="$2"
name=$(sed -n 's/.*<PLUGIN name="\([^"]*\)".*/\1/p' "$description" | head -n 1)
echo "$name|$*" >> "$HOME/face-runs.log"
mkdir -p "$HOME/face-running"
touch "$HOME/face-running/$$"
ls "$HOME/face-running" | wc -l >> "$HOME/face-overlap.log"

code=0
case "$name" in
  *Sleeper*) sleep 60 ;;
  *Rack*) code=7 ;;
  *Blank*) code=5 ;;
  *Liar*) code=0 ;;
  *Cutoff*) size=$(wc -c < "$HOME/good.png"); head -c $((size / 2)) "$HOME/good.png" > "$output" ;;
  *Crash*) rm -f "$HOME/face-running/$$"; kill -9 $$ ;;
  *Chatty*) head -c 3000000 /dev/zero | tr '\0' 'x'; cp "$HOME/good.png" "$output" ;;
  *) sleep 0.3; cp "$HOME/good.png" "$output" ;;
esac

rm -f "$HOME/face-running/$$"
exit $code

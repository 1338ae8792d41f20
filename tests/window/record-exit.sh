#!/bin/sh
# Runs the launcher for a window test (WebKitWebDriver starts this script as the "browser") and
# records what WebDriver does not tell: the launcher's process id, and its exit status once it
# has ended. The environment file FOLDER/env, when there is one, is read first (the launcher's
# own data, settings and runtime folders). Usage: record-exit.sh FOLDER LAUNCHER [ARGUMENTS...]
folder=$1
shift
if [ -f "$folder/env" ]; then
  set -a
  . "$folder/env"
  set +a
fi
"$@" &
echo $! > "$folder/pid"
wait $!
echo $? > "$folder/exit"

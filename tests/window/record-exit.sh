#!/bin/sh
# Runs the launcher for a window test (WebKitWebDriver starts this script as the "browser") and
# records what WebDriver does not tell: the launcher's process id, and its exit status once it
# has ended. Usage: record-exit.sh FOLDER LAUNCHER [ARGUMENTS...]
folder=$1
shift
"$@" &
echo $! > "$folder/pid"
wait $!
echo $? > "$folder/exit"

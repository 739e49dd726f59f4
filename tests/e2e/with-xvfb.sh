#!/bin/sh
# Runs a command under a new Xvfb display and exits with the command's own status: xvfb-run's status can
# report a failure of its own clean-up instead.
#   with-xvfb.sh COMMAND [ARGS...]
set -u
status_file=$(mktemp)
trap 'rm -f "$status_file"' EXIT
xvfb-run -a sh -c '"$@"; echo $? >"$0"' "$status_file" "$@"
status=$(cat "$status_file")
exit "${status:-1}"

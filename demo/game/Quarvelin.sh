#!/bin/sh
# Launch script of the demo release: starts the game binary with the launcher's arguments.
cd "$(dirname "$0")" || exit 1
exec ./Quarvelin/Binaries/Linux/QuarvelinGame "$@"

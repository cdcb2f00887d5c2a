# command: its options, then a command run without looking at functions.
comp+wrapped '' \
  '-p : search the default path' \
  '-v : say how the name would be run' \
  '-V : say verbosely how the name would be run'

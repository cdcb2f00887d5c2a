# r: a builtin of the shell.
comp+builtin "$@"

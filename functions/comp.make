# make: its options, NAME=VALUE words (a file after NAME=), and the targets
# the makefile names, read from its text and the files it includes; make is
# never run for them, as reading a makefile with make can run commands.
# -C DIR and -f FILE say which makefile, as they do for make.
local i w
local -a where
# The words naming the makefile, as the line spells them: the reader
# expands them as the shell would, but runs no command substitution.
for (( i = 2; i < CURRENT; i++ )); do
  w=$words[i]
  case $w in
    (-C|--directory) where+=(-C "$words[i+1]"); (( i++ )) ;;
    (--directory=*) where+=(-C "${w#*=}") ;;
    (-C?*) where+=(-C "${w#-C}") ;;
    (-f|--file|--makefile) where+=(-f "$words[i+1]"); (( i++ )) ;;
    (--file=*|--makefile=*) where+=(-f "${w#*=}") ;;
    (-f?*) where+=(-f "${w#-f}") ;;
    (-[IoWE]|--include-dir|--old-file|--assume-old|--what-if|--new-file|--assume-new|--eval) (( i++ )) ;;
  esac
done
if [[ $PREFIX == [A-Za-z_]*=* && ${PREFIX%%=*} != *[^A-Za-z0-9_]* ]]; then
  compset -P 1 '*='
  qcompvals files
  return 0
fi
qcompspec \
  '-B --always-make : make every target, up to date or not' \
  '-C --directory=DIR <dirs> : change to DIR first' \
  '*-d : print debugging information' \
  '--debug[=FLAGS] (a b v i j m p w n) : print debugging information of these kinds' \
  '-e --environment-overrides : environment variables override the makefiles' \
  '-E --eval=STRING <> : read STRING as a makefile line' \
  '*-f --file --makefile=FILE <files> : read FILE as the makefile' \
  '-i --ignore-errors : ignore the failures of recipes' \
  '*-I --include-dir=DIR <dirs> : search DIR for included makefiles' \
  '-j --jobs[=N] <> : run N recipes at once' \
  '-k --keep-going : go on after a failure with other targets' \
  '-l --load-average[=LOAD] <> : start no job above load LOAD' \
  '-L --check-symlink-times : use the latest time of a link or its file' \
  '-n --just-print --dry-run --recon : print the recipes, do not run them' \
  '*-o --old-file --assume-old=FILE <files> : take FILE as old, do not remake it' \
  '-O --output-sync[=TYPE] (none line target recurse) : group the output of parallel jobs' \
  '-p --print-data-base : print the rules and variables' \
  '-q --question : only say whether the targets are up to date' \
  '-r --no-builtin-rules : no implicit rules' \
  '-R --no-builtin-variables : no built-in variables' \
  '-s --silent --quiet : do not print the recipes' \
  '-S --no-keep-going --stop : stop at the first failure' \
  '-t --touch : touch the targets instead of making them' \
  '--trace : print why each target is made' \
  '-v --version : print the version' \
  '-w --print-directory : print the directory before and after' \
  '--no-print-directory : do not print the directory' \
  '*-W --what-if --new-file --assume-new=FILE <files> : take FILE as changed' \
  '--warn-undefined-variables : warn when an undefined variable is used' \
  '+ {qcompvals -J target -H target maketargets $where}'
return 0

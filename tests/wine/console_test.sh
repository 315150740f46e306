#!/bin/sh
# Runs the console probe under Wine on a terminal (script(1) gives it one,
# and Wine then gives the program a console): console_test.sh RUNNER... PROBE
# The names must show whole although the probe writes them a byte at a
# time, and the probe must see a terminal.  Then Ctrl+C must run the
# probe's handler and end it with STATUS_CONTROL_C_EXIT (0xC000013A, of
# which a Unix status keeps 0x3A).
set -eu
out=$(mktemp)
trap 'rm -f "$out"' EXIT
cmd=""
for a in "$@"; do cmd="$cmd '$a'"; done
LANG=C.UTF-8 script -qec "$cmd 'Caf$(printf '\303\251')' '$(printf '\342\202\254\303\261')-x'" /dev/null >"$out"
# Wine draws its console with control sequences between the characters.
text=$(sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$out" | tr -d '\r')
printf '%s\n' "$text"
want="Caf$(printf '\303\251')|$(printf '\342\202\254\303\261')-x|"
case $text in *"$want"*) ;; *) echo "names not shown whole: want $want"; exit 1 ;; esac
case $text in *"terminal=1"*) ;; *) echo "no terminal seen"; exit 1 ;; esac

status=0
LANG=C.UTF-8 script -qec "$cmd --interrupt" /dev/null >"$out" || status=$?
text=$(sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$out" | tr -d '\r')
printf '%s\nstatus %s\n' "$text" "$status"
case $text in *interrupted*) ;; *) echo "the handler did not run"; exit 1 ;; esac
case $text in *"not ended"*) echo "the interrupt did not end the probe"; exit 1 ;; esac
[ "$status" -eq 58 ] || { echo "status $status, want 58"; exit 1; }

#!/bin/sh
# A command interpreter for the end-to-end tests, named by COMSPEC. Called as
# "<program> /C <command>", it logs the command and then, for the pass whose
# initial character is c, acts on what $KELTO_SCRIPT holds for that pass:
#   c.listing  copied to KELTO.TMP (or where the redirection says)
#   c.delete   KELTO.TMP (or that file) removed
#   c.sh       run with sh in the current directory
# and leaves KELTO.TMP as it is otherwise.
# A file-size limit set for kelto is meant for kelto's own writes only.
ulimit -f unlimited 2>/dev/null
[ "$1" = "/C" ] || { echo "test interpreter: no /C" >&2; exit 2; }
printf '%s\n' "$2" >> "$KELTO_SCRIPT/commands.log"
rest=${2#DIR }
c=${rest%%\**}
# The listing goes where the redirection says: KELTO.TMP here, or a path
# in double quotes.
out=KELTO.TMP
case $2 in
  *'> "'*'"') out=${2#*> \"}; out=${out%\"} ;;
esac
if [ -f "$KELTO_SCRIPT/$c.listing" ]; then cp "$KELTO_SCRIPT/$c.listing" "$out"; fi
if [ -f "$KELTO_SCRIPT/$c.delete" ]; then rm -f "$out"; fi
if [ -f "$KELTO_SCRIPT/$c.sh" ]; then sh "$KELTO_SCRIPT/$c.sh"; fi
exit 0

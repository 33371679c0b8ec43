#!/bin/sh
# End-to-end runs of kelto.exe under wine: through wine's cmd.exe, through
# the built-in interpreter (COMSPEC dropped on the Windows side), the same
# result as the POSIX build on the same tree, and the faults wine can make.
# Usage: end_to_end.sh CASE KELTO_EXE HOLD_OPEN_EXE [POSIX_KELTO]
# WINEPATH must name the folder of the stand-in SORT.exe.
set -u
case_name=$1 kelto=$2 hold=$3 posix=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
win() { winepath -w "$1"; }
fail() { echo "FAIL: $*"; exit 1; }

# A small tree of ASCII names, no links: pairs under A, B and 1, a name
# unique under Z, and one that differs from a pair only by letter case.
make_tree() {
  mkdir -p "$1/a/b" "$1/c"
  for f in Apple a/Apple a/b/apple c/Beta Beta a/zed c/1one 1one; do
    printf 'x\n' > "$1/$f"
  done
}

# Runs the command after $1 to $3 in directory $1, its console to $2, its
# errors to $3, the exit status in $status. Now and then wine's cmd cannot
# start a program at all ("Can't recognize", status 49, nothing on the
# console), more often on a loaded machine: kelto has not run and nothing
# is written, so that start is tried again, three times at most.
start_in() {
  start_dir=$1 start_out=$2 start_err=$3 start_tries=0
  shift 3
  while :; do
    (cd "$start_dir" && "$@" > "$start_out" 2> "$start_err")
    status=$?
    start_tries=$((start_tries + 1))
    [ "$status" -eq 49 ] && [ ! -s "$start_out" ] &&
      grep -q "Can't recognize" "$start_err" && [ $start_tries -lt 3 ] || break
  done
}

# Runs kelto.exe in directory $1 through cmd.exe with the text $2 before it
# ("set COMSPEC=&& " for the built-in interpreter); console and error to
# $1.out and $1.err, the exit status in $status.
run_windows() {
  start_in "$1" "$1.out" "$1.err" wine cmd /C "$2$(win "$kelto")"
}

# Runs kelto.exe in $1 through the built-in interpreter while another
# program holds $2 open without sharing it.
run_held() {
  (cd "$1" && wine "$(win "$hold")" "$2" \
    "cmd /C set COMSPEC=&& $(win "$kelto")" > "$1.out" 2> "$1.err")
  status=$?
}

expected_lst() {
  printf '%s\\a\\Apple\r\n%s\\Apple\r\n%s\\c\\Beta\r\n%s\\Beta\r\n' "$1" "$1" "$1" "$1"
  printf '%s\\c\\1one\r\n%s\\1one\r\n' "$1" "$1"
}

console_lines() {
  for c in A B C D E F G H I J K L M N O P Q R S T U V W X Y Z 1 2 3 4 5 6 7 8 9 0; do
    printf 'SORTING THE %s* FILES\r\n' "$c"
  done
  printf "DONE! READ THE FILE 'KELTO.LST' TO GET A LIST OF DUPLICATE FILES.\r\n"
  printf 'This file will show the path and directory to every duplicated\r\n'
  printf 'file it this directory and all subdirectories.\r\n'
}

check_run() {  # $1 tree, $2 launcher text
  make_tree "$1"
  run_windows "$1" "$2"
  [ "$status" -eq 0 ] || fail "status $status: $(cat "$1.err")"
  console_lines | cmp -s - "$1.out" || fail "console bytes differ"
  top=$(win "$1")
  expected_lst "$top" | cmp -s - "$1/KELTO.LST" || {
    cat -A "$1/KELTO.LST"; fail "KELTO.LST differs"; }
}

case $case_name in
  through_cmd)
    check_run "$work/t" ""
    # cmd.exe's DIR writes "File not found." to standard error, not the file.
    [ ! -s "$work/t/KELTO.TMP" ] || fail "KELTO.TMP of the 0 pass not empty"
    ;;
  through_builtin)
    check_run "$work/t" "set COMSPEC=&& "
    printf 'File not found\r\n' | cmp -s - "$work/t/KELTO.TMP" ||
      fail "KELTO.TMP of the 0 pass"
    # Windows keeps no record of the run: no third file, and no stream or
    # attribute of kelto's on KELTO.LST.
    [ "$(LC_ALL=C ls -A "$work/t" | tr '\n' ' ')" = "1one Apple Beta KELTO.LST KELTO.TMP a c " ] ||
      fail "the tree holds: $(ls -A "$work/t")"
    if command -v python3 > /dev/null; then
      python3 -c 'import os, sys; sys.exit("user.kelto.run" in os.listxattr(sys.argv[1]))' \
        "$work/t/KELTO.LST" || fail "KELTO.LST carries a record"
    fi
    ;;
  same_as_posix)
    [ -n "$posix" ] && [ -x "$posix" ] || { echo "no POSIX build"; exit 77; }
    for how in cmd builtin; do
      tree=$work/$how
      make_tree "$tree"
      [ $how = cmd ] && run_windows "$tree" "" ||
        run_windows "$tree" "set COMSPEC=&& "
      [ "$status" -eq 0 ] || fail "$how: status $status: $(cat "$tree.err")"
      sed "s|^$(win "$tree" | sed 's/\\/\\\\/g')|TOP|" "$tree/KELTO.LST" \
        > "$work/$how.lst"
      cp "$tree.out" "$work/$how.console"
    done
    make_tree "$work/posix"
    (cd "$work/posix" && env -u COMSPEC "$posix" > "$work/posix.console" \
      2> /dev/null) || fail "POSIX run failed"
    top=$(printf '%s' "$work/posix" | tr / '\\\\' | sed 's/\\/\\\\/g')
    sed "s|^$top|TOP|" "$work/posix/KELTO.LST" > "$work/posix.lst"
    for how in cmd builtin; do
      cmp "$work/$how.console" "$work/posix.console" ||
        fail "$how: console bytes differ from POSIX"
      cmp "$work/$how.lst" "$work/posix.lst" ||
        fail "$how: KELTO.LST differs from POSIX"
    done
    [ "$(wc -l < "$work/posix.lst")" -eq 6 ] || fail "POSIX result not 6 lines"
    ;;
  list_file_a_directory)
    make_tree "$work/t"
    mkdir "$work/t/KELTO.LST"
    run_windows "$work/t" "set COMSPEC=&& "
    [ "$status" -eq 75 ] || fail "status $status, not 75"
    grep -q "cannot empty KELTO.LST" "$work/t.err" || fail "no message"
    ;;
  list_file_held_open)
    make_tree "$work/t"
    run_held "$work/t" KELTO.LST
    [ "$status" -eq 70 ] || fail "status $status, not 70: $(cat "$work/t.err")"
    ;;
  listing_held_open)
    # KELTO.TMP held by another program: the built-in interpreter cannot
    # write the A pass's listing.
    make_tree "$work/t"
    run_held "$work/t" KELTO.TMP
    [ "$status" -eq 70 ] || fail "status $status, not 70: $(cat "$work/t.err")"
    printf 'SORTING THE A* FILES\r\nERROR # 70  NOT RECOGNIZED BY THIS %s\r\n' \
      'SOFTWARE. RETURNING YOU TO DOS!' | cmp -s - "$work/t.out" ||
      fail "console: $(cat "$work/t.out")"
    [ ! -s "$work/t/KELTO.LST" ] || fail "KELTO.LST not empty"
    grep -q "cannot write KELTO.TMP" "$work/t.err" || fail "no message"
    ;;
  disk_full)
    # The built-in interpreter's listing of the A pass meets a full tmpfs:
    # the pass ends with 61 and the cut listing is never read.
    [ "$(id -u)" -eq 0 ] || { echo "mounting a tmpfs needs root"; exit 77; }
    mkdir "$work/t"
    mount -t tmpfs -o size=64k tmpfs "$work/t" || { echo "no tmpfs"; exit 77; }
    trap 'umount -l "$work/t" 2>/dev/null; rm -rf "$work"' EXIT
    make_tree "$work/t"
    i=0
    while [ $i -lt 400 ]; do : > "$work/t/A$(printf '%0100d' $i)"; i=$((i+1)); done
    dd if=/dev/zero of="$work/t/_fill" bs=4096 2>/dev/null
    run_windows "$work/t" "set COMSPEC=&& "
    [ "$status" -eq 61 ] || fail "status $status, not 61: $(cat "$work/t.err")"
    printf 'SORTING THE A* FILES\r\nERROR # 61  NOT RECOGNIZED BY THIS %s\r\n' \
      'SOFTWARE. RETURNING YOU TO DOS!' | cmp -s - "$work/t.out" ||
      fail "console: $(cat "$work/t.out")"
    grep -q "cannot write KELTO.TMP" "$work/t.err" || fail "no message"
    ;;
  operand_and_groups)
    # kelto.exe DIR from the directory above it, through the built-in
    # interpreter; then --groups DIR prints the groups with CR LF, paths as
    # they stand.
    make_tree "$work/t"
    start_in "$work" "$work/run.out" "$work/run.err" \
      wine cmd /C "set COMSPEC=&& $(win "$kelto") t"
    [ "$status" -eq 0 ] || fail "status $status: $(cat "$work/run.err")"
    console_lines | cmp -s - "$work/run.out" || fail "console bytes differ"
    [ ! -e "$work/KELTO.LST" ] || fail "KELTO.LST written where kelto started"
    top=$(win "$work/t")
    expected_lst "$top" | cmp -s - "$work/t/KELTO.LST" || fail "KELTO.LST differs"
    (cd "$work" && wine "$(win "$kelto")" --groups t > "$work/groups.out" \
      2> "$work/groups.err")
    status=$?
    [ "$status" -eq 0 ] || fail "--groups status $status: $(cat "$work/groups.err")"
    printf '%s\\Apple\r\n%s\\a\\Apple\r\n\r\n%s\\Beta\r\n%s\\c\\Beta\r\n\r\n%s\\1one\r\n%s\\c\\1one\r\n\r\n' \
      "$top" "$top" "$top" "$top" "$top" "$top" | cmp -s - "$work/groups.out" || {
      cat -A "$work/groups.out"; fail "--groups output differs"; }
    ;;
  all_names_cmd)
    # -a through cmd: a pass for each further initial, its pattern in
    # double quotes (cmd would take ";", "," and "=" for delimiters and "&"
    # for its own); the pass of "_" also lists " lead", whose short name
    # begins with "_", and loads only its own names; "é" and "É" are one
    # pass. Wine hides dot files unless ShowDotFiles is on.
    wine reg add 'HKCU\Software\Wine' /v ShowDotFiles /d Y /f >/dev/null 2>&1
    mkdir -p "$work/t/a" "$work/t/b"
    names="_x &amp ;semi ,comma =eq +plus [x] .dot"
    for d in a b; do
      for n in $names " lead" "ébène"; do : > "$work/t/$d/$n"; done
    done
    : > "$work/t/a/été.txt"
    : > "$work/t/b/Été.txt"
    start_in "$work/t" "$work/t.out" "$work/t.err" \
      wine cmd /C "$(win "$kelto") -a"
    wine reg delete 'HKCU\Software\Wine' /v ShowDotFiles /f >/dev/null 2>&1
    [ "$status" -eq 0 ] || fail "status $status: $(cat "$work/t.err")"
    top=$(win "$work/t")
    {
      console_lines | head -n 36
      for c in ' ' '&' '+' ',' '.' ';' '=' '[' '_' "$(printf '\351')"; do
        printf 'SORTING THE %s* FILES\r\n' "$c"
      done
      console_lines | tail -n 3
    } > "$work/expected.out"
    cmp -s "$work/expected.out" "$work/t.out" || {
      cat -A "$work/t.out"; fail "console bytes differ"; }
    {
      for n in " lead" "&amp" "+plus" ",comma" ".dot" ";semi" "=eq" "[x]" \
               "_x" "$(printf '\351b\350ne')"; do
        printf '%s\\b\\%s\r\n%s\\a\\%s\r\n' "$top" "$n" "$top" "$n"
      done
    } > "$work/expected.lst"
    cmp -s "$work/expected.lst" "$work/t/KELTO.LST" || {
      cat -A "$work/t/KELTO.LST"; fail "KELTO.LST differs"; }
    ;;
  output_dir_read_only)
    # -o on a tree that kelto may only read, through cmd and through the
    # built-in interpreter: KELTO.LST and KELTO.TMP go to OUT, whose path
    # holds a blank, and nothing into the tree; without -o the run says how
    # to scan it. Root cannot be kept out of a tree by its modes, so these
    # runs are made as nobody, in a wine prefix of nobody's own (wine needs
    # a prefix owned by the user it runs as).
    [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null ||
      { echo "needs root and setpriv"; exit 77; }
    chmod 755 "$work"
    make_tree "$work/t"
    mkdir "$work/my out" "$work/a%b" "$work/home"
    chown nobody "$work/my out" "$work/a%b" "$work/home"
    chmod -R a-w "$work/t"
    nobody() {
      setpriv --reuid=nobody --regid=nogroup --clear-groups \
        env WINEPREFIX="$work/home/prefix" HOME="$work/home" "$@"
    }
    trap 'nobody wineserver -k 2>/dev/null; rm -rf "$work"' EXIT
    nobody wineboot -i > "$work/wineboot.log" 2>&1 ||
      { tail -n 20 "$work/wineboot.log"; fail "no wine prefix for nobody"; }
    out=$(win "$work/my out")
    top=$(win "$work/t")
    # The command goes through a batch file: wine would pass the quotes of
    # a command given to cmd /C as \" (the rule of a program's arguments),
    # which cmd does not read.
    for launcher in "" "@set COMSPEC=\r\n"; do
      printf "$launcher"'@"%s" -o "%s"\r\n' "$(win "$kelto")" "$out" > "$work/run.bat"
      start_in "$work/t" "$work/t.out" "$work/t.err" \
        nobody wine cmd /C "$(win "$work/run.bat")"
      [ "$status" -eq 0 ] || fail "'$launcher' status $status: $(cat "$work/t.err")"
      console_lines | cmp -s - "$work/t.out" || fail "'$launcher' console bytes differ"
      expected_lst "$top" | cmp -s - "$work/my out/KELTO.LST" || {
        cat -A "$work/my out/KELTO.LST"; fail "'$launcher' KELTO.LST differs"; }
      [ -e "$work/my out/KELTO.TMP" ] || fail "'$launcher' no KELTO.TMP in OUT"
      [ ! -e "$work/t/KELTO.LST" ] && [ ! -e "$work/t/KELTO.TMP" ] ||
        fail "'$launcher' wrote into the tree"
      rm -f "$work/my out/KELTO.LST" "$work/my out/KELTO.TMP"
    done
    (cd "$work/t" && nobody wine "$(win "$kelto")" > "$work/t.out" 2> "$work/t.err")
    status=$?
    [ "$status" -eq 75 ] || fail "without -o: status $status, not 75"
    grep -q "^kelto: '.' is not writable; scan it with: kelto -o SOMEWHERE \." \
      "$work/t.err" || { cat "$work/t.err"; fail "without -o: no way out named"; }
    # cmd reads %...% in a quoted path as a variable: refused before anything.
    (cd "$work/t" && nobody wine "$(win "$kelto")" -o "$(win "$work/a%b")" \
      > "$work/t.out" 2> "$work/t.err")
    status=$?
    [ "$status" -eq 2 ] || fail "a % in OUT: status $status, not 2"
    grep -q "^kelto: cannot write into '.*a%b': cmd would read the % in its path as its own" \
      "$work/t.err" || { cat "$work/t.err"; fail "a % in OUT: no refusal"; }
    [ -z "$(ls "$work/a%b")" ] && [ ! -s "$work/t.out" ] || fail "a % in OUT: touched"
    ;;
  view_options)
    # The view's options on Windows paths: a pattern's "/" stands for "\",
    # letters in either case; --type looks at the entries as they are now.
    mkdir -p "$work/t/a/_git" "$work/t/b/_git" "$work/t/a/Src" "$work/t/b/src"
    for f in a/_git/HEAD b/_git/HEAD a/Src/m.o b/src/m.o; do : > "$work/t/$f"; done
    start_in "$work/t" "$work/t.out" "$work/t.err" \
      wine cmd /C "set COMSPEC=&& $(win "$kelto") -a"
    [ "$status" -eq 0 ] || fail "status $status: $(cat "$work/t.err")"
    rm "$work/t/b/src/m.o"
    top=$(win "$work/t")
    view() {
      (cd "$work/t" && wine "$(win "$kelto")" --groups "$@" > "$work/v.out" \
        2> "$work/v.err")
      status=$?
      [ "$status" -eq 0 ] || fail "$*: status $status: $(cat "$work/v.err")"
    }
    group() { printf '%s\\a\\%s\r\n%s\\b\\%s\r\n\r\n' "$top" "$1" "$top" "${2:-$1}"; }
    view --exclude _GIT
    group 'Src\m.o' 'src\m.o' | cmp -s - "$work/v.out" ||
      { cat -A "$work/v.out"; fail "--exclude _GIT"; }
    view --exclude 'src/*'
    { group '_git\HEAD'; group _git; } | cmp -s - "$work/v.out" ||
      { cat -A "$work/v.out"; fail "--exclude src/*"; }
    view --type=f
    group '_git\HEAD' | cmp -s - "$work/v.out" ||
      { cat -A "$work/v.out"; fail "--type=f"; }
    grep -q "^kelto: 1 path no longer exists; left out of the groups" "$work/v.err" ||
      fail "--type=f: $(cat "$work/v.err")"
    # A count line per group, CR LF ended; --name by the letters of either
    # case; JSON Lines ended by LF, backslashes escaped.
    view -c --name '*.O'
    printf '2\tm.o\r\n' | cmp -s - "$work/v.out" ||
      { cat -A "$work/v.out"; fail "-c --name"; }
    view --json --name HEAD
    jtop=$(printf '%s' "$top" | sed 's/\\/\\\\/g')
    printf '{"name": "HEAD", "count": 2, "entries": [{"path": "%s\\\\a\\\\_git\\\\HEAD", "kind": "f"}, {"path": "%s\\\\b\\\\_git\\\\HEAD", "kind": "f"}]}\n' \
      "$jtop" "$jtop" | cmp -s - "$work/v.out" ||
      { cat -A "$work/v.out"; fail "--json"; }
    # -x changes nothing for the built-in walk, and cmd's DIR refuses it.
    start_in "$work/t" "$work/t.out" "$work/t.err" \
      wine cmd /C "set COMSPEC=&& $(win "$kelto") -a -x"
    [ "$status" -eq 0 ] || fail "-x: status $status: $(cat "$work/t.err")"
    start_in "$work/t" "$work/t.out" "$work/t.err" \
      wine cmd /C "$(win "$kelto") -x"
    [ "$status" -eq 2 ] || fail "-x under cmd: status $status, not 2"
    grep -q "^kelto: option '-x' does not go with the interpreter that COMSPEC names" \
      "$work/t.err" || fail "-x under cmd: $(cat "$work/t.err")"
    (cd "$work/t" && wine "$(win "$kelto")" --groups a > "$work/v.out" 2> "$work/v.err")
    status=$?
    [ "$status" -eq 3 ] || fail "no KELTO.LST: status $status, not 3"
    grep -q "^kelto: no KELTO.LST in 'a'; make one with: kelto -u -a a" "$work/v.err" ||
      fail "no KELTO.LST: $(cat "$work/v.err")"
    ;;
  prune)
    # --prune with letters of either case and "/" for "\": the built-in
    # walk enters no pruned directory, and cmd's DIR lists them whole for
    # the loader to drop; both give the same KELTO.LST.
    for how in cmd builtin; do
      t=$work/$how
      mkdir -p "$t/a/_git" "$t/b/_git" "$t/a/Src" "$t/b/src"
      for f in a/_git/HEAD b/_git/HEAD a/Src/m.o b/src/m.o a/Keep b/Keep; do
        : > "$t/$f"
      done
      launch="set COMSPEC=&& "
      [ $how = cmd ] && launch=""
      start_in "$t" "$t.out" "$t.err" \
        wine cmd /C "$launch$(win "$kelto") -u -q --prune _GIT --prune SRC/*"
      [ "$status" -eq 0 ] || fail "$how: status $status: $(cat "$t.err")"
      sed "s|^$(win "$t" | sed 's/\\/\\\\/g')|TOP|" "$t/KELTO.LST" > "$work/$how.lst"
    done
    # Without the patterns HEAD and m.o would stand twice too.
    printf 'TOP\\b\\Keep\r\nTOP\\a\\Keep\r\n' |
      cmp -s - "$work/builtin.lst" || { cat -A "$work/builtin.lst"; fail "built-in KELTO.LST"; }
    cmp "$work/cmd.lst" "$work/builtin.lst" || { cat -A "$work/cmd.lst"; fail "cmd's KELTO.LST"; }
    ;;
  loosening)
    # -i and --ignore-extension through the built-in walk, on names that
    # code page 1252 carries: -i upper-cases, so the pass of the E acute
    # names is spelt with the capital; refused under cmd.
    mkdir -p "$work/t/a" "$work/t/b" "$work/out"
    for f in a/École b/école a/report.pdf b/report.docx a/Same b/Same; do
      : > "$work/t/$f"
    done
    start_in "$work/t" "$work/t.out" "$work/t.err" \
      wine cmd /C "set COMSPEC=&& $(win "$kelto") -u -a -i --ignore-extension -o $(win "$work/out")"
    [ "$status" -eq 0 ] || fail "status $status: $(cat "$work/t.err")"
    grep -q "SORTING THE $(printf '\311')\* FILES" "$work/t.out" ||
      { cat -A "$work/t.out"; fail "no pass of the capital E acute"; }
    # Windows keeps no record of the run: the view is given its options.
    (cd "$work" && wine "$(win "$kelto")" --groups -c -i --ignore-extension out \
      > "$work/v.out" 2> "$work/v.err")
    status=$?
    [ "$status" -eq 0 ] || fail "view: status $status: $(cat "$work/v.err")"
    printf '2\treport.pdf\r\n2\tSame\r\n2\t\311cole\r\n' | cmp -s - "$work/v.out" ||
      { cat -A "$work/v.out"; fail "the groups"; }
    start_in "$work/t" "$work/t.out" "$work/t.err" \
      wine cmd /C "$(win "$kelto") -i"
    [ "$status" -eq 2 ] || fail "-i under cmd: status $status, not 2"
    grep -q "unset COMSPEC for the built-in one" "$work/t.err" ||
      fail "-i under cmd: $(cat "$work/t.err")"
    ;;
  closed_output)
    # A standard output that is closed when kelto starts is a write error
    # for every answer, also one that would write nothing.
    make_tree "$work/t"
    printf '\\a\\X\r\n\\b\\X\r\n' > "$work/t/KELTO.LST"
    : > "$work/empty.lst"
    for args in "--version" "--groups t" "--groups -m t" "--groups e"; do
      mkdir -p "$work/e" && cp "$work/empty.lst" "$work/e/KELTO.LST"
      # shellcheck disable=SC2086
      (cd "$work" && wine "$(win "$kelto")" $args >&- 2> "$work/closed.err")
      status=$?
      [ "$status" -eq 4 ] || fail "$args: status $status, not 4"
      grep -q "^kelto: write error: " "$work/closed.err" ||
        fail "$args: $(cat "$work/closed.err")"
    done
    ;;
  slash_option)
    # An argument that begins with / other than /? is an unknown option.
    mkdir "$work/t"
    (cd "$work/t" && wine "$(win "$kelto")" /x > "$work/t.out" 2> "$work/t.err")
    status=$?
    [ "$status" -eq 2 ] || fail "status $status, not 2"
    printf "kelto: unrecognized option '/x'\nTry 'kelto --help' for more information.\n" |
      cmp -s - "$work/t.err" || { cat -A "$work/t.err"; fail "stderr differs"; }
    [ ! -e "$work/t/KELTO.LST" ] || fail "KELTO.LST written"
    ;;
  comspec_missing)
    make_tree "$work/t"
    run_windows "$work/t" 'set COMSPEC=C:\nowhere\cmd.exe&& '
    [ "$status" -eq 5 ] || fail "status $status, not 5"
    grep -q 'nowhere' "$work/t.err" || fail "the program is not named"
    ;;
  *)
    fail "no case $case_name"
    ;;
esac
echo "PASS: $case_name"

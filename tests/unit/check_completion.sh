#!/usr/bin/env bash
# The bash completion of lmup, sourced into this shell:
#   check_completion.sh <completion file>
# A stand-in lmup on PATH prints a fixed `lmup --list --json` (and a message on
# standard error, which must not reach the command line); each case completes
# one line and compares the offers, sorted, with what it should be.
set -euo pipefail

work=$(mktemp -d "${TMPDIR:-/tmp}/lmup-completion-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

mkdir -p "$work/bin" "$work/cwd/data" "$work/cwd/old data"
touch "$work/cwd/lmd3100v.bin"
# As --list --json prints them: one printer a line; a serial with escaped
# characters, a serial that was not read, and a printer that refused access.
cat >"$work/list.json" <<'JSON'
[
  {"model":"LM-230KS","serial":"KS0000001","place":"1-1","status":"update needed","stored":"V2.100","target":"V2.200","update_needed":true},
  {"model":"LM-3100","serial":"KS0000002","place":"1-2","status":"up to date","stored":"V2.300","target":"V2.300","update_needed":false},
  {"model":"LM-150W","serial":"AB0000003","place":"2-1.4","status":"update needed","stored":"V1.000","target":"V1.100","update_needed":true},
  {"model":"LM-110","serial":"KS\"1\\","place":"1-3","status":"update needed","stored":"V1.000","target":"V1.100","update_needed":true},
  {"model":"LM-3100","serial":null,"place":"1-4","status":"no answer","reason":"no answer to the version query (0)","code":0},
  {"model":null,"serial":null,"place":"1-5","status":"access refused","reason":"access refused: install the udev rule 70-lmup.rules and plug the printer in again (see lmup(1), UDEV RULE)"}
]
JSON
cat >"$work/bin/lmup" <<STUB
#!/usr/bin/env bash
echo "\$*" >>"$work/calls"
echo "lmup: a message that must not show" >&2
cat "$work/list.json"
STUB
chmod +x "$work/bin/lmup"
PATH=$work/bin:$PATH

# shellcheck source=/dev/null
source "$1"
cd "$work/cwd"

# Completes `line` (a trailing space starts a new word) and prints the offers, sorted.
offers() {
    local line=$1
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *' ' ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    _lmup lmup "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>>"$work/stderr"
    if ((${#COMPREPLY[@]})); then printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd ' ' -; else echo; fi
}

all='--at --data-folder --help --json --list --record --serial --update --verbose --version --yes'
cases=(
    'lmup --|'"$all"
    'lmup --u|--update'
    'lmup --update --serial KS0000001 --|--data-folder --help --json --record --verbose --version --yes'
    'lmup --at 1-2 --update --|--data-folder --help --json --record --verbose --version --yes'
    'lmup --list --|--help --json --record --verbose --version'
    'lmup -y --|--at --data-folder --help --json --record --serial --update --verbose --version'
    'lmup --list --record |data lmd3100v.bin old data'
    'lmup --list --record l|lmd3100v.bin'
    'lmup --record x.jsonl --|--at --data-folder --help --json --list --serial --update --verbose --version --yes'
    'lmup --update |'
    'lmup --update --serial |AB0000003 KS0000001 KS0000002'
    'lmup --update --serial KS|KS0000001 KS0000002'
    'lmup --serial X|'
    'lmup --at |1-1 1-2 1-3 1-4 1-5 2-1.4'
    'lmup --update --at 2|2-1.4'
    'lmup --update --data-folder |data old data'
    'lmup --data-folder o|old data'
)
for case in "${cases[@]}"; do
    line=${case%%|*}
    want=${case#*|}
    got=$(offers "$line")
    if [ "$got" != "$want" ]; then
        echo "check_completion: '$line': offered '$got', expected '$want'" >&2
        failures=$((failures + 1))
    fi
done

# Only --list --json is run, once for each completion of a printer.
calls=$(sort -u "$work/calls")
[ "$calls" = "--list --json" ] || { echo "check_completion: lmup was run as: $calls" >&2; failures=$((failures + 1)); }
[ "$(wc -l <"$work/calls")" -eq 5 ] || { echo "check_completion: lmup was run $(wc -l <"$work/calls") times, not 5" >&2; failures=$((failures + 1)); }
if [ -s "$work/stderr" ]; then
    echo "check_completion: completing wrote: $(cat "$work/stderr")" >&2
    failures=$((failures + 1))
fi
[ "$failures" -eq 0 ] || exit 1
echo "check_completion: ok"

#!/usr/bin/env bash
# Checks the udev rule against recorded devices, without udev:
#   check_udev_rule.sh <rules file> <events file>
# Each event of the events file (fixtures/udev/events.txt says how they are
# written) is played through the rule by the small matcher below, in a sysfs
# tree of its own: the keys the rule uses are matched as udev matches them, its
# PROGRAM and RUN commands run for real against that tree. The outcome, uaccess
# given, the device asked for once more, or nothing, must be the one recorded.
# A key the matcher does not know fails the check rather than being passed over.
set -euo pipefail

rules=$1
events=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/lmup-udev-XXXXXX")
trap 'rm -rf "$work"' EXIT
sys=$work/sys
failures=0

fail() {
    echo "check_udev_rule: $*" >&2
    exit 1
}

# udev's patterns: shell globs, | between alternatives.
glob_match() {
    local value=$1 pattern=$2 alternative
    local IFS='|'
    for alternative in $pattern; do
        # shellcheck disable=SC2053 # the pattern is a glob on purpose
        [[ $value == $alternative ]] && return 0
    done
    [ -z "$pattern" ] && [ -z "$value" ]
}

# The substitutions the rule uses; any other fails the check.
substitute() {
    local text=$1 out="" c next
    while [ -n "$text" ]; do
        c=${text:0:1}
        next=${text:1:1}
        text=${text:1}
        if [ "$c" = % ] || [ "$c" = '$' ]; then
            text=${text:1}
            case $c$next in
            %S) out+=$sys ;;
            %p) out+=$devpath ;;
            %k) out+=${devpath##*/} ;;
            %%) out+=% ;;
            '$$') out+='$' ;;
            *) fail "substitution $c$next is not known to this check" ;;
            esac
        else
            out+=$c
        fi
    done
    printf '%s' "$out"
}

# A command split as udev splits it: at spaces, quotes group and are dropped,
# a backslash is an ordinary character.
split_command() {
    local text=$1 word="" quote="" have=no c i
    words=()
    for ((i = 0; i < ${#text}; ++i)); do
        c=${text:i:1}
        if [ -n "$quote" ]; then
            if [ "$c" = "$quote" ]; then quote=""; else word+=$c; fi
        elif [ "$c" = "'" ] || [ "$c" = '"' ]; then
            quote=$c
            have=yes
        elif [ "$c" = ' ' ]; then
            [ "$have" = yes ] && words+=("$word")
            word=""
            have=no
        else
            word+=$c
            have=yes
        fi
    done
    [ -z "$quote" ] || fail "unbalanced quote in: $text"
    [ "$have" = yes ] && words+=("$word")
    return 0
}

# Runs a program of the rule with no environment but a plain PATH. udev takes
# its output as a string: up to a NUL, trailing newlines dropped.
run_program() {
    local out status=0
    split_command "$(substitute "$1")"
    out=$(env -i PATH=/usr/bin:/bin "${words[@]}" 2>/dev/null | { IFS= read -r -d '' text || true; cat >/dev/null; printf '%sx' "$text"; }) ||
        status=$?
    out=${out%x}
    while [ "${out%$'\n'}" != "$out" ]; do out=${out%$'\n'}; done
    result=$out
    return "$status"
}

attribute() { # the contents of a sysfs file, trailing whitespace dropped as udev does
    local file=$sys$devpath/$1 value
    [ -f "$file" ] || return 1
    value=$(cat "$file")
    value=${value%"${value##*[![:space:]]}"}
    printf '%s' "$value"
}

# Plays the event held in the globals (devpath, env, parent_env) through the
# rules; sets tags and runs.
play() {
    local line key attr op value lineno=0 jump="" matched
    tags=()
    runs=()
    result=""
    while IFS= read -r line || [ -n "$line" ]; do
        lineno=$((lineno + 1))
        [[ $line =~ ^[[:space:]]*(#|$) ]] && continue
        [[ $line == *\\ ]] && fail "$rules:$lineno: continued lines are not known to this check"
        if [ -n "$jump" ]; then
            [[ $line =~ LABEL=\"$jump\" ]] && jump=""
            continue
        fi
        matched=yes
        while [[ $line =~ ^[[:space:]]*([A-Z]+)(\{([^}]*)\})?[[:space:]]*(==|!=|\+=|:=|=)[[:space:]]*\"([^\"]*)\"[[:space:]]*,?(.*)$ ]]; do
            key=${BASH_REMATCH[1]}
            attr=${BASH_REMATCH[3]}
            op=${BASH_REMATCH[4]}
            value=${BASH_REMATCH[5]}
            line=${BASH_REMATCH[6]}
            if ! apply "$key" "$attr" "$op" "$value"; then
                matched=no
                break
            fi
        done
        if [ "$matched" = yes ] && [[ ! $line =~ ^[[:space:]]*$ ]]; then
            fail "$rules:$lineno: this check cannot read: $line"
        fi
    done <"$rules"
    [ -z "$jump" ] || fail "GOTO to a label that is not there: $jump"
}

# One key of a rule; a match that fails returns 1 and ends the rule.
apply() {
    local key=$1 attr=$2 op=$3 value=$4 found ok name
    case $key:$op in
    ACTION:==|ACTION:!=|SUBSYSTEM:==|SUBSYSTEM:!=|DRIVER:==|DRIVER:!=)
        found=${env[$key]:-}
        ok=no
        glob_match "$found" "$value" && ok=yes
        [ "$op" = '==' ] && [ "$ok" = yes ] && return 0
        [ "$op" = '!=' ] && [ "$ok" = no ] && return 0
        return 1
        ;;
    ENV:==|ENV:!=)
        found=${env[$attr]:-}
        ok=no
        glob_match "$found" "$value" && ok=yes
        [ "$op" = '==' ] && [ "$ok" = yes ] && return 0
        [ "$op" = '!=' ] && [ "$ok" = no ] && return 0
        return 1
        ;;
    ENV:=)
        env[$attr]=$value
        ;;
    ATTR:==|ATTR:!=)
        # A file that is not there matches neither way.
        found=$(attribute "$attr") || return 1
        ok=no
        glob_match "$found" "$value" && ok=yes
        [ "$op" = '==' ] && [ "$ok" = yes ] && return 0
        [ "$op" = '!=' ] && [ "$ok" = no ] && return 0
        return 1
        ;;
    TEST:==|TEST:!=)
        ok=no
        [ -e "$sys$devpath/$(substitute "$value")" ] && ok=yes
        [ "$op" = '==' ] && [ "$ok" = yes ] && return 0
        [ "$op" = '!=' ] && [ "$ok" = no ] && return 0
        return 1
        ;;
    IMPORT:=)
        [ "$attr" = parent ] || fail "IMPORT{$attr} is not known to this check"
        ok=no
        for name in "${!parent_env[@]}"; do
            if glob_match "$name" "$value"; then
                env[$name]=${parent_env[$name]}
                ok=yes
            fi
        done
        [ "$ok" = yes ]
        ;;
    PROGRAM:=|PROGRAM:==)
        run_program "$value"
        ;;
    RESULT:==|RESULT:!=)
        ok=no
        glob_match "$result" "$value" && ok=yes
        [ "$op" = '==' ] && [ "$ok" = yes ] && return 0
        [ "$op" = '!=' ] && [ "$ok" = no ] && return 0
        return 1
        ;;
    TAG:+=)
        tags+=("$value")
        ;;
    RUN:+=)
        runs+=("$value")
        ;;
    GOTO:=)
        jump=$value
        ;;
    LABEL:=) ;;
    *)
        fail "the key $key$([ -n "$attr" ] && echo "{$attr}") $op is not known to this check"
        ;;
    esac
}

# Builds the event's sysfs tree, plays it, runs its RUN commands, compares.
finish_event() {
    [ -n "$name" ] || return 0
    [ -n "$devpath" ] || fail "$name: no P: line"
    local outcome=nothing command
    play
    for command in ${runs[@]+"${runs[@]}"}; do
        split_command "$(substitute "$command")"
        env -i PATH=/usr/bin:/bin "${words[@]}" || fail "$name: RUN failed: $command"
    done
    if printf '%s\n' ${tags[@]+"${tags[@]}"} | grep -qx uaccess; then
        outcome=uaccess
    elif [ "$(cat "$sys${devpath%/*}/uevent" 2>/dev/null)" = change ]; then
        outcome="asks the device again"
    fi
    if [ "$outcome" = "$expected" ]; then
        echo "ok: $name: $outcome"
    else
        echo "FAILED: $name: $outcome, expected $expected" >&2
        failures=$((failures + 1))
    fi
    name=""
}

declare -A env parent_env
name=""
while IFS= read -r line || [ -n "$line" ]; do
    case $line in
    '' | '#'*) ;;
    '== '*)
        finish_event
        line=${line#== }
        name=${line%: *}
        expected=${line##*: }
        devpath=""
        env=()
        parent_env=()
        rm -rf "$sys"
        ;;
    'P: '*)
        devpath=${line#P: }
        mkdir -p "$sys$devpath"
        : >"$sys${devpath%/*}/uevent"
        ;;
    'E: '*)
        line=${line#E: }
        env[${line%%=*}]=${line#*=}
        ;;
    'U: '*)
        line=${line#U: }
        parent_env[${line%%=*}]=${line#*=}
        ;;
    'A: '*)
        [ -n "$devpath" ] || fail "$name: A: before P:"
        line=${line#A: }
        file=$sys$devpath/${line%%=*}
        mkdir -p "${file%/*}"
        printf '%b' "${line#*=}" >"$file"
        ;;
    *)
        fail "$events: a line this check cannot read: $line"
        ;;
    esac
done <"$events"
finish_event

[ "$failures" -eq 0 ] || fail "$failures events did not end as recorded"
# Where udev's own checker is at hand (systemd 253 and later), it reads the rule too.
if command -v udevadm >/dev/null 2>&1 && udevadm verify --help >/dev/null 2>&1; then
    udevadm verify --resolve-names=never "$rules" || fail "udevadm verify refuses the rule"
else
    echo "check_udev_rule: no udevadm verify here; the rule was read by this check's matcher alone"
fi
echo "check_udev_rule: ok"

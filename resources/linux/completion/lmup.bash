# shellcheck shell=bash
# bash completion for lmup, installed as <completionsdir>/lmup, where
# bash-completion loads it the first time lmup is completed: the options, the
# printers on the bus for --serial and --at, folders for --data-folder, files
# for --record.

# One field of each printer that `lmup --list --json` finds, one a line. Each
# printer is an object on a line of its own; a null, or a value with an
# escaped character in it, is left out. The walk sends only what --list sends,
# and its messages are not shown over the command line being typed.
_lmup_printers()
{
    local program=$1 field=$2
    timeout 20 "$program" --list --json </dev/null 2>/dev/null |
        sed -n "s/.*\"$field\":\"\([^\"\\\\]*\)\".*/\1/p"
}

_lmup()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    local IFS=$'\n'
    case $prev in
    --serial | --at)
        local field=serial printers
        [[ $prev == --at ]] && field=place
        printers=$(_lmup_printers "$1" "$field")
        mapfile -t COMPREPLY < <(compgen -W "$printers" -- "$cur")
        return
        ;;
    --data-folder)
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        return
        ;;
    --record)
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return
        ;;
    esac
    COMPREPLY=()
    [[ $cur == -* ]] || return

    # An option already given is not offered again; --serial and --at exclude
    # each other; after --list, nothing that only --update takes, and after
    # --update or one of its options, no --list.
    local options=(--help --version --list --update --serial --at --data-folder --yes --json --verbose --record)
    local word option i
    local -A given=()
    for ((i = 1; i < COMP_CWORD; ++i)); do
        word=${COMP_WORDS[i]}
        [[ $word == -y ]] && word=--yes
        [[ $word == --* ]] || continue
        given[$word]=1
        case $word in
        --serial | --at) given[--serial]=1 given[--at]=1 given[--list]=1 ;;
        --list) given[--update]=1 given[--serial]=1 given[--at]=1 given[--data-folder]=1 given[--yes]=1 ;;
        --update | --data-folder | --yes) given[--list]=1 ;;
        esac
    done
    local offered=()
    for option in "${options[@]}"; do
        [[ -n ${given[$option]-} ]] || offered+=("$option")
    done
    mapfile -t COMPREPLY < <(compgen -W "${offered[*]}" -- "$cur")
}
complete -F _lmup lmup

# shellcheck shell=bash
# bash completion for lmup-sim, installed as <completionsdir>/lmup-sim, where
# bash-completion loads it the first time lmup-sim is completed: its options,
# recordings (*.jsonl) and folders for --replay, files for --record.

_lmup_sim()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    local IFS=$'\n'
    if [[ $prev == --replay ]]; then
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -X '!*.jsonl' -- "$cur"; compgen -d -- "$cur")
        return
    fi
    if [[ $prev == --record ]]; then
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return
    fi
    COMPREPLY=()
    [[ $cur == -* ]] || return
    mapfile -t COMPREPLY < <(compgen -W $'--replay\n--record\n--verbose\n--help\n--version' -- "$cur")
}
complete -F _lmup_sim lmup-sim

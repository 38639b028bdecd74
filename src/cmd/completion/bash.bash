# bash completion for @PROGRAM@
# Load it with:  source <(@PROGRAM@ completion bash)

_orvanta_cli_complete() {
    local cur=${COMP_WORDS[COMP_CWORD]} node= value= values= word i
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ -n $value ]]; then
            # bash splits "--flag=value" into the flag, "=" and the value.
            [[ $word == = ]] && continue
            value=
            continue
        fi
        case "$node:$word" in
@WALK@
        esac
    done
    # Right after "--flag=" the word being completed is the "=" itself.
    [[ -n $value && $cur == = ]] && cur=
    COMPREPLY=()
    case $value in
        folder)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
            return 0 ;;
        list)
            mapfile -t COMPREPLY < <(compgen -W "$values" -- "$cur")
            return 0 ;;
        text) return 0 ;;
    esac
    local candidates=
    if [[ $cur == -* ]]; then
        case $node in
@FLAGS@
        esac
    else
        case $node in
@COMMANDS@
        esac
    fi
    mapfile -t COMPREPLY < <(compgen -W "$candidates" -- "$cur")
}

complete -F _orvanta_cli_complete @PROGRAM@

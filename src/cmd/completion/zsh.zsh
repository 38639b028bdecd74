#compdef @PROGRAM@
compdef _@PROGRAM@ @PROGRAM@

# zsh completion for @PROGRAM@

_@PROGRAM@() {
    local node= value= word eq=
    local -a candidates values typed
    typed=("${(@)words[2,CURRENT-1]}")
    # In "--flag=val" the flag is walked like a word of its own.
    if [[ ${words[CURRENT]} == --*=* ]]; then
        typed+=("${words[CURRENT]%%=*}")
        eq=1
    fi
    for word in "${typed[@]}"; do
        if [[ -n $value ]]; then
            value=
            continue
        fi
        case "$node:$word" in
@WALK@
        esac
    done
    if [[ -n $eq ]]; then
        [[ -n $value ]] || return 1
        compset -P '*='
    fi
    case $value in
        (folder) _files -/; return ;;
        (list) _describe -t values 'value' values; return ;;
        (text) return 1 ;;
    esac
    if [[ ${words[CURRENT]} == -* ]]; then
        case $node in
@FLAGS@
        esac
        _describe -t flags 'flag' candidates
    else
        case $node in
@COMMANDS@
        esac
        _describe -t commands 'command' candidates
    fi
}

# Run at once when autoloaded from fpath; when sourced, compdef above did the work.
if [ "$funcstack[1]" = "_@PROGRAM@" ]; then
    _@PROGRAM@ "$@"
fi
